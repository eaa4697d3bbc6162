#include "design/Mutate.h"

namespace chirpel {

void mutateSound(SoundParams& params, RandomSource& random) {
  // The record's float fields in record order, all but freqLimit.
  for (const FloatField& field : kFloatFields) {
    if (field.member == &SoundParams::freqLimit) continue;
    if (random.random(1) == 1) {
      float& value = params.*field.member;
      value = float((value + 0.1f * random.unitDraw()) + -0.05f);
    }
  }
}

}  // namespace chirpel
