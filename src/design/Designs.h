#pragma once
// What the window's Random, preset and Mutate commands make, for the window, chirpel-cli and the
// library alike. Each result has been brought into the fields' ranges (quantize), so it is the
// record the window's controls show. None reseeds: each continues the random source's current
// sequence, so seeding once beforehand makes the results repeat. Locks change no draw: the
// unlocked fields are the same with or without them.

#include <vector>

#include "design/Locks.h"
#include "design/Presets.h"
#include "synth/RandomSource.h"
#include "synth/SoundParams.h"

namespace chirpel {

// The record every preset starts from: what resetParams makes of a fresh record.
SoundParams defaultRecord();

// A random sound; locked fields keep their values from current, as quantize shows them.
SoundParams randomSound(RandomSource& random, const FieldLocks& locks = {},
                        const SoundParams& current = defaultRecord());

// A sound of one preset family. Presets make a whole sound, so they take no locks.
SoundParams presetSound(const Preset& preset, RandomSource& random);

// A variation of input as quantize shows it, as after loading it; locked fields keep its values.
SoundParams mutatedSound(const SoundParams& input, RandomSource& random,
                         const FieldLocks& locks = {});

// count of each, one after another from the same sequence. Each mutation varies input itself, not
// the previous result.
std::vector<SoundParams> randomSounds(RandomSource& random, int count, const FieldLocks& locks = {},
                                      const SoundParams& current = defaultRecord());
std::vector<SoundParams> presetSounds(const Preset& preset, RandomSource& random, int count);
std::vector<SoundParams> mutatedSounds(const SoundParams& input, RandomSource& random, int count,
                                       const FieldLocks& locks = {});

}  // namespace chirpel
