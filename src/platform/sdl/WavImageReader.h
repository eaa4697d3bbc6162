#pragma once
// Reads the sample format and the sample bytes out of a RIFF/WAVE image in memory. Standard C++
// only, so it can be tested and fuzzed without a sound library.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace chirpel {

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

// Requires "RIFF" at offset 0 and "fmt " at offset 12 and takes the format from the record at 20.
// From the end of the format chunk it skips chunks (each padded to an even size) until "data".
// Refuses, without reading past length: an image too short for any of that, a format chunk under
// 16 bytes, a chunk that runs past the end, no data chunk, a format other than 8/16/32-bit integer
// or 32-bit float PCM with 1..8 channels at 1000..384000 Hz, and sounds over kMaxWavSeconds.
// A data chunk of no samples, or of one, is accepted: it is the sound as rendered, and playing it
// is silent, where refusing it would leave the previous sound in the slot to be replayed instead.
std::optional<WavData> parseWavImage(const uint8_t* image, std::size_t length);

}  // namespace chirpel
