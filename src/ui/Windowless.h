#pragma once
// Sound design for tools without a window. The record still goes through controls, held in memory,
// so a sound made here is the sound the window would have made from the same draws.

#include <cstdint>
#include <vector>

#include "design/Locks.h"
#include "design/Presets.h"
#include "platform/headless/MemoryToolkit.h"
#include "synth/RandomSource.h"
#include "synth/SoundParams.h"

namespace chirpel {

// The window's bound controls, in memory.
class WindowlessControls {
 public:
  WindowlessControls();

  Toolkit& toolkit() { return toolkit_; }
  // Shows params in the controls and reads it back: quantized and clamped as the window does.
  void roundTrip(SoundParams& params);

 private:
  MemoryToolkit toolkit_;
};

// Milliseconds since system start, wrapping at 32 bits: the seed when none is given.
uint32_t tickCount();

// The record every preset starts from: what resetParams makes of a fresh record.
SoundParams defaultRecord();

// Each of these continues the random source's current sequence: seed it once, beforehand, and the
// results repeat. Every result has been through the controls' round trip. Locks change no draw, so
// the unlocked fields are the same with or without them.

// count random sounds, one after another from the same sequence; with a fresh seed N and no locks
// the first one is what randomizeSound with seed N gives. Locked fields take their values from
// base, which is first shown in the controls as a loaded sound would be.
std::vector<SoundParams> randomSounds(RandomSource& random, int count, const FieldLocks& locks = {},
                                      const SoundParams& base = defaultRecord());

// count sounds of one preset family.
std::vector<SoundParams> presetSounds(const Preset& preset, RandomSource& random, int count);

// count variations of input, each mutated once from input itself. The input is first shown in the
// controls, as loading it into the window would; locked fields keep the values shown.
std::vector<SoundParams> mutatedSounds(const SoundParams& input, RandomSource& random, int count,
                                       const FieldLocks& locks = {});

}  // namespace chirpel
