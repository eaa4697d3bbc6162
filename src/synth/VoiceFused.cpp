// The sub-step loop built with FMA enabled; chosen at run time where the processor has it.
#include "synth/SubSteps.h"

namespace chirpel {

float runFusedSubSteps(int32_t waveType, bool lowPass, VoiceState& state, int subSteps,
                       RandomSource& random) {
  return dispatchSubSteps<true>(waveType, lowPass, state, subSteps, random);
}

}  // namespace chirpel
