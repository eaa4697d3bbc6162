// The render of arbitrary 98-byte records: every out-of-domain value a decoded code can carry
// (NaN, infinities, huge floats, any superSample and waveType). The render must stay within the
// store and image capacities, give a well-formed image that the sound output accepts, and agree
// with the plain transcription of the voice over the start of the sound, sample and filter state
// alike. The record's raw values are also taken as a filter state of their own, where the sub-steps
// built for FMA must agree with the plain build.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "FuzzCheck.h"
#include "synth/ReferenceVoice.h"
#include "synth/Render.h"
#include "synth/SubSteps.h"
#include "synth/Voice.h"
#include "synth/WavImage.h"

namespace {

using namespace chirpel;

// How many samples are compared with the transcription: enough to pass repeats, arpeggio and
// filter sweeps, short enough that the render itself dominates the run.
constexpr int kComparedSamples = 4096;

using fuzz::require;

uint32_t u32At(const WavImage& image, std::size_t offset) {
  return uint32_t(image[offset]) | uint32_t(image[offset + 1]) << 8 |
         uint32_t(image[offset + 2]) << 16 | uint32_t(image[offset + 3]) << 24;
}

bool sameSample(float a, float b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

// What a sample leaves for the next: the cursor, the filters, the phaser, the noise levels.
bool sameFilterState(const VoiceState& a, const VoiceState& b) {
  if (a.phase != b.phase || a.phaserPos != b.phaserPos) return false;
  if (!sameSample(a.lpOutput, b.lpOutput) || !sameSample(a.lpDelta, b.lpDelta) ||
      !sameSample(a.lpCutoff, b.lpCutoff) || !sameSample(a.hpOutput, b.hpOutput))
    return false;
  for (std::size_t i = 0; i < a.phaserBuffer.size(); ++i)
    if (!sameSample(a.phaserBuffer[i], b.phaserBuffer[i])) return false;
  for (std::size_t i = 0; i < a.noiseBuffer.size(); ++i)
    if (!sameSample(a.noiseBuffer[i], b.noiseBuffer[i])) return false;
  return true;
}

// Sets a voice and the transcription going, as a full start does.
void startBoth(Voice& voice, reference::ReferenceVoice& plain) {
  voice.state().playing = plain.state().playing = 1;
  voice.setupVoice(false);
  plain.setupVoice(false);
}

// The record's fields as raw filter values (NaN, infinities, huge, tiny), run through the fused
// sub-steps and the plain ones: states that no sound reaches, with every phaser delay and up to
// 128 sub-steps.
void compareFusedWithPlain(const SoundParams& p) {
  if (!fusedSubStepsAvailable()) return;
  VoiceState state;
  state.intPeriod = 8 + int32_t(std::bit_cast<uint32_t>(p.baseFreq) % 4096);
  state.phase = int32_t(std::bit_cast<uint32_t>(p.freqLimit) % uint32_t(2 * state.intPeriod));
  state.duty = p.squareDuty;
  state.envVolume = p.sustain;
  state.lpOutput = p.ramp;
  state.lpDelta = p.dRamp;
  state.lpCutoff = p.lpfFreq;
  // A slide of exactly 1 takes a path of its own.
  state.lpCutoffSlide = p.padByte & 1 ? 1.0f : p.lpfRamp;
  state.lpDamping = p.lpfResonance;
  state.hpOutput = p.punch;
  state.hpCutoff = p.hpfFreq;
  state.phaserDelay = int32_t(std::bit_cast<uint32_t>(p.phaseOffset) % 1024);
  state.phaserPos = int32_t(std::bit_cast<uint32_t>(p.phaseRamp) % 1024);
  for (std::size_t i = 0; i < state.phaserBuffer.size(); ++i)
    state.phaserBuffer[i] = i % 2 ? p.vibratoStrength : p.arpAmount;
  const int subSteps = int(uint8_t(p.superSample) % 129);
  const bool lowPass = p.padByte & 2;
  VoiceState plainState = state;
  PcgRandom fastRandom(3);
  PcgRandom plainRandom(3);
  fillNoise(state.noiseBuffer, fastRandom);
  fillNoise(plainState.noiseBuffer, plainRandom);
  for (int sample = 0; sample < 4; ++sample) {
    const float a = runFusedSubSteps(p.waveType, lowPass, state, subSteps, fastRandom);
    const float b = runPlainSubSteps(p.waveType, lowPass, plainState, subSteps, plainRandom);
    require(sameSample(a, b), "the fused sub-steps match the plain ones");
    require(sameFilterState(state, plainState), "the fused sub-steps leave the plain state");
  }
  require(fastRandom.drawCount() == plainRandom.drawCount(), "the fused sub-steps draw as often");
}

void compareWithTranscription(const SoundParams& params) {
  PcgRandom fastRandom(7);
  PcgRandom plainRandom(7);
  Voice fast(params, fastRandom);
  reference::ReferenceVoice plain(params, plainRandom);
  startBoth(fast, plain);
  for (int n = 0; n < kComparedSamples; ++n) {
    const std::optional<float> a = fast.generateSample();
    const std::optional<float> b = plain.generateSample();
    require(a.has_value() == b.has_value(), "the voice ends where the transcription ends");
    if (!a) break;
    require(sameSample(*a, *b), "the voice matches the transcription bit for bit");
    require(sameFilterState(fast.state(), plain.state()),
            "the voice leaves the transcription's filter state");
  }
  require(fastRandom.drawCount() == plainRandom.drawCount(), "the voice draws as often");
}

// The voice in blocks, which work out each next sample's controls before this one's filters,
// against the transcription sample by sample; the state is compared where each block ends.
void compareBlocksWithTranscription(const SoundParams& params, uint8_t blockSeed) {
  PcgRandom blockRandom(7);
  PcgRandom plainRandom(7);
  Voice blocks(params, blockRandom);
  reference::ReferenceVoice plain(params, plainRandom);
  startBoth(blocks, plain);
  const std::size_t sizes[] = {1, 2, 7, 64, std::size_t(1 + blockSeed % 97)};
  float out[97];
  for (int n = 0, round = 0; n < kComparedSamples; ++round) {
    const std::size_t wanted = sizes[round % std::size(sizes)];
    const std::size_t made = blocks.renderBlock(out, wanted);
    require(made <= wanted, "a block holds at most what was asked");
    for (std::size_t k = 0; k < made; ++k) {
      const std::optional<float> b = plain.generateSample();
      require(b.has_value(), "a block ends no later than the transcription");
      require(sameSample(out[k], *b), "blocks match the transcription bit for bit");
    }
    n += int(made);
    require(sameFilterState(blocks.state(), plain.state()),
            "a block leaves the transcription's filter state");
    if (made < wanted) {
      require(!plain.generateSample().has_value(), "a short block is where the sound ends");
      break;
    }
  }
  require(blockRandom.drawCount() == plainRandom.drawCount(), "blocks draw as often");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ParamsImage bytes{};
  std::memcpy(bytes.data(), data, size < bytes.size() ? size : bytes.size());
  const SoundParams params = fromImage(bytes);

  PcgRandom random(1);
  const std::vector<float> samples = generateSamples(params, random);
  require(samples.size() <= kMaxGeneratedSamples, "generation stops when the store is full");
  const WavImage image = buildWavImage(samples);

  require(image.size() >= kWavHeaderSize && image.size() <= kWavBufferSize,
          "image within its buffer");
  const uint32_t dataSize = u32At(image, 42);
  require(image.size() == kWavHeaderSize + dataSize && dataSize % 2 == 0,
          "data size matches image");
  require(u32At(image, 4) == dataSize + 38, "RIFF size is the image length minus 8");
  const std::size_t kept = dataSize / 2;
  require(kept <= samples.size() && kept >= std::min(samples.size(), kMinKeptSamples),
          "the trim keeps at least 1024 samples and never adds any");
  for (std::size_t k = 0; k < kept; ++k) {
    const int16_t value =
        int16_t(image[kWavHeaderSize + 2 * k] | image[kWavHeaderSize + 2 * k + 1] << 8);
    require(value >= -32000 && value <= 32000, "samples within -32000..32000");
  }

  const std::optional<WavData> parsed = parseWavImage(image.data(), image.size());
  require(parsed && parsed->samples.size() == dataSize, "the sound output takes the image whole");

  compareWithTranscription(params);
  compareBlocksWithTranscription(params, size > 0 ? data[0] : 0);
  compareFusedWithPlain(params);
  return 0;
}
