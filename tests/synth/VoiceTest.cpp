#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ReferenceVoice.h"
#include "synth/Render.h"
#include "synth/SubSteps.h"
#include "synth/Voice.h"

namespace chirpel {
namespace {

SoundParams defaults() {
  SoundParams params;
  resetParams(params);
  return params;
}

VoiceState setUp(const SoundParams& params) {
  PcgRandom random(1);
  Voice voice(params, random);
  voice.setupVoice(false);
  return voice.state();
}

std::vector<float> samplesOf(const SoundParams& params, uint32_t seed = 1) {
  PcgRandom random(seed);
  return generateSamples(params, random);
}

TEST(VoiceSetup, DefaultRecord) {
  const VoiceState s = setUp(defaults());
  EXPECT_EQ(s.period, 1098.9010125279924);
  EXPECT_EQ(s.maxPeriod, 100000.0);
  EXPECT_EQ(s.slide, 1.0);
  EXPECT_EQ(s.deltaSlide, 0.0);
  EXPECT_EQ(s.duty, 0.5f);
  EXPECT_EQ(s.stageLength, (std::array<int32_t, 3>{0, 9000, 16000}));
  EXPECT_EQ(s.lpCutoff, 0.1f);
  EXPECT_EQ(s.lpDamping, 0.550000012f);
  EXPECT_EQ(s.hpCutoff, 0.0f);
  EXPECT_EQ(s.arpMultiplier, 1.0);
  EXPECT_EQ(s.arpLimit, 20032);
  EXPECT_EQ(s.repeatLimit, 0);
  for (const float level : s.noiseBuffer) {
    EXPECT_GE(level, -1.0f);
    EXPECT_LE(level, 1.0f);
  }
}

// One field changed from the defaults, and what setup makes of it.
struct SetupCase {
  const char* what;
  std::function<void(SoundParams&)> change;
  std::function<double(const VoiceState&)> read;
  double expected;
};

void PrintTo(const SetupCase& c, std::ostream* os) {
  *os << c.what;
}

class VoiceSetupCases : public testing::TestWithParam<SetupCase> {};

TEST_P(VoiceSetupCases, GivesTheExactValue) {
  SoundParams params = defaults();
  GetParam().change(params);
  EXPECT_EQ(GetParam().read(setUp(params)), GetParam().expected);
}

#define FIELD(f) [](const VoiceState& s) { return double(s.f); }
#define SET(f, v) [](SoundParams& p) { p.f = v; }

INSTANTIATE_TEST_SUITE_P(
    Formulas, VoiceSetupCases,
    testing::Values(
        // Truncation acts on the stored float, not on the decimal it stands for.
        SetupCase{"sustain 0.01", SET(sustain, 0.01f), FIELD(stageLength[1]), 9},
        SetupCase{"attack 0.29", SET(attack, 0.29f), FIELD(stageLength[0]), 8409},
        SetupCase{"attack 0.5", SET(attack, 0.5f), FIELD(stageLength[0]), 25000},
        SetupCase{"arpSpeed 0.99", SET(arpSpeed, 0.99f), FIELD(arpLimit), 33},
        SetupCase{"arpSpeed 1", SET(arpSpeed, 1.0f), FIELD(arpLimit), 0},
        SetupCase{"arpSpeed -1", SET(arpSpeed, -1.0f), FIELD(arpLimit), 80032},
        SetupCase{"repeatSpeed 1", SET(repeatSpeed, 1.0f), FIELD(repeatLimit), 32},
        SetupCase{"repeatSpeed 0.5", SET(repeatSpeed, 0.5f), FIELD(repeatLimit), 5032},
        // The repeat interval squares (1 - speed) in double; rounding that square to a float
        // first would give one sample more or less for these.
        SetupCase{"repeatSpeed -0.99", SET(repeatSpeed, -0.99f), FIELD(repeatLimit), 79234},
        SetupCase{"repeatSpeed -0.95", SET(repeatSpeed, -0.95f), FIELD(repeatLimit), 76081},
        SetupCase{"repeatSpeed -0.69", SET(repeatSpeed, -0.69f), FIELD(repeatLimit), 57153},
        SetupCase{"repeatSpeed -0.56", SET(repeatSpeed, -0.56f), FIELD(repeatLimit), 48704},
        SetupCase{"arpAmount -1", SET(arpAmount, -1.0f), FIELD(arpMultiplier), 11.0},
        SetupCase{"arpAmount 0.5", SET(arpAmount, 0.5f), FIELD(arpMultiplier), 0.775},
        SetupCase{"phaseOffset -0.5", SET(phaseOffset, -0.5f), FIELD(phaserShift), -255.0},
        SetupCase{"phaseOffset 1", SET(phaseOffset, 1.0f), FIELD(phaserShift), 1020.0},
        SetupCase{"phaseRamp -0.3", SET(phaseRamp, -0.3f), FIELD(phaserShiftSlide),
                  -double(float(std::pow(double(0.3f), 2)))},
        SetupCase{"ramp 1", SET(ramp, 1.0f), FIELD(slide), 0.99},
        SetupCase{"ramp -1", SET(ramp, -1.0f), FIELD(slide), 1.01},
        SetupCase{"ramp -0.5", SET(ramp, -0.5f), FIELD(slide), 1.00125},
        SetupCase{"dRamp 0.5", SET(dRamp, 0.5f), FIELD(deltaSlide), -0.125 * 0.000001},
        // The cube is rounded to a float before it is scaled.
        SetupCase{"lpfFreq 0.3", SET(lpfFreq, 0.3f), FIELD(lpCutoff),
                  double(float(double(float(std::pow(double(0.3f), 3))) * double(0.1f)))},
        SetupCase{"hpfFreq 0.5", SET(hpfFreq, 0.5f), FIELD(hpCutoff),
                  double(float(0.25 * double(0.1f)))},
        SetupCase{"squareDuty 1", SET(squareDuty, 1.0f), FIELD(duty), 0.0},
        SetupCase{"vibratoStrength 0.5", SET(vibratoStrength, 0.5f), FIELD(vibratoDepth), 0.25}),
    [](const testing::TestParamInfo<SetupCase>& info) {
      std::string name;
      for (const char* c = info.param.what; *c; ++c) name += std::isalnum(uint8_t(*c)) ? *c : '_';
      return name;
    });

#undef FIELD
#undef SET

TEST(VoiceSetup, DampingIsCappedAt0Point8) {
  SoundParams params = defaults();
  // No cutoff in range reaches the cap (0.55 at most); a decoded lpfFreq of 1.2 does.
  params.lpfFreq = 1.2f;
  EXPECT_EQ(setUp(params).lpDamping, 0.8f);
}

TEST(VoiceSetup, VibratoDelayChangesNothing) {
  SoundParams params = defaults();
  params.vibratoStrength = 0.4f;
  params.vibratoSpeed = 0.3f;
  SoundParams delayed = params;
  delayed.vibratoDelay = 0.77f;
  EXPECT_EQ(samplesOf(params), samplesOf(delayed));
}

TEST(VoiceSetup, FullSetupDrawsThirtyTwoValuesAndRestartNone) {
  const SoundParams params = defaults();
  PcgRandom random(3);
  Voice voice(params, random);
  voice.setupVoice(false);
  EXPECT_EQ(random.drawCount(), 32u);
  voice.setupVoice(true);
  EXPECT_EQ(random.drawCount(), 32u);
}

TEST(VoiceSetup, RestartResetsOnlyThePitchGroup) {
  SoundParams params = defaults();
  params.ramp = 0.3f;
  params.dutySweep = 0.4f;
  params.lpfFreq = 0.5f;
  params.lpfRamp = 0.2f;
  params.phaseOffset = 0.2f;
  params.phaseRamp = 0.1f;
  params.arpSpeed = 0.8f;
  params.arpAmount = 0.4f;
  PcgRandom random(5);
  Voice voice(params, random);
  voice.start();
  const VoiceState start = voice.state();
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(voice.generateSample());
  const VoiceState before = voice.state();
  voice.setupVoice(true);
  const VoiceState& after = voice.state();

  EXPECT_EQ(after.phase, before.phase);
  EXPECT_EQ(after.envStage, before.envStage);
  EXPECT_EQ(after.envTime, before.envTime);
  EXPECT_EQ(after.lpOutput, before.lpOutput);
  EXPECT_EQ(after.lpCutoff, before.lpCutoff);
  EXPECT_EQ(after.hpOutput, before.hpOutput);
  EXPECT_EQ(after.phaserShift, before.phaserShift);
  EXPECT_EQ(after.phaserBuffer, before.phaserBuffer);
  EXPECT_EQ(after.noiseBuffer, before.noiseBuffer);
  EXPECT_EQ(after.repeatTime, before.repeatTime);
  EXPECT_EQ(after.playing, 1);

  EXPECT_EQ(after.arpTime, 0);
  EXPECT_EQ(after.period, start.period);
  EXPECT_EQ(after.slide, start.slide);
  EXPECT_EQ(after.duty, start.duty);
  EXPECT_EQ(after.arpLimit, start.arpLimit);
  EXPECT_NE(before.period, start.period);
  EXPECT_EQ(before.arpLimit, 0);  // fired before the restart re-armed it
}

// Sound lengths, each from the defaults with a few fields changed.
struct LengthCase {
  const char* what;
  std::function<void(SoundParams&)> change;
  std::size_t samples;
};

void PrintTo(const LengthCase& c, std::ostream* os) {
  *os << c.what;
}

class SoundLength : public testing::TestWithParam<LengthCase> {};

TEST_P(SoundLength, EndsOnTheRightSample) {
  SoundParams params = defaults();
  GetParam().change(params);
  EXPECT_EQ(samplesOf(params).size(), GetParam().samples);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoundLength,
    testing::Values(
        LengthCase{"defaults", [](SoundParams&) {}, 25002},
        LengthCase{"attack", [](SoundParams& p) { p.attack = 0.5f; }, 50002},
        LengthCase{"limitAboveBase", [](SoundParams& p) { p.freqLimit = 0.5f; }, 0},
        LengthCase{"slideHitsLimit",
                   [](SoundParams& p) {
                     p.ramp = -1.0f;
                     p.freqLimit = 0.2f;
                   },
                   80},
        LengthCase{"slideHeldWithoutLimit", [](SoundParams& p) { p.ramp = -1.0f; }, 25002},
        LengthCase{"arpeggioPassesLimit",
                   [](SoundParams& p) {
                     p.arpAmount = -1.0f;
                     p.arpSpeed = 0.5f;
                     p.freqLimit = 0.1f;
                   },
                   5031},
        LengthCase{"superSample4", [](SoundParams& p) { p.superSample = 4; }, 25002},
        LengthCase{"superSample16", [](SoundParams& p) { p.superSample = 16; }, 25002},
        LengthCase{"repeatKeepsEnvelope", [](SoundParams& p) { p.repeatSpeed = 1.0f; }, 25002},
        LengthCase{"zeroSustainAndDecay",
                   [](SoundParams& p) {
                     p.sustain = 0;
                     p.decay = 0;
                   },
                   2},
        LengthCase{"longestInRange",
                   [](SoundParams& p) {
                     p.attack = -1.0f;
                     p.sustain = 1.0f;
                     p.decay = 1.0f;
                   },
                   300002}),
    [](const testing::TestParamInfo<LengthCase>& info) { return info.param.what; });

TEST(SampleGenerator, DefaultSoundStartsNearOneAndEndsAtZero) {
  const std::vector<float> samples = samplesOf(defaults());
  ASSERT_EQ(samples.size(), 25002u);
  EXPECT_EQ(samples.front(), 0.999949992f);
  EXPECT_EQ(samples.back(), 0.0f);
}

TEST(SampleGenerator, ZeroLengthStagesPlayTheLevelTheyWouldStartAt) {
  SoundParams params = defaults();
  params.sustain = 0;
  params.decay = 0;
  params.punch = 0.5f;
  PcgRandom random(1);
  Voice voice(params, random);
  voice.start();
  ASSERT_TRUE(voice.generateSample());
  EXPECT_EQ(voice.state().envStage, 1);
  EXPECT_EQ(voice.state().envVolume, 2.0f);
  const std::optional<float> decay = voice.generateSample();
  ASSERT_TRUE(decay);
  EXPECT_EQ(voice.state().envStage, 2);
  EXPECT_EQ(voice.state().envVolume, 1.0f);
  EXPECT_FALSE(std::isnan(*decay));
  EXPECT_FALSE(voice.generateSample());
  EXPECT_EQ(voice.state().playing, 0);
}

TEST(SampleGenerator, PeriodNeverDropsBelowEight) {
  SoundParams params = defaults();
  params.baseFreq = 1.0f;
  params.ramp = 1.0f;
  params.arpAmount = 1.0f;
  params.arpSpeed = 0.9f;
  PcgRandom random(1);
  Voice voice(params, random);
  voice.start();
  int atFloor = 0;
  while (voice.generateSample()) {
    ASSERT_GE(voice.state().intPeriod, 8);
    atFloor += voice.state().intPeriod == 8;
  }
  EXPECT_GT(atFloor, 20000);
}

TEST(SampleGenerator, UnknownWaveTypeIsSilentForTheEnvelopesLength) {
  SoundParams params = defaults();
  params.waveType = -1;
  const std::vector<float> samples = samplesOf(params);
  EXPECT_EQ(samples.size(), 25002u);
  for (const float s : samples) ASSERT_EQ(s, 0.0f);
}

TEST(SampleGenerator, FullDutyGivesTheLowLevelEverywhere) {
  SoundParams params = defaults();
  params.squareDuty = 1.0f;
  // The mirror image of the default sound's constant +0.5.
  const std::vector<float> samples = samplesOf(params);
  EXPECT_EQ(samples.front(), -0.999949992f);
}

TEST(SampleGenerator, HigherSuperSampleRaisesThePitch) {
  auto crossings = [](const std::vector<float>& samples) {
    int count = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
      if ((samples[i - 1] < 0) != (samples[i] < 0)) ++count;
    return count;
  };
  SoundParams params = defaults();
  params.waveType = 1;
  params.superSample = 4;
  const int low = crossings(samplesOf(params));
  params.superSample = 16;
  const int high = crossings(samplesOf(params));
  // 17 / 5 sub-steps a sample: the saw wraps 3.4 times as often.
  EXPECT_NEAR(double(high) / low, 17.0 / 5.0, 0.1);
}

TEST(SampleGenerator, ArpeggioFiresOnTheLastSampleOfEachRepeatButTheFirst) {
  SoundParams params = defaults();
  params.repeatSpeed = 0.99f;
  params.arpSpeed = 0.99f;
  params.arpAmount = 0.5f;
  PcgRandom random(1);
  Voice voice(params, random);
  voice.start();
  std::vector<int> fired;
  for (int sample = 1; sample <= 140; ++sample) {
    const int32_t armed = voice.state().arpLimit;
    ASSERT_TRUE(voice.generateSample());
    if (armed != 0 && voice.state().arpLimit == 0) fired.push_back(sample);
  }
  EXPECT_EQ(fired, (std::vector<int>{65, 98, 131}));
}

TEST(SampleGenerator, NoiseDrawsThirtyTwoLevelsPerCycle) {
  SoundParams params = defaults();
  params.waveType = 3;
  params.superSample = 8;
  PcgRandom random(9);
  Voice voice(params, random);
  voice.start();
  const uint64_t afterSetup = random.drawCount();
  const int samples = 2000;
  for (int i = 0; i < samples; ++i) ASSERT_TRUE(voice.generateSample());
  // A steady period of intPeriod sub-steps wraps once per intPeriod sub-steps.
  const int32_t period = voice.state().intPeriod;
  EXPECT_EQ(random.drawCount() - afterSetup, uint64_t(32 * (samples * 9 / period)));
}

TEST(SampleGenerator, OutOfDomainRecordsStayDefined) {
  // Bit patterns a decoded code can carry: NaN, infinities, huge values, odd superSample.
  const uint32_t patterns[] = {0x7FC00000u, 0xFFFFFFFFu, 0x7F800000u, 0xFF800000u, 0x7149F2CAu};
  for (const uint32_t bits : patterns) {
    for (const int8_t superSample : {int8_t(-128), int8_t(-1), int8_t(0), int8_t(127)}) {
      SoundParams params;
      for (const FloatField& f : kFloatFields) params.*f.member = std::bit_cast<float>(bits);
      params.attack = 0.1f;  // keep the sound short
      params.sustain = 0.1f;
      params.decay = 0.1f;
      params.superSample = superSample;
      params.waveType = 3;
      EXPECT_LE(samplesOf(params).size(), kMaxGeneratedSamples);
    }
  }
}

#if CHIRPEL_FUSED_VOICE
// The four-wide sine decides almost every float itself; whatever it decides must be the library's.
TEST(SampleGenerator, WideSineMatchesTheLibraryOnEveryCycleFraction) {
  if (!fusedSubStepsAvailable()) GTEST_SKIP() << "no FMA and AVX2 here";
  for (const int period : {8, 9, 31, 1098, 4097, 99991}) {
    std::vector<double> angles;
    for (int phase = 0; phase < period; ++phase)
      angles.push_back(double(float(double(phase) / period)) * 2.0 * double(3.1415927f));
    std::vector<float> wide(angles.size());
    sinesAsFloats(angles.data(), wide.data(), int(angles.size()));
    for (std::size_t k = 0; k < angles.size(); ++k)
      ASSERT_EQ(std::bit_cast<uint32_t>(wide[k]),
                std::bit_cast<uint32_t>(float(std::sin(angles[k]))))
          << "period " << period << " phase " << k;
  }
}
#endif

// Sets a voice and the transcription going, as a full start does.
void startBoth(Voice& voice, reference::ReferenceVoice& plain) {
  voice.state().playing = plain.state().playing = 1;
  voice.setupVoice(false);
  plain.setupVoice(false);
}

// A record with the wave type drawn from 0..waveTypes, every float field from -1..1 in hundredths,
// and attack, sustain and decay up to the given hundredths.
SoundParams randomRecord(PcgRandom& pick, uint32_t waveTypes,
                         const std::array<uint32_t, 3>& stages) {
  SoundParams params;
  params.waveType = int32_t(pick.random(waveTypes));
  for (const FloatField& f : kFloatFields)
    params.*f.member = float(int(pick.random(200)) - 100) / 100.0f;
  params.attack = float(pick.random(stages[0])) / 100.0f;
  params.sustain = float(pick.random(stages[1])) / 100.0f;
  params.decay = float(pick.random(stages[2])) / 100.0f;
  return params;
}

// The production voice is tuned for speed; it must agree bit for bit with the plain transcription
// on every kind of sound.
TEST(SampleGenerator, MatchesThePlainTranscriptionBitForBit) {
  PcgRandom pick(2024);
  for (int round = 0; round < 120; ++round) {
    SoundParams params = randomRecord(pick, 3, {30, 30, 40});
    params.superSample = int8_t(4 + pick.random(12));
    if (round % 4 == 0) params.lpfFreq = 1.0f;
    if (round % 5 == 0) params.vibratoStrength = 0;

    PcgRandom fastRandom(round);
    PcgRandom plainRandom(round);
    Voice fast(params, fastRandom);
    reference::ReferenceVoice plain(params, plainRandom);
    startBoth(fast, plain);
    for (int n = 0;; ++n) {
      const std::optional<float> a = fast.generateSample();
      const std::optional<float> b = plain.generateSample();
      ASSERT_EQ(a.has_value(), b.has_value()) << "round " << round << " sample " << n;
      if (!a) break;
      ASSERT_EQ(std::bit_cast<uint32_t>(*a), std::bit_cast<uint32_t>(*b))
          << "round " << round << " sample " << n;
    }
    EXPECT_EQ(fastRandom.drawCount(), plainRandom.drawCount());
  }
}

bool sameFloat(float a, float b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

// The filter state a sample leaves behind, field by field; empty when the two agree.
std::string stateDifference(const VoiceState& a, const VoiceState& b) {
  std::string d;
  auto floatField = [&](const char* name, float x, float y) {
    if (!sameFloat(x, y))
      d += std::string(name) + " " + std::to_string(x) + " vs " + std::to_string(y) + "; ";
  };
  auto intField = [&](const char* name, int32_t x, int32_t y) {
    if (x != y)
      d += std::string(name) + " " + std::to_string(x) + " vs " + std::to_string(y) + "; ";
  };
  intField("phase", a.phase, b.phase);
  intField("phaserPos", a.phaserPos, b.phaserPos);
  floatField("lpOutput", a.lpOutput, b.lpOutput);
  floatField("lpDelta", a.lpDelta, b.lpDelta);
  floatField("lpCutoff", a.lpCutoff, b.lpCutoff);
  floatField("hpOutput", a.hpOutput, b.hpOutput);
  for (std::size_t i = 0; i < a.phaserBuffer.size(); ++i)
    if (!sameFloat(a.phaserBuffer[i], b.phaserBuffer[i])) {
      d += "phaserBuffer[" + std::to_string(i) + "]; ";
      break;
    }
  for (std::size_t i = 0; i < a.noiseBuffer.size(); ++i)
    if (!sameFloat(a.noiseBuffer[i], b.noiseBuffer[i])) {
      d += "noiseBuffer[" + std::to_string(i) + "]; ";
      break;
    }
  return d;
}

// Without the low-pass nothing in a sample reads the cutoff, but it still slides and is clamped,
// and the next sample may use it: the record can change under a playing voice (here the low-pass is
// switched off mid-sound, the cutoff then poked to values outside 0..0.1 and to NaN), and the
// state must stay the transcription's.
TEST(SampleGenerator, FilterStateMatchesThePlainTranscriptionAfterEverySample) {
  const float pokes[] = {0.3f, -0.2f, -0.0f, 0.05f, std::numeric_limits<float>::quiet_NaN(), 0.1f};
  for (const float lpfRamp : {0.0f, 0.3f, -0.4f}) {
    for (int wave = 0; wave < 4; ++wave) {
      SoundParams params = defaults();
      params.waveType = wave;
      params.superSample = 9;
      params.lpfFreq = 0.4f;
      params.lpfRamp = -0.5f;
      params.hpfFreq = 0.1f;
      params.phaseOffset = 0.2f;
      PcgRandom fastRandom(11);
      PcgRandom plainRandom(11);
      Voice fast(params, fastRandom);
      reference::ReferenceVoice plain(params, plainRandom);
      startBoth(fast, plain);
      for (int n = 0; n < 3000; ++n) {
        if (n == 500) {
          params.lpfFreq = 1.0f;  // both voices read the same record
          params.lpfRamp = lpfRamp;
          // The slide is set up with the voice; set it as a full setup would have.
          fast.state().lpCutoffSlide = plain.state().lpCutoffSlide =
              float(1.0 + double(lpfRamp) * double(0.0001f));
        }
        if (n >= 1000 && n % 300 == 0)
          fast.state().lpCutoff = plain.state().lpCutoff = pokes[(n / 300) % std::size(pokes)];
        const std::optional<float> a = fast.generateSample();
        const std::optional<float> b = plain.generateSample();
        ASSERT_EQ(a.has_value(), b.has_value());
        if (!a) break;
        ASSERT_TRUE(sameFloat(*a, *b)) << "ramp " << lpfRamp << " wave " << wave << " sample " << n;
        ASSERT_EQ(stateDifference(fast.state(), plain.state()), "")
            << "ramp " << lpfRamp << " wave " << wave << " sample " << n;
      }
    }
  }
}

// Blocks work out each next sample's controls and oscillator before this one's filters. They must
// give what the transcription gives one sample at a time, leave its state where each block ends,
// and stop where the sound does, also inside a block.
TEST(SampleGenerator, BlocksMatchThePlainTranscription) {
  PcgRandom pick(99);
  for (int round = 0; round < 40; ++round) {
    SoundParams params = randomRecord(pick, 4, {10, 10, 20});
    params.superSample = int8_t(pick.random(20));
    if (round % 3 == 0) params.lpfFreq = 1.0f;

    PcgRandom blockRandom(round);
    PcgRandom plainRandom(round);
    Voice blocks(params, blockRandom);
    reference::ReferenceVoice plain(params, plainRandom);
    startBoth(blocks, plain);
    const std::size_t sizes[] = {1, 5, 256, 0, 3};
    float out[256];
    for (int block = 0;; ++block) {
      const std::size_t wanted = sizes[block % std::size(sizes)];
      const std::size_t made = blocks.renderBlock(out, wanted);
      ASSERT_LE(made, wanted);
      for (std::size_t k = 0; k < made; ++k) {
        const std::optional<float> b = plain.generateSample();
        ASSERT_TRUE(b.has_value()) << "round " << round << " block " << block;
        ASSERT_TRUE(sameFloat(out[k], *b)) << "round " << round << " block " << block;
      }
      ASSERT_EQ(stateDifference(blocks.state(), plain.state()), "") << "round " << round;
      if (made < wanted) {
        EXPECT_FALSE(plain.generateSample().has_value()) << "round " << round;
        EXPECT_EQ(blocks.state().playing, 0);
        break;
      }
    }
    EXPECT_EQ(blockRandom.drawCount(), plainRandom.drawCount());
  }
}

#if CHIRPEL_FUSED_VOICE
// The sub-steps of the build for FMA against the plain build, on states no sound need reach:
// any number of sub-steps (none, or fewer than none), phaser delays up to the buffer's length,
// filter values far out of range, NaN. Each state runs several samples in a row, so that what one
// leaves the next reads.
TEST(SampleGenerator, FusedSubStepsMatchThePlainBuildOnArbitraryStates) {
  if (!fusedSubStepsAvailable()) GTEST_SKIP() << "no FMA and AVX2 here";
  PcgRandom pick(77);
  auto uniform = [&](double low, double high) {
    return float(low + (high - low) * double(pick.random(1000000)) / 1000000.0);
  };
  auto sometimesOdd = [&](float usual) {
    switch (pick.random(40)) {
      case 0:
        return std::numeric_limits<float>::quiet_NaN();
      case 1:
        return -0.0f;
      case 2:
        return 0.0f;
      case 3:
        return uniform(-1e6, 1e6);
      default:
        return usual;
    }
  };
  for (int round = 0; round < 3000; ++round) {
    VoiceState state;
    const int32_t wave = round % 6 == 5 ? 7 : int32_t(round % 5) - (round % 5 == 4 ? 5 : 0);
    const bool lowPass = pick.random(1) != 0;
    const int subSteps = int(pick.random(130)) - 2;  // a record's superSample may be negative
    state.intPeriod = int32_t(8 + pick.random(round % 3 == 0 ? 40 : 5000));
    state.phase = int32_t(pick.random(uint32_t(2 * state.intPeriod)));
    state.duty = uniform(0, 0.5);
    state.envVolume = sometimesOdd(uniform(0, 3));
    state.lpOutput = sometimesOdd(uniform(-2, 2));
    state.lpDelta = sometimesOdd(uniform(-0.5, 0.5));
    state.lpCutoff = sometimesOdd(uniform(-0.05, 0.2));
    state.lpCutoffSlide = pick.random(2) == 0 ? 1.0f : sometimesOdd(uniform(0.999, 1.001));
    state.lpDamping = uniform(0, 0.8);
    state.hpOutput = sometimesOdd(uniform(-2, 2));
    state.hpCutoff = uniform(0.00001, 0.1);
    state.phaserDelay = int32_t(pick.random(3) == 0 ? 1023 - pick.random(140) : pick.random(1023));
    state.phaserPos = int32_t(pick.random(1023));
    for (float& x : state.phaserBuffer) x = uniform(-2, 2);
    for (float& x : state.noiseBuffer) x = uniform(-1, 1);
    VoiceState plainState = state;
    PcgRandom fastRandom{uint32_t(round)};
    PcgRandom plainRandom{uint32_t(round)};
    for (int sample = 0; sample < 4; ++sample) {
      const float a = runFusedSubSteps(wave, lowPass, state, subSteps, fastRandom);
      const float b = runPlainSubSteps(wave, lowPass, plainState, subSteps, plainRandom);
      ASSERT_TRUE(sameFloat(a, b)) << "round " << round << " sample " << sample;
      ASSERT_EQ(stateDifference(state, plainState), "")
          << "round " << round << " sample " << sample;
    }
    EXPECT_EQ(fastRandom.drawCount(), plainRandom.drawCount());
  }
}

// Without the low-pass the plain sub-steps run the high-pass in shorter forms (a product by
// 1 - cutoff, and a float sum where the input holds its level); they must give the formulas' bits
// also where those forms do not hold: a cutoff whose 1 - cutoff is inexact or out of 0..1, zeros of
// either sign as levels and outputs, huge and non-finite values.
TEST(SampleGenerator, PlainHighPassShortFormsGiveTheFormulasBits) {
  PcgRandom pick(91);
  auto uniform = [&](double low, double high) {
    return float(low + (high - low) * double(pick.random(1000000)) / 1000000.0);
  };
  const float kOdd[] = {
      -0.0f, 0.0f,  std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
      3e38f, -1e31f};
  auto sometimesOdd = [&](float usual) {
    const uint32_t at = pick.random(12);
    return at < std::size(kOdd) ? kOdd[at] : usual;
  };
  // Cutoffs: usual ones, ones whose 1 - cutoff is not a double (below 2^-53 of 1), and ones out of
  // 0..1.
  const float kCutoffs[] = {0.00001f, 0.1f, 0.0f, 1.0f, 0x1.8p-60f, 1e-30f, -0.25f, 1.5f};
  auto check = [](VoiceState state, int32_t wave, int subSteps, int round) {
    PcgRandom random{uint32_t(round)};
    SampleInput in = inputOf(state, subSteps);
    runPlainOscillator(wave, state, random, in);
    VoiceState formulaState = state;
    const float a = runPlainFilters(wave, false, state, in);
    const float b =
        averageOf(runFilters<false, false>(formulaState, in, 0, subSteps, 0.0f), subSteps);
    ASSERT_TRUE(sameFloat(a, b)) << "round " << round << ": " << a << " vs " << b;
    ASSERT_EQ(stateDifference(state, formulaState), "") << "round " << round;
  };
  // Noise levels of -0 after +0, into a high-pass at -0.
  {
    VoiceState state;
    state.intPeriod = 1000;
    state.envVolume = 1.0f;
    state.lpCutoffSlide = 1.0f;
    state.hpOutput = -0.0f;
    state.hpCutoff = 0.05f;
    state.noiseBuffer.fill(-0.0f);
    ASSERT_NO_FATAL_FAILURE(check(state, 3, 8, -1));
  }
  for (int round = 0; round < 4000; ++round) {
    VoiceState state;
    const int32_t wave = int32_t(round % 4);
    const int subSteps = int(pick.random(40));
    state.intPeriod = int32_t(8 + pick.random(round % 3 == 0 ? 40 : 5000));
    state.phase = int32_t(pick.random(uint32_t(state.intPeriod)));
    state.duty = uniform(0, 0.5);
    state.envVolume = uniform(0, 3);
    state.lpOutput = sometimesOdd(uniform(-1, 1));
    state.lpCutoffSlide = 1.0f;
    state.hpOutput = sometimesOdd(uniform(-2, 2));
    state.hpCutoff =
        round % 3 == 0 ? kCutoffs[pick.random(std::size(kCutoffs) - 1)] : uniform(0.00001, 0.1);
    state.phaserDelay = int32_t(pick.random(1023));
    state.phaserPos = int32_t(pick.random(1023));
    for (float& x : state.phaserBuffer) x = uniform(-2, 2);
    // Noise levels of either zero, so that a held level may follow one of the other sign.
    for (float& x : state.noiseBuffer)
      x = pick.random(1) ? (pick.random(1) ? -0.0f : 0.0f) : uniform(-1, 1);
    ASSERT_NO_FATAL_FAILURE(check(state, wave, subSteps, round));
  }
}

// Without the low-pass the accumulator is an FMA, which rounds once where the double form rounds
// twice. Here the second sub-step's double sum, 1 + 2^-24 + 2^-70, rounds onto the float midpoint
// 1 + 2^-24 and from there to the even 1; the FMA gives 1 + 2^-23. The high-pass passes nothing
// (it starts at 0 and the square does not move), so the phaser's older entries are the values.
TEST(SampleGenerator, AccumulatorTakesTheDoubleFormWhereItRoundsOntoAMidpoint) {
  if (!fusedSubStepsAvailable()) GTEST_SKIP() << "no FMA and AVX2 here";
  const float first = 0x1.002002p+0f;
  const float second = 0x1.002002p-24f;
  const float env = 0x1.ffc004p-1f;
  ASSERT_EQ(float(double(first) * double(env)), 1.0f);
  ASSERT_EQ(float(1.0 + double(second) * double(env)), 1.0f);
  ASSERT_EQ(std::fmaf(second, env, 1.0f), 1.0f + 0x1p-23f);  // so the case is a real one

  VoiceState state;
  state.intPeriod = 1000;
  state.phase = 0;
  state.duty = 0.5f;
  state.envVolume = env;
  state.lpOutput = 0.5f;  // the square's level at the start of the cycle
  state.lpCutoff = 0.1f;
  state.lpCutoffSlide = 1.0f;
  state.hpCutoff = 0.001f;
  state.phaserDelay = 100;
  state.phaserPos = 200;
  state.phaserBuffer[100] = first;
  state.phaserBuffer[101] = second;
  PcgRandom random(1);
  EXPECT_EQ(runFusedSubSteps(0, false, state, 2, random), 0.5f);
  EXPECT_EQ(state.hpOutput, 0.0f);
}
#endif  // CHIRPEL_FUSED_VOICE

}  // namespace
}  // namespace chirpel

// The fused sub-steps run exactly where the processor has FMA and AVX2, as the kernel reports
// them; on such a machine a wrong answer would leave the speed behind, on others it would crash.
TEST(SampleGenerator, FusedSubStepsRunWhereTheProcessorHasFmaAndAvx2) {
#if CHIRPEL_FUSED_VOICE
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
  }
  if (line.empty()) GTEST_SKIP() << "no /proc/cpuinfo flags";
  std::istringstream words(line);
  std::set<std::string> flags{std::istream_iterator<std::string>(words), {}};
  EXPECT_EQ(chirpel::fusedSubStepsAvailable(), flags.count("fma") == 1 && flags.count("avx2") == 1);
#else
  EXPECT_FALSE(chirpel::fusedSubStepsAvailable());
#endif
}
