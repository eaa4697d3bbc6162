#pragma once
// The sound design operations as the window runs them: each ends by showing the record in the
// controls, so the record kept afterwards is the one the controls read back. Raising the
// regenerate flag is left to the caller.

#include <cstdint>

#include "design/Locks.h"
#include "design/Presets.h"
#include "design/Randomize.h"
#include "platform/Toolkit.h"
#include "synth/RandomSource.h"
#include "synth/SoundParams.h"

namespace chirpel {

// Random and Mutate take their usual draws and then give the locked fields back their values from
// before the command. Presets make a whole sound, so they take no locks.
void randomizeCommand(Toolkit& toolkit, SoundParams& params, RandomSource& random, uint32_t seed,
                      const TickSource& tickCount, const FieldLocks& locks = {});
void presetCommand(Toolkit& toolkit, SoundParams& params, RandomSource& random,
                   const Preset& preset);
void mutateCommand(Toolkit& toolkit, SoundParams& params, RandomSource& random,
                   const FieldLocks& locks = {});

}  // namespace chirpel
