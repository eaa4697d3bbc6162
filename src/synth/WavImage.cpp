/*
 * Lays out a 16-bit mono WAV image in a byte vector and parses WAV bytes back into a format and a
 * view of the samples. Bytes are assembled and split by shifts, so the result does not depend on
 * the host's byte order. The parser checks lengths before it reads and returns a view into the
 * caller's bytes, which must outlive it.
 */
#include "synth/WavImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace chirpel {
namespace {

uint16_t readU16(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}

uint32_t readU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool hasId(const uint8_t* p, const char* id) {
  return std::memcmp(p, id, 4) == 0;
}

bool isSupported(const WavFormat& f) {
  const bool integer = f.formatTag == kWavFormatPcm &&
                       (f.bitsPerSample == 8 || f.bitsPerSample == 16 || f.bitsPerSample == 32);
  const bool floating = f.formatTag == kWavFormatFloat && f.bitsPerSample == 32;
  return (integer || floating) && f.channels >= 1 && f.channels <= 8 && f.sampleRate >= 1000 &&
         f.sampleRate <= 384000;
}

}  // namespace

bool isQuietSample(float sample) {
  // NaN needs its own test, since it would fail the comparison and stop the trim. Compared as
  // double, 0.001f is slightly above 0.001 and so counts as loud.
  return std::isnan(sample) || std::fabs(double(sample)) <= 0.001;
}

std::size_t keptLength(const std::vector<float>& samples) {
  // Only the tail is trimmed; quiet stretches before the last loud sample stay. An input of 1024
  // samples or fewer is not trimmed.
  std::size_t kept = samples.size();
  while (kept > kMinKeptSamples && isQuietSample(samples[kept - 1])) --kept;
  return std::min(kept, kMaxKeptSamples);
}

// The puts overwrite in place and never grow the vector, so it must already reach past offset.
void putU16(std::vector<uint8_t>& bytes, std::size_t offset, uint16_t value) {
  bytes[offset] = uint8_t(value);
  bytes[offset + 1] = uint8_t(value >> 8);
}

void putU32(std::vector<uint8_t>& bytes, std::size_t offset, uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = uint8_t(value >> (8 * i));
}

void putTag(std::vector<uint8_t>& bytes, std::size_t offset, const char (&tag)[5]) {
  for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = uint8_t(tag[i]);
}

WavImage silentWavImage(std::size_t frames) {
  const uint32_t dataSize = uint32_t(2 * frames);
  WavImage image(kWavHeaderSize + dataSize, 0);
  constexpr uint16_t kChannels = 1;
  constexpr uint16_t kBitsPerSample = 16;
  constexpr uint16_t kBlockAlign = kChannels * kBitsPerSample / 8;
  putTag(image, 0, "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 46 - 8 = 38, plus the samples.
  putU32(image, 4, dataSize + 38);
  putTag(image, 8, "WAVE");
  putTag(image, 12, "fmt ");
  putU32(image, 16, 18);
  putU16(image, 20, kWavFormatPcm);
  putU16(image, 22, kChannels);
  putU32(image, 24, uint32_t(kSampleRate));
  putU32(image, 28, uint32_t(kSampleRate) * kBlockAlign);
  putU16(image, 32, kBlockAlign);
  putU16(image, 34, kBitsPerSample);
  putU16(image, 36, 0);  // no extension follows
  putTag(image, 38, "data");
  putU32(image, 42, dataSize);
  return image;
}

std::optional<WavData> parseWavImage(const uint8_t* image, std::size_t length) {
  constexpr std::size_t kFormatRecord = 20;
  constexpr std::size_t kFormatRecordSize = 16;
  constexpr std::size_t kChunkHeader = 8;
  if (image == nullptr || length < kFormatRecord + kFormatRecordSize) return std::nullopt;
  if (!hasId(image, "RIFF") || !hasId(image + 8, "WAVE") || !hasId(image + 12, "fmt "))
    return std::nullopt;

  // 64-bit offsets: a chunk size near 2^32 must not wrap around to a small offset.
  const uint64_t formatSize = readU32(image + 16);
  if (formatSize < kFormatRecordSize || kFormatRecord + formatSize > length) return std::nullopt;
  WavFormat format;
  format.formatTag = readU16(image + kFormatRecord);
  format.channels = readU16(image + kFormatRecord + 2);
  format.sampleRate = readU32(image + kFormatRecord + 4);
  format.bitsPerSample = readU16(image + kFormatRecord + 14);
  if (!isSupported(format)) return std::nullopt;

  // Chunks start at even offsets: a format chunk of 18 bytes puts the next at 38, one of 17 bytes
  // does too.
  uint64_t chunk = kFormatRecord + formatSize + (formatSize & 1);
  while (chunk + kChunkHeader <= length) {
    const uint64_t size = readU32(image + chunk + 4);
    const uint64_t body = chunk + kChunkHeader;
    if (body + size > length) return std::nullopt;
    if (hasId(image + chunk, "data")) {
      const std::size_t frameBytes = format.bytesPerFrame();
      // The format check has ruled out a zero divisor. With 16-bit stereo, 10 bytes give 2 frames
      // and the view covers 8.
      const uint64_t frames = size / frameBytes;
      if (double(frames) > kMaxWavSeconds * format.sampleRate) return std::nullopt;
      return WavData{format, {image + body, std::size_t(frames * frameBytes)}};
    }
    chunk = body + size + (size & 1);
  }
  return std::nullopt;
}

}  // namespace chirpel
