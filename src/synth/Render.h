#pragma once
// Rendering: a sound parameter record becomes a finished 16-bit mono 44100 Hz RIFF/WAVE image,
// with the quiet tail trimmed and the loudest sample scaled to +-32000.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "synth/RandomSource.h"
#include "synth/SoundParams.h"
#include "synth/WavImage.h"

namespace chirpel {

// How many samples a render may generate at most.
inline constexpr std::size_t kMaxGeneratedSamples = 768000;

// The image's loudest sample, of 32768: the render scales every sample by this over the peak.
inline constexpr double kImagePeakCode = 32000.0;

// Every sample the voice produces for this record, in order (at most kMaxGeneratedSamples).
std::vector<float> generateSamples(const SoundParams& params, RandomSource& random);

// Trims, scales and wraps samples into a WAV image.
WavImage buildWavImage(const std::vector<float>& samples);

// generateSamples then buildWavImage: the one render that the window, Save Wav and the
// command-line tool share.
WavImage renderWav(const SoundParams& params, RandomSource& random);

// A render and its samples, as the image holds them, for what shows the sound beside playing it:
// the same image as renderWav, with no need to read it back.
struct RenderedWav {
  WavImage image;
  std::vector<int16_t> samples;
};
RenderedWav renderWavWithSamples(const SoundParams& params, RandomSource& random);

}  // namespace chirpel
