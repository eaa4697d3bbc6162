#include "cli/DesignStream.h"

#include "cli/RenderJobs.h"
#include "design/Randomize.h"
#include "ui/DesignCommands.h"

namespace chirpel {

DesignStream DesignStream::randomSounds(uint32_t seed, const FieldLocks& locks,
                                        const SoundParams& base) {
  auto controls = std::make_unique<WindowlessControls>();
  SoundParams loaded = base;
  controls->roundTrip(loaded);
  return DesignStream(seed, std::move(controls),
                      [locks, loaded](WindowlessControls& controls, RandomSource& random) {
                        SoundParams params;
                        drawRandomSound(params, random);
                        keepLocked(locks, loaded, params);
                        controls.roundTrip(params);
                        return params;
                      });
}

DesignStream DesignStream::presetSounds(const Preset& preset, uint32_t seed) {
  return DesignStream(seed, std::make_unique<WindowlessControls>(),
                      [&preset](WindowlessControls& controls, RandomSource& random) {
                        SoundParams params;
                        presetCommand(controls.toolkit(), params, random, preset);
                        return params;
                      });
}

DesignStream DesignStream::mutations(const SoundParams& input, uint32_t seed,
                                     const FieldLocks& locks) {
  auto controls = std::make_unique<WindowlessControls>();
  SoundParams loaded = input;
  controls->roundTrip(loaded);
  return DesignStream(seed, std::move(controls),
                      [locks, loaded](WindowlessControls& controls, RandomSource& random) {
                        SoundParams params = loaded;
                        mutateCommand(controls.toolkit(), params, random, locks);
                        return params;
                      });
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
    count_ = position_;
    return std::nullopt;
  }
  std::string index = std::to_string(position_ + 1);
  index.insert(0, width_ - std::min(width_, index.size()), '0');
  const std::string base = name_ + "-" + std::to_string(seed_) + "-" + index;
  job.noiseSeed = seed_;
  job.audioPath = pathInFolder(folder_, base, extension_);
  job.codePath = pathInFolder(folder_, base, ".bsf");
  ++position_;
  return job;
}

}  // namespace chirpel
