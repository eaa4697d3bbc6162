#pragma once
// Builds small RIFF/WAVE images field by field, so tests can bend any one field of a valid image.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace chirpel::test {

inline void patchU32(std::vector<uint8_t>& image, std::size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) image[offset + i] = uint8_t(value >> (8 * i));
}

struct WavBuilder {
  uint16_t formatTag = 1;
  uint16_t channels = 1;
  uint32_t sampleRate = 44100;
  uint16_t bitsPerSample = 16;
  uint32_t formatChunkSize = 18;  // the rendered images carry a 2-byte extension size
  std::vector<uint8_t> samples;
  // Chunks written between the format chunk and "data", each padded to an even size.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> chunksBeforeData;

  static WavBuilder pcm16(const std::vector<int16_t>& values) {
    WavBuilder builder;
    for (int16_t v : values) {
      builder.samples.push_back(uint8_t(uint16_t(v) & 0xff));
      builder.samples.push_back(uint8_t(uint16_t(v) >> 8));
    }
    return builder;
  }

  std::vector<uint8_t> build() const {
    std::vector<uint8_t> format;
    putU16(format, formatTag);
    putU16(format, channels);
    putU32(format, sampleRate);
    const uint32_t blockAlign = uint32_t(channels) * bitsPerSample / 8;
    putU32(format, sampleRate * blockAlign);
    putU16(format, blockAlign);
    putU16(format, bitsPerSample);
    putU16(format, 0);
    format.resize(formatChunkSize, 0);

    std::vector<uint8_t> out;
    putId(out, "RIFF");
    putU32(out, 0);  // the RIFF size, patched below
    putId(out, "WAVE");
    putChunk(out, "fmt ", format, formatChunkSize);
    for (const auto& [name, body] : chunksBeforeData) putChunk(out, name, body, body.size());
    putChunk(out, "data", samples, samples.size());
    patchU32(out, 4, uint32_t(out.size() - 8));
    return out;
  }

  static void putId(std::vector<uint8_t>& out, const std::string& id) {
    for (std::size_t i = 0; i < 4; ++i) out.push_back(uint8_t(id.at(i)));
  }
  static void putU16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  }
  static void putU32(std::vector<uint8_t>& out, uint32_t v) {
    putU16(out, v & 0xffff);
    putU16(out, v >> 16);
  }
  static void putChunk(std::vector<uint8_t>& out, const std::string& id,
                       const std::vector<uint8_t>& body, std::size_t size) {
    putId(out, id);
    putU32(out, uint32_t(size));
    out.insert(out.end(), body.begin(), body.end());
    // Pad odd chunks, except a data chunk at the very end, which may end the image unpadded.
    if (size % 2 != 0 && id != "data") out.push_back(0);
  }
};

}  // namespace chirpel::test
