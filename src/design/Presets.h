#pragma once
// The seven preset families. Each starts from the default record, draws a few fields within the
// ranges typical of its family and leaves every other field at its default. None reseeds the
// random source: each continues its current sequence.

#include <array>
#include <string_view>

#include "synth/RandomSource.h"
#include "synth/SoundParams.h"

namespace chirpel {

void presetCoin(SoundParams& params, RandomSource& random);
void presetLaser(SoundParams& params, RandomSource& random);
void presetExplosion(SoundParams& params, RandomSource& random);
void presetPowerup(SoundParams& params, RandomSource& random);
void presetHit(SoundParams& params, RandomSource& random);
void presetJump(SoundParams& params, RandomSource& random);
void presetBlip(SoundParams& params, RandomSource& random);

struct Preset {
  std::string_view name;
  void (*apply)(SoundParams& params, RandomSource& random);
};

// In the order of the preset buttons.
inline constexpr auto kPresets = std::to_array<Preset>({
    {"coin", presetCoin},
    {"laser", presetLaser},
    {"explosion", presetExplosion},
    {"powerup", presetPowerup},
    {"hit", presetHit},
    {"jump", presetJump},
    {"blip", presetBlip},
});

// The preset called name in any case ("coin", "Coin", "POWERUP"; a button's caption is one), or
// nullptr. The one rule for every caller: the command-line tool, the library and the window.
const Preset* findPreset(std::string_view name);

}  // namespace chirpel
