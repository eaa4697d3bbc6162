#pragma once
// random, preset and mutate as streams: one sound at a time from one seeded random source, so that
// a count of two billion runs in the memory of one. Each sound is drawn exactly as the window's
// commands draw it and read back through the controls, so the sequence for a seed is the one that
// randomSounds, presetSounds and mutatedSounds give.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cli/Batch.h"
#include "design/Locks.h"
#include "design/Presets.h"
#include "synth/RandomSource.h"
#include "synth/SoundParams.h"
#include "ui/Windowless.h"

namespace chirpel {

class DesignStream {
 public:
  using Draw = std::function<SoundParams(WindowlessControls&, RandomSource&)>;

  // Locked fields come from base, shown in the controls first as a loaded sound would be.
  static DesignStream randomSounds(uint32_t seed, const FieldLocks& locks, const SoundParams& base);
  static DesignStream presetSounds(const Preset& preset, uint32_t seed);
  // Each a variation of input itself, shown in the controls first; locked fields keep its values.
  static DesignStream mutations(const SoundParams& input, uint32_t seed, const FieldLocks& locks);

  SoundParams next() { return draw_(*controls_, random_); }

 private:
  DesignStream(uint32_t seed, std::unique_ptr<WindowlessControls> controls, Draw draw)
      : controls_(std::move(controls)), random_(seed), draw_(std::move(draw)) {}

  std::unique_ptr<WindowlessControls> controls_;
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
