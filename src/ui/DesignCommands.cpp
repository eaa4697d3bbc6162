/*
 * Each command edits the caller's record in place and then pushes it through the controls, which
 * hands it back quantized. Random and Mutate copy the record first, because the draw overwrites
 * the values keepLocked restores.
 */
#include "ui/DesignCommands.h"

#include "design/Mutate.h"
#include "ui/Controls.h"

namespace chirpel {

void randomizeCommand(Toolkit& toolkit, SoundParams& params, RandomSource& random, uint32_t seed,
                      const TickSource& tickCount, const FieldLocks& locks) {
  const SoundParams before = params;
  randomizeSound(params, random, seed, tickCount);
  // Done before the push, so the controls show the locked values and read those back.
  keepLocked(locks, before, params);
  pushParamsToControls(toolkit, params);
}

void presetCommand(Toolkit& toolkit, SoundParams& params, RandomSource& random,
                   const Preset& preset) {
  preset.apply(params, random);
  pushParamsToControls(toolkit, params);
}

void mutateCommand(Toolkit& toolkit, SoundParams& params, RandomSource& random,
                   const FieldLocks& locks) {
  const SoundParams before = params;
  mutateSound(params, random);
  keepLocked(locks, before, params);
  pushParamsToControls(toolkit, params);
}

}  // namespace chirpel
