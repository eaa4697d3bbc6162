#pragma once
// The synthesizer's single voice: a running state derived from the sound parameter record by
// setupVoice and advanced one output sample at a time by generateSample.
//
// Numbers follow one rule throughout: each formula is evaluated in double and rounded once when it
// is stored into a field, so every float field holds exactly the value that rule gives. Integer
// conversions truncate toward zero and give INT32_MIN for values that have no int32 (NaN or out of
// range), which is what the hardware conversion would have produced.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "synth/RandomSource.h"
#include "synth/SoundParams.h"

namespace chirpel {

struct VoiceState {
  int32_t phase = 0;
  int32_t playing = 0;
  int32_t envTime = 0;
  double period = 0;
  float vibratoPeriod = 0;
  double maxPeriod = 0;
  double slide = 0;
  double deltaSlide = 0;
  int32_t intPeriod = 0;
  float duty = 0;
  float dutySlide = 0;
  int32_t envStage = 0;
  float envVolume = 0;
  float phaserShift = 0;
  float phaserShiftSlide = 0;
  int32_t phaserDelay = 0;
  int32_t phaserPos = 0;
  float lpOutput = 0;
  float lpDelta = 0;
  float lpCutoff = 0;
  float lpCutoffSlide = 0;
  float lpDamping = 0;
  float hpOutput = 0;
  float hpCutoff = 0;
  float hpCutoffSlide = 0;
  float vibratoPhase = 0;
  float vibratoStep = 0;
  float vibratoDepth = 0;
  int32_t repeatTime = 0;
  int32_t repeatLimit = 0;
  int32_t arpTime = 0;
  int32_t arpLimit = 0;
  double arpMultiplier = 0;
  std::array<int32_t, 3> stageLength{};
  std::array<float, 1024> phaserBuffer{};
  std::array<float, 32> noiseBuffer{};
};

constexpr int kMaxSubSteps = 128;  // superSample is a signed byte

// A sample's sub-steps as far as the controls set them: the oscillator's values, and what the
// filters take from this sample. Worked out before the filters run, so that a block of samples can
// work out the next sample's while this one's filters run.
struct SampleInput {
  int subSteps = 0;
  float envVolume = 0;
  float hpCutoff = 0;
  int32_t phaserDelay = 0;
  alignas(32) float oscillator[kMaxSubSteps + 4];  // room for a group of four past the end
};

// The input from the state's current controls; the oscillator is yet to run.
inline SampleInput inputOf(const VoiceState& s, int subSteps) {
  SampleInput in;
  in.subSteps = subSteps;
  in.envVolume = s.envVolume;
  in.hpCutoff = s.hpCutoff;
  in.phaserDelay = s.phaserDelay;
  return in;
}

// Fills the noise levels of one oscillator cycle, each in -1..1.
void fillNoise(std::array<float, 32>& levels, RandomSource& random);

// The fused sub-steps are written in x86-64's FMA and AVX2 (intrinsics and inline assembly), so
// they are built there alone; on any other processor the plain sub-steps give the same bits.
#if defined(__x86_64__)
#define CHIRPEL_FUSED_VOICE 1
#else
#define CHIRPEL_FUSED_VOICE 0
#endif

// Whether this build has the fused sub-steps and this processor runs them.
bool fusedSubStepsAvailable();

#if CHIRPEL_FUSED_VOICE
// The sub-steps of one sample, built for processors with FMA; same bits as the plain build: the
// oscillator, the filters (returning the sample), and both from the state.
void runFusedOscillator(int32_t waveType, VoiceState& state, RandomSource& random, SampleInput& in);
float runFusedFilters(int32_t waveType, bool lowPass, VoiceState& state, const SampleInput& in);
float runFusedSubSteps(int32_t waveType, bool lowPass, VoiceState& state, int subSteps,
                       RandomSource& random);
// float(std::sin(angle[k])) for k < count, bit for bit, four at a time; part of the fused build.
void sinesAsFloats(const double* angle, float* out, int count);
#endif

// Truncates toward zero; NaN and values outside int32 give INT32_MIN.
int32_t truncateToInt(double value);

class Voice {
 public:
  Voice(const SoundParams& params, RandomSource& random) : params_(params), random_(random) {}

  // Full setup (restart false) or the partial one a repeat runs (restart true).
  void setupVoice(bool restart);
  // A new sound from the start: playing, and fully set up.
  void start() {
    state_.playing = 1;
    setupVoice(false);
  }

  // The next sample, or nothing once the sound has ended (playing is then 0).
  std::optional<float> generateSample() {
    float sample;
    if (!nextSample(sample)) return std::nullopt;
    return sample;
  }

  // The same, without the optional: built out of line, an optional float goes back through
  // memory as a float and a flag, and reading it as one word waits for both stores.
  bool nextSample(float& sample);

  // Up to count samples into out; fewer once the sound has ended. The same samples and state as
  // that many calls of generateSample, with the record left alone meanwhile.
  std::size_t renderBlock(float* out, std::size_t count);

  VoiceState& state() { return state_; }
  const VoiceState& state() const { return state_; }

 private:
  // Everything a sample does before its sub-steps; false where the sound ends instead.
  bool advanceControls();
  // Its stages, in that order; a stage that returns false has ended the sound. Always inlined:
  // they are one sample's work, split only to be read.
  [[gnu::always_inline]] inline void advanceRepeat();
  [[gnu::always_inline]] inline void advanceArpeggio();
  [[gnu::always_inline]] inline bool advanceSlide();    // the period's slide, and its limit
  [[gnu::always_inline]] inline void advanceVibrato();  // and the period the oscillator runs at
  [[gnu::always_inline]] inline void advanceDuty();
  [[gnu::always_inline]] inline bool advanceEnvelope();
  [[gnu::always_inline]] inline void advancePhaser();
  [[gnu::always_inline]] inline void advanceHighPass();
  // The sample's input from the controls just advanced, and its oscillator run.
  void prepare(SampleInput& in);
  // The sample's filters, given its input.
  float runFilters(const SampleInput& in);

  const SoundParams& params_;
  RandomSource& random_;
  VoiceState state_;
  SampleInput inputs_[2];
  // quickSin of the vibrato angle the next sample will have; NaN angle until one is known.
  float nextVibratoAngle_ = __builtin_nanf("");
  double nextVibratoSine_ = 0;
};

}  // namespace chirpel
