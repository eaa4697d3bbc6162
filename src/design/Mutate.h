#pragma once
// Small random variations of the current sound.

#include "synth/RandomSource.h"
#include "synth/SoundParams.h"

namespace chirpel {

// Nudges each float field except freqLimit, with probability 1/2, by an amount in -0.05..+0.05.
// Takes 22 to 44 draws and never reseeds. Nothing is limited or quantized here: a field may leave
// -1..1 until the record is shown in the controls.
void mutateSound(SoundParams& params, RandomSource& random);

}  // namespace chirpel
