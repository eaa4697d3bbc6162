/*
 * Makes batches of sounds by sending records through controls held in memory. Each batch function
 * builds its own controls, draws from the caller's random source in loop order and collects the
 * finished records by value. Random and mutated batches first pass their base or input through the
 * controls, so locked fields and starting values are ones the controls can show.
 */
#include "ui/Windowless.h"

#include "design/Randomize.h"
#include "platform/SystemClock.h"
#include "ui/Controls.h"
#include "ui/DesignCommands.h"

namespace chirpel {

WindowlessControls::WindowlessControls() {
  buildBoundControls(toolkit_);
}

void WindowlessControls::roundTrip(SoundParams& params) {
  pushParamsToControls(toolkit_, params);
}

uint32_t tickCount() {
  return SystemClock().tickCount();
}

SoundParams defaultRecord() {
  SoundParams params;
  resetParams(params);
  return params;
}

std::vector<SoundParams> randomSounds(RandomSource& random, int count, const FieldLocks& locks,
                                      const SoundParams& base) {
  WindowlessControls controls;
  SoundParams loaded = base;
  controls.roundTrip(loaded);
  std::vector<SoundParams> sounds;
  for (int i = 0; i < count; ++i) {
    SoundParams params;
    drawRandomSound(params, random);
    // The draw is finished before locked fields are put back, so the source advances the same way
    // whatever is locked.
    keepLocked(locks, loaded, params);
    controls.roundTrip(params);
    sounds.push_back(params);
  }
  return sounds;
}

std::vector<SoundParams> presetSounds(const Preset& preset, RandomSource& random, int count) {
  WindowlessControls controls;
  std::vector<SoundParams> sounds;
  for (int i = 0; i < count; ++i) {
    SoundParams params;
    presetCommand(controls.toolkit(), params, random, preset);
    sounds.push_back(params);
  }
  return sounds;
}

std::vector<SoundParams> mutatedSounds(const SoundParams& input, RandomSource& random, int count,
                                       const FieldLocks& locks) {
  WindowlessControls controls;
  SoundParams loaded = input;
  controls.roundTrip(loaded);
  std::vector<SoundParams> sounds;
  for (int i = 0; i < count; ++i) {
    // A new copy of the shown input each time; mutating loaded itself would make every variation
    // build on the one before.
    SoundParams params = loaded;
    mutateCommand(controls.toolkit(), params, random, locks);
    sounds.push_back(params);
  }
  return sounds;
}

}  // namespace chirpel
