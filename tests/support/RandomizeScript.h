#pragma once
// The draws of one randomizeSound run, named after the field each one feeds, so a test can change
// the few it is about and keep the rest. The defaults are all different, so a draw taken out of
// turn lands a visibly wrong value in some field.

#include <optional>
#include <utility>
#include <vector>

#include "support/ScriptedRandom.h"

namespace chirpel::test {

struct RandomizeDraws {
  uint32_t waveType = 2;
  double baseFreqS = 0.5;
  std::optional<double> highBaseFreqS;  // the base frequency coin comes up 1 and draws this
  double rampS = 0.5;
  double dRampS = -0.5;
  double squareDutyS = 0.1;
  double dutySweepS = 0.2;
  double vibratoStrengthS = -0.3;
  double vibratoSpeedS = 0.4;
  double vibratoDelayS = -0.6;
  double attackS = 0.6;
  double sustainS = -0.7;
  double decayS = 0.8;
  double punchU = 0.5;
  std::optional<std::pair<double, double>> envelopeRaiseU;  // the short-envelope rule applies
  double lpfResonanceS = -0.9;
  double lpfFreqU = 0.5;
  double lpfRampS = 0.3;
  double hpfFreqU = 0.6;
  double hpfRampS = -0.4;
  double phaseOffsetS = 0.9;
  double phaseRampS = -0.2;
  double repeatSpeedS = 0.7;
  double arpSpeedS = -0.1;
  double arpAmountS = -0.8;
  uint32_t superSample = 9;  // what Random(14) returns

  std::vector<uint32_t> script() const {
    std::vector<uint32_t> draws = {pick(3, waveType), sign(baseFreqS), coin(highBaseFreqS ? 1 : 0)};
    if (highBaseFreqS) draws.push_back(sign(*highBaseFreqS));
    for (double s : {rampS, dRampS, squareDutyS, dutySweepS, vibratoStrengthS, vibratoSpeedS,
                     vibratoDelayS, attackS, sustainS, decayS})
      draws.push_back(sign(s));
    draws.push_back(unit(punchU));
    if (envelopeRaiseU) {
      draws.push_back(unit(envelopeRaiseU->first));
      draws.push_back(unit(envelopeRaiseU->second));
    }
    draws.push_back(sign(lpfResonanceS));
    draws.push_back(unit(lpfFreqU));
    draws.push_back(sign(lpfRampS));
    draws.push_back(unit(hpfFreqU));
    for (double s : {hpfRampS, phaseOffsetS, phaseRampS, repeatSpeedS, arpSpeedS, arpAmountS})
      draws.push_back(sign(s));
    draws.push_back(pick(14, superSample));
    return draws;
  }
};

}  // namespace chirpel::test
