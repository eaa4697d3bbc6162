/*
 * Draws sounds one by one from a seeded random source and turns them into jobs that write into a
 * folder. Each draw advances the same source, so a sound depends on the ones drawn before it.
 * DesignJobs::next draws one per call, offers it to the callback and names its two files.
 */
#include "cli/DesignStream.h"

#include "cli/RenderJobs.h"
#include "design/Designs.h"

namespace chirpel {

DesignStream DesignStream::randomSounds(uint32_t seed, const FieldLocks& locks,
                                        const SoundParams& base) {
  return DesignStream(
      seed, [locks, base](RandomSource& random) { return randomSound(random, locks, base); });
}

DesignStream DesignStream::presetSounds(const Preset& preset, uint32_t seed) {
  // Holds preset by reference, so it must outlive the stream; the other factories copy what they
  // capture.
  return DesignStream(seed,
                      [&preset](RandomSource& random) { return presetSound(preset, random); });
}

DesignStream DesignStream::mutations(const SoundParams& input, uint32_t seed,
                                     const FieldLocks& locks) {
  return DesignStream(
      seed, [locks, input](RandomSource& random) { return mutatedSound(input, random, locks); });
}

DesignJobs::DesignJobs(DesignStream stream, uint64_t count, std::string folder, std::string name,
                       uint32_t seed, std::string extension, Drawn drawn)
    : stream_(std::move(stream)),
      count_(count),
      folder_(std::move(folder)),
      name_(std::move(name)),
      seed_(seed),
      extension_(std::move(extension)),
      drawn_(std::move(drawn)),
      width_(std::max<std::size_t>(3, std::to_string(count).size())) {}

std::optional<SoundJob> DesignJobs::next(Reporter&) {
  if (position_ == count_) return std::nullopt;
  SoundJob job;
  job.position = std::size_t(position_);
  job.params = stream_.next();
  if (drawn_ && !drawn_(job.params)) {
    // Ends the batch for good: later calls stop at the first test and draw nothing.
    count_ = position_;
    return std::nullopt;
  }
  std::string index = std::to_string(position_ + 1);
  // For a count of 1000 the width is 4, and the seventh sound gets 0007.
  index.insert(0, width_ - std::min(width_, index.size()), '0');
  const std::string base = name_ + "-" + std::to_string(seed_) + "-" + index;
  job.noiseSeed = seed_;
  job.audioPath = pathInFolder(folder_, base, extension_);
  job.codePath = pathInFolder(folder_, base, ".bsf");
  ++position_;
  return job;
}

}  // namespace chirpel
