#include "synth/Voice.h"

#if CHIRPEL_FUSED_VOICE
// glibc's header is C: its _Bool is an extension GCC's C++ takes and clang's does not.
#if defined(__clang__)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#endif

#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "synth/SubSteps.h"

namespace chirpel {

namespace {

// Constants of formulas stored into 32-bit fields are the floats nearest their decimals.
constexpr double k32_0_1 = double(0.1f);
constexpr double k32_0_0001 = double(0.0001f);
constexpr double k32_0_01 = double(0.01f);
constexpr float k32_0_8 = 0.8f;
constexpr double k32_0_0003 = double(0.0003f);
constexpr double k32_0_00005 = double(0.00005f);
constexpr float k32_0_00001 = 0.00001f;

// A power of a field, rounded to a float before it is used further.
double powerAsFloat(float x, int n) {
  return double(float(std::pow(double(x), n)));
}

// quickSin only holds on 0 <= angle < 2^20 (beyond, its reduction overflows); there
// vibratoPeriodOf takes accurateSin, which is the C library's sine there, and ignores the value
// it is given.
double quickSinOfAngle(float angle) {
  const double a = double(angle);
  return a >= 0.0 && a < 1048576.0 ? quickSin(a) : 0.0;
}

int32_t repeatInterval(float speed) {
  const double rest = 1.0 - double(speed);
  return truncateToInt(std::pow(rest, 2) * 20000.0 + 32.0);
}

}  // namespace

int32_t truncateToInt(double value) {
  // The open interval (-2^31 - 1, 2^31) is exactly what truncates into int32.
  if (value > -2147483649.0 && value < 2147483648.0) return int32_t(value);
  return std::numeric_limits<int32_t>::min();
}

void Voice::setupVoice(bool restart) {
  const SoundParams& p = params_;
  VoiceState& s = state_;
  if (!restart) s.phase = 0;

  s.period = 100.0 / (double(p.baseFreq) * double(p.baseFreq) + 0.001);
  s.maxPeriod = 100.0 / (double(p.freqLimit) * double(p.freqLimit) + 0.001);
  s.slide = 1.0 - std::pow(double(p.ramp), 3) * 0.01;
  s.deltaSlide = -std::pow(double(p.dRamp), 3) * 0.000001;
  s.duty = float(0.5 - double(p.squareDuty) * 0.5);
  s.dutySlide = float(-double(p.dutySweep) * k32_0_00005);
  if (p.arpAmount >= 0.0f)
    s.arpMultiplier = 1.0 - std::pow(double(p.arpAmount), 2) * 0.9;
  else
    s.arpMultiplier = 1.0 + std::pow(double(p.arpAmount), 2) * 10.0;
  s.arpTime = 0;
  s.arpLimit = repeatInterval(p.arpSpeed);
  if (p.arpSpeed == 1.0f) s.arpLimit = 0;

  if (restart) return;

  s.lpOutput = 0;
  s.lpDelta = 0;
  s.lpCutoff = float(powerAsFloat(p.lpfFreq, 3) * k32_0_1);
  s.lpCutoffSlide = float(1.0 + double(p.lpfRamp) * k32_0_0001);
  s.lpDamping =
      float(5.0 / (1.0 + powerAsFloat(p.lpfResonance, 2) * 20.0) * (k32_0_01 + double(s.lpCutoff)));
  if (s.lpDamping > k32_0_8) s.lpDamping = k32_0_8;
  s.hpOutput = 0;
  s.hpCutoff = float(powerAsFloat(p.hpfFreq, 2) * k32_0_1);
  s.hpCutoffSlide = float(1.0 + double(p.hpfRamp) * k32_0_0003);
  s.vibratoPhase = 0;
  s.vibratoStep = float(powerAsFloat(p.vibratoSpeed, 2) * k32_0_01);
  s.vibratoDepth = float(double(p.vibratoStrength) * 0.5);
  s.envStage = 0;
  s.envTime = 0;
  s.stageLength[0] = truncateToInt(double(p.attack) * double(p.attack) * 100000.0);
  s.stageLength[1] = truncateToInt(double(p.sustain) * double(p.sustain) * 100000.0);
  s.stageLength[2] = truncateToInt(double(p.decay) * double(p.decay) * 100000.0);
  s.phaserShift = float(powerAsFloat(p.phaseOffset, 2) * 1020.0);
  if (p.phaseOffset < 0.0f) s.phaserShift = -s.phaserShift;
  s.phaserShiftSlide = float(powerAsFloat(p.phaseRamp, 2));
  if (p.phaseRamp < 0.0f) s.phaserShiftSlide = -s.phaserShiftSlide;
  s.phaserPos = 0;
  s.phaserBuffer.fill(0.0f);
  fillNoise(s.noiseBuffer, random_);
  s.repeatTime = 0;
  s.repeatLimit = repeatInterval(p.repeatSpeed);
  if (p.repeatSpeed == 0.0f) s.repeatLimit = 0;
}

void fillNoise(std::array<float, 32>& levels, RandomSource& random) {
  for (float& level : levels) level = float(random.unitDraw() * 2.0 - 1.0);
}

bool fusedSubStepsAvailable() {
#if CHIRPEL_FUSED_VOICE
  // glibc's record of the processor, made when the program was loaded: no CPUID of our own.
  // __builtin_cpu_supports would link libgcc's probe, which runs a dozen CPUIDs at every start,
  // each slow on a virtual machine. Active means usable: the system saves the AVX registers too.
  return CPU_FEATURE_ACTIVE(FMA) && CPU_FEATURE_ACTIVE(AVX2);
#else
  return false;
#endif
}

// The stages of a sample's controls, in the order they run: each reads what the ones before it
// left, so the order is the synthesis and must not change.

void Voice::advanceRepeat() {
  VoiceState& s = state_;
  ++s.repeatTime;
  if (s.repeatLimit != 0 && s.repeatTime >= s.repeatLimit) {
    s.repeatTime = 0;
    setupVoice(true);
  }
}

void Voice::advanceArpeggio() {
  VoiceState& s = state_;
  ++s.arpTime;
  if (s.arpLimit != 0 && s.arpTime >= s.arpLimit) {
    s.arpLimit = 0;
    s.period = s.period * s.arpMultiplier;
  }
}

bool Voice::advanceSlide() {
  VoiceState& s = state_;
  s.slide = s.slide + s.deltaSlide;
  s.period = s.period * s.slide;
  if (s.period > s.maxPeriod) {
    s.period = s.maxPeriod;
    if (params_.freqLimit > 0.0f) {
      s.playing = 0;
      return false;
    }
  }
  return true;
}

void Voice::advanceVibrato() {
  VoiceState& s = state_;
  s.vibratoPeriod = float(s.period);
  if (s.vibratoDepth > 0.0f) {
    s.vibratoPhase = float(double(s.vibratoPhase) + double(s.vibratoStep));
    const bool ready =
        std::bit_cast<uint32_t>(nextVibratoAngle_) == std::bit_cast<uint32_t>(s.vibratoPhase);
    const double quickSine = ready ? nextVibratoSine_ : quickSinOfAngle(s.vibratoPhase);
    s.vibratoPeriod = vibratoPeriodOf(s.period, s.vibratoPhase, s.vibratoDepth, quickSine);
    // The angle runs on by a fixed step, so the next sample's sine is known now; worked out here,
    // it overlaps this sample's sub-steps instead of delaying the next sample's.
    nextVibratoAngle_ = float(double(s.vibratoPhase) + double(s.vibratoStep));
    nextVibratoSine_ = quickSinOfAngle(nextVibratoAngle_);
  }
  s.intPeriod = truncateToInt(s.vibratoPeriod);
  if (s.intPeriod < 8) s.intPeriod = 8;
}

void Voice::advanceDuty() {
  VoiceState& s = state_;
  s.duty = float(double(s.duty) + double(s.dutySlide));
  if (s.duty < 0.0f) s.duty = 0.0f;
  if (s.duty > 0.5f) s.duty = 0.5f;
}

bool Voice::advanceEnvelope() {
  VoiceState& s = state_;
  ++s.envTime;
  if (s.envTime > s.stageLength[s.envStage]) {
    s.envTime = 0;
    ++s.envStage;
    if (s.envStage == 3) {
      s.playing = 0;
      return false;
    }
  }
  // A stage of length 0 is entered at envTime 0, where 0 / 0 has no value: it plays the level the
  // stage would start at.
  const int32_t length = s.stageLength[s.envStage];
  switch (s.envStage) {
    case 0:
      s.envVolume = float(double(s.envTime) / double(length));
      break;
    case 1: {
      const float f = length == 0 ? 1.0f : float(1.0 - double(s.envTime) / double(length));
      s.envVolume = float(1.0 + double(f) * 2.0 * double(params_.punch));
      break;
    }
    default:
      s.envVolume = length == 0 ? 1.0f : float(1.0 - double(s.envTime) / double(length));
      break;
  }
  return true;
}

void Voice::advancePhaser() {
  VoiceState& s = state_;
  s.phaserShift = float(double(s.phaserShift) + double(s.phaserShiftSlide));
  const int64_t magnitude = std::abs(int64_t(truncateToInt(s.phaserShift)));
  s.phaserDelay = magnitude > 1023 ? 1023 : int32_t(magnitude);
}

void Voice::advanceHighPass() {
  VoiceState& s = state_;
  if (s.hpCutoffSlide != 0.0f) {
    s.hpCutoff = float(double(s.hpCutoff) * double(s.hpCutoffSlide));
    if (s.hpCutoff < k32_0_00001) s.hpCutoff = k32_0_00001;
    if (s.hpCutoff > 0.1f) s.hpCutoff = 0.1f;
  }
}

bool Voice::advanceControls() {
  advanceRepeat();
  advanceArpeggio();
  if (!advanceSlide()) return false;
  advanceVibrato();
  advanceDuty();
  if (!advanceEnvelope()) return false;
  advancePhaser();
  advanceHighPass();
  return true;
}

#if CHIRPEL_FUSED_VOICE
namespace {
bool useFused() {
  static const bool fused = fusedSubStepsAvailable();
  return fused;
}
}  // namespace
#endif

void Voice::prepare(SampleInput& in) {
  in = inputOf(state_, int(params_.superSample) + 1);
#if CHIRPEL_FUSED_VOICE
  if (useFused()) {
    runFusedOscillator(params_.waveType, state_, random_, in);
    return;
  }
#endif
  runPlainOscillator(params_.waveType, state_, random_, in);
}

float Voice::runFilters(const SampleInput& in) {
  const bool lowPass = params_.lpfFreq != 1.0f;
#if CHIRPEL_FUSED_VOICE
  if (useFused()) return runFusedFilters(params_.waveType, lowPass, state_, in);
#endif
  return runPlainFilters(params_.waveType, lowPass, state_, in);
}

bool Voice::nextSample(float& sample) {
  if (!advanceControls()) return false;
  prepare(inputs_[0]);
  sample = runFilters(inputs_[0]);
  return true;
}

std::size_t Voice::renderBlock(float* out, std::size_t count) {
  if (count == 0 || !advanceControls()) return 0;
  SampleInput* current = &inputs_[0];
  SampleInput* next = &inputs_[1];
  prepare(*current);
  std::size_t n = 0;
  for (;;) {
    // Nothing before the sub-steps reads the filters, nor do the filters read the controls but
    // through the input; so the next sample's controls and oscillator come first, where they run
    // in the shadow of this sample's filter chains.
    const bool more = n + 1 < count && advanceControls();
    if (more) prepare(*next);
    out[n++] = runFilters(*current);
    if (!more) return n;
    std::swap(current, next);
  }
}

}  // namespace chirpel
