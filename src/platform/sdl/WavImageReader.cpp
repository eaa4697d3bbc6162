/*
 * Finds the sound data in a WAV image in memory and returns its format with a pointer into the
 * caller's bytes, so the image must outlive the result. The format chunk is read at a fixed offset
 * and checked first. The chunks after it are then walked until the data chunk turns up.
 */
#include "platform/sdl/WavImageReader.h"

#include <cstring>

namespace chirpel {
namespace {

uint16_t readU16(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}

uint32_t readU32(const uint8_t* p) {
  // Widened before the shift, since a top byte of 128 or more shifted by 24 would overflow an int.
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool hasId(const uint8_t* p, const char* id) {
  return std::memcmp(p, id, 4) == 0;
}

bool isSupported(const WavFormat& f) {
  const bool integer = f.formatTag == kWavFormatPcm &&
                       (f.bitsPerSample == 8 || f.bitsPerSample == 16 || f.bitsPerSample == 32);
  const bool floating = f.formatTag == kWavFormatFloat && f.bitsPerSample == 32;
  // At least one channel keeps the frame size, a divisor in parseWavImage, from being zero.
  return (integer || floating) && f.channels >= 1 && f.channels <= 8 && f.sampleRate >= 1000 &&
         f.sampleRate <= 384000;
}

}  // namespace

std::optional<WavData> parseWavImage(const uint8_t* image, std::size_t length) {
  constexpr std::size_t kFormatRecord = 20;
  constexpr std::size_t kFormatRecordSize = 16;
  constexpr std::size_t kChunkHeader = 8;
  if (image == nullptr || length < kFormatRecord + kFormatRecordSize) return std::nullopt;
  if (!hasId(image, "RIFF") || !hasId(image + 12, "fmt ")) return std::nullopt;

  // 64-bit offsets: a chunk size near 2^32 must not wrap around to a small offset.
  const uint64_t formatSize = readU32(image + 16);
  if (formatSize < kFormatRecordSize || kFormatRecord + formatSize > length) return std::nullopt;
  WavFormat format;
  format.formatTag = readU16(image + kFormatRecord);
  format.channels = readU16(image + kFormatRecord + 2);
  format.sampleRate = readU32(image + kFormatRecord + 4);
  format.bitsPerSample = readU16(image + kFormatRecord + 14);
  if (!isSupported(format)) return std::nullopt;

  // Chunks are padded to an even length: format sizes 17 and 18 both put the next chunk at 38.
  uint64_t chunk = kFormatRecord + formatSize + (formatSize & 1);
  while (chunk + kChunkHeader <= length) {
    const uint64_t size = readU32(image + chunk + 4);
    const uint64_t body = chunk + kChunkHeader;
    if (body + size > length) return std::nullopt;
    if (hasId(image + chunk, "data")) {
      const std::size_t frameBytes = format.bytesPerFrame();
      // Drops a partial last frame: 10 bytes at 4 per frame give 2 frames, so 8 bytes.
      const uint64_t frames = size / frameBytes;
      if (double(frames) > kMaxWavSeconds * format.sampleRate) return std::nullopt;
      return WavData{format, {image + body, std::size_t(frames * frameBytes)}};
    }
    chunk = body + size + (size & 1);
  }
  return std::nullopt;
}

}  // namespace chirpel
