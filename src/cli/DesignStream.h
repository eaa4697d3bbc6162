#pragma once
// random, preset and mutate as streams: one sound at a time from one seeded random source, so that
// a count of two billion runs in the memory of one. Each sound is design's randomSound,
// presetSound or mutatedSound, as the window makes it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/Batch.h"
#include "design/Locks.h"
#include "design/Presets.h"
#include "synth/RandomSource.h"
#include "synth/SoundParams.h"

namespace chirpel {

class DesignStream {
 public:
  using Draw = std::function<SoundParams(RandomSource&)>;

  // Locked fields come from base as quantize shows it, as for a loaded sound.
  static DesignStream randomSounds(uint32_t seed, const FieldLocks& locks, const SoundParams& base);
  static DesignStream presetSounds(const Preset& preset, uint32_t seed);
  // Each a variation of input itself as quantize shows it; locked fields keep its values.
  static DesignStream mutations(const SoundParams& input, uint32_t seed, const FieldLocks& locks);

  SoundParams next() { return draw_(random_); }

 private:
  DesignStream(uint32_t seed, Draw draw) : random_(seed), draw_(std::move(draw)) {}

  PcgRandom random_;
  Draw draw_;
};

// A stream's sounds as a batch for a folder: NAME-SEED-INDEX.bsf with the code and
// NAME-SEED-INDEX.EXT with the audio, the index from 001 (wider for counts past 999). Every sound
// renders with noise seed SEED, as render does, so that rendering a .bsf with --seed SEED gives the
// audio beside it.
class DesignJobs final : public JobSource {
 public:
  // Called with each sound as it is drawn, before it is queued; false stops the batch.
  using Drawn = std::function<bool(const SoundParams&)>;

  DesignJobs(DesignStream stream, uint64_t count, std::string folder, std::string name,
             uint32_t seed, std::string extension, Drawn drawn);

  std::optional<SoundJob> next(Reporter& reporter) override;

 private:
  DesignStream stream_;
  uint64_t count_;
  std::string folder_;
  std::string name_;
  uint32_t seed_;
  std::string extension_;
  Drawn drawn_;
  std::size_t width_;
  uint64_t position_ = 0;
};

}  // namespace chirpel
