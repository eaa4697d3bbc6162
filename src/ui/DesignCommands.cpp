#include "ui/DesignCommands.h"

#include "design/Mutate.h"
#include "ui/Controls.h"

namespace chirpel {

void randomizeCommand(Toolkit& toolkit, SoundParams& params, RandomSource& random, uint32_t seed,
                      const TickSource& tickCount) {
  randomizeSound(params, random, seed, tickCount);
  pushParamsToControls(toolkit, params);
}

void presetCommand(Toolkit& toolkit, SoundParams& params, RandomSource& random,
                   const Preset& preset) {
  preset.apply(params, random);
  pushParamsToControls(toolkit, params);
}

void mutateCommand(Toolkit& toolkit, SoundParams& params, RandomSource& random) {
  mutateSound(params, random);
  pushParamsToControls(toolkit, params);
}

}  // namespace chirpel
