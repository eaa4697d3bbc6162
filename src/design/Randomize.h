#pragma once
// A completely random sound: every field drawn from its own distribution.

#include <cstdint>
#include <functional>

#include "synth/RandomSource.h"
#include "synth/SoundParams.h"

namespace chirpel {

// Milliseconds since system start, wrapping at 32 bits.
using TickSource = std::function<uint32_t()>;

// Reseeds the random source with seed, or with the tick count when seed is 0, then draws a new
// sound over the whole record except padByte. Values may lie outside the controls' ranges (such
// as baseFreq 1.5 or superSample 2): showing the record in the controls brings them in.
void randomizeSound(SoundParams& params, RandomSource& random, uint32_t seed,
                    const TickSource& tickCount);

// The same draws without reseeding: continues the random source's current sequence. Takes 25
// draws, 26 to 28 when the base frequency coin or the short-envelope rule comes up.
void drawRandomSound(SoundParams& params, RandomSource& random);

}  // namespace chirpel
