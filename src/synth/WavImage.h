#pragma once
// The WAV image, written and read in one place: the renderer's 16-bit mono kSampleRate layout,
// the quiet-tail rule that decides its length, the little-endian puts that lay out this and the
// export's own headers, and the reader the waveform and the sound slots share. Standard C++ only,
// so it can be tested and fuzzed without a sound library.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace chirpel {

using WavImage = std::vector<uint8_t>;

// Samples per second of the voice, of its images, and of everything shown or played of them.
inline constexpr int kSampleRate = 44100;

inline constexpr std::size_t kWavHeaderSize = 46;
inline constexpr std::size_t kWavBufferSize = 768000;
// What the image buffer can hold.
inline constexpr std::size_t kMaxKeptSamples = (kWavBufferSize - kWavHeaderSize) / 2;
// Trimming never cuts a sound below this many samples.
inline constexpr std::size_t kMinKeptSamples = 1024;

// A sample the tail trim drops: NaN, or no louder than 0.001.
bool isQuietSample(float sample);
// How many of the voice's samples an image keeps: the quiet tail goes (but never below
// kMinKeptSamples), and no more than kMaxKeptSamples stay.
std::size_t keptLength(const std::vector<float>& samples);

void putU16(std::vector<uint8_t>& bytes, std::size_t offset, uint16_t value);
void putU32(std::vector<uint8_t>& bytes, std::size_t offset, uint32_t value);
void putTag(std::vector<uint8_t>& bytes, std::size_t offset, const char (&tag)[5]);

// The renderer's image of `frames` samples, all silent until putSample16 sets them.
WavImage silentWavImage(std::size_t frames);
inline void putSample16(WavImage& image, std::size_t k, int16_t code) {
  putU16(image, kWavHeaderSize + 2 * k, uint16_t(code));
}

inline constexpr uint16_t kWavFormatPcm = 1;
inline constexpr uint16_t kWavFormatFloat = 3;

// The longest sound accepted. Sounds made here last a few seconds; the bound keeps a corrupt or
// hostile header from asking for gigabytes once the sound is converted for the device.
inline constexpr double kMaxWavSeconds = 60.0;

struct WavFormat {
  uint16_t formatTag = 0;  // kWavFormatPcm or kWavFormatFloat
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t bitsPerSample = 0;

  // Computed rather than taken from the header's block align, which writers sometimes get wrong.
  std::size_t bytesPerFrame() const { return std::size_t(channels) * bitsPerSample / 8; }
};

struct WavData {
  WavFormat format;
  // Points into the image, whole frames only: a trailing partial frame is dropped.
  std::span<const uint8_t> samples;
};

// Requires "RIFF" at offset 0, "WAVE" at 8 and "fmt " at 12 and takes the format from the record
// at 20. From the end of the format chunk it skips chunks (each padded to an even size) until
// "data". Refuses, without reading past length: an image too short for any of that, a format
// chunk under 16 bytes, a chunk that runs past the end, no data chunk, a format other than
// 8/16/32-bit integer or 32-bit float PCM with 1..8 channels at 1000..384000 Hz, and sounds over
// kMaxWavSeconds. A data chunk of no samples, or of one, is accepted: it is the sound as rendered,
// and playing it is silent, where refusing it would leave the previous sound in the slot to be
// replayed instead.
std::optional<WavData> parseWavImage(const uint8_t* image, std::size_t length);

}  // namespace chirpel
