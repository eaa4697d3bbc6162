/*
 * Builds sound records from a random draw, a preset or nudges to a given record. Each builder
 * fills a local record from the caller's random source, puts locked fields back where it takes
 * locks, and quantizes last. The list forms call the single ones in turn on that same source.
 */
#include "design/Designs.h"

#include "design/Mutate.h"
#include "design/Randomize.h"
#include "design/Ranges.h"

namespace chirpel {

SoundParams defaultRecord() {
  SoundParams params;
  resetParams(params);
  return params;
}

SoundParams randomSound(RandomSource& random, const FieldLocks& locks, const SoundParams& current) {
  SoundParams params;
  // The draw is not told of the locks, so the source advances alike whatever is locked.
  drawRandomSound(params, random);
  // quantize works field by field, so a locked field comes out as current shows it.
  keepLocked(locks, current, params);
  quantize(params);
  return params;
}

SoundParams presetSound(const Preset& preset, RandomSource& random) {
  SoundParams params;
  preset.apply(params, random);
  quantize(params);
  return params;
}

SoundParams mutatedSound(const SoundParams& input, RandomSource& random, const FieldLocks& locks) {
  // The nudges start from the values shown, as in the window after a load.
  const SoundParams shown = quantized(input);
  SoundParams params = shown;
  mutateSound(params, random);
  // Undoes the nudges on locked fields by copying from the same record the nudges started from.
  keepLocked(locks, shown, params);
  quantize(params);
  return params;
}

std::vector<SoundParams> randomSounds(RandomSource& random, int count, const FieldLocks& locks,
                                      const SoundParams& current) {
  std::vector<SoundParams> sounds;
  // A count of zero or less draws nothing and gives an empty list.
  for (int i = 0; i < count; ++i) sounds.push_back(randomSound(random, locks, current));
  return sounds;
}

std::vector<SoundParams> presetSounds(const Preset& preset, RandomSource& random, int count) {
  std::vector<SoundParams> sounds;
  for (int i = 0; i < count; ++i) sounds.push_back(presetSound(preset, random));
  return sounds;
}

std::vector<SoundParams> mutatedSounds(const SoundParams& input, RandomSource& random, int count,
                                       const FieldLocks& locks) {
  std::vector<SoundParams> sounds;
  for (int i = 0; i < count; ++i) sounds.push_back(mutatedSound(input, random, locks));
  return sounds;
}

}  // namespace chirpel
