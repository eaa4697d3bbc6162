// Audio export: the trimmed render is resampled with libsoxr, faded and scaled here, and encoded
// into memory with libsndfile. Samples are quantized here rather than by libsndfile, so every
// integer format rounds half to even as the renderer's own image does; libsndfile only receives
// values it can store without change. A float WAV is laid out here too, since libsndfile's lacks
// the fmt chunk's size field that non-PCM formats carry.

#include "io/AudioExport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "io/ExportLibraries.h"
#include "io/SoundCode.h"
#include "synth/Render.h"
#include "synth/WavImage.h"

namespace chirpel {

namespace {

// The renderer's +-32000 of 32768.
constexpr double kDefaultPeak = 32000.0 / 32768.0;

std::string resample(const std::vector<float>& in, int rate, std::vector<float>& out) {
  // soxr gives round(in.size() * rate / 44100) samples; the spare room only guards that.
  std::string loadError;
  const SoxrCalls* soxr = soxrCalls(loadError);
  if (!soxr) return loadError;
  out.resize(std::size_t(double(in.size()) * rate / kSampleRate) + 16);
  const soxr_io_spec_t io = soxr->ioTypes(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr->qualityOf(SOXR_HQ, 0);
  std::size_t used = 0;
  std::size_t made = 0;
  const soxr_error_t error = soxr->oneshot(kSampleRate, rate, 1, in.data(), in.size(), &used,
                                           out.data(), out.size(), &made, &io, &quality, nullptr);
  if (error) {
    std::string text = "soxr: ";
    text += error;
    return text;
  }
  out.resize(made);
  return {};
}

// A linear ramp that reaches 0 on the last sample; the sample before the ramp would have gain 1.
void fadeOut(std::vector<float>& sound, double fadeMs, int rate) {
  if (!(fadeMs > 0) || sound.empty()) return;
  const double wanted = std::max(1.0, std::round(fadeMs * rate / 1000.0));
  const std::size_t length = wanted >= double(sound.size()) ? sound.size() : std::size_t(wanted);
  const std::size_t start = sound.size() - length;
  for (std::size_t j = 0; j < length; ++j)
    sound[start + j] = float(double(sound[start + j]) * double(length - 1 - j) / double(length));
}

// The signed code of a bits-wide integer sample (the 8-bit unsigned one is this plus 128).
int32_t pcmCode(double fraction, int bits) {
  const double full = std::ldexp(1.0, bits - 1);
  return int32_t(std::clamp(std::nearbyint(fraction * full), -full, full - 1));
}

// Maps a sample to its fraction of full scale, the loudest to exactly the target. Every writer
// and the finished samples take a sample's stored value from here, so they cannot drift apart.
class Scale {
 public:
  Scale() = default;
  Scale(const std::vector<float>& sound, double target) : target_(target) {
    for (const float s : sound) {
      loudest_ = std::max(loudest_, std::fabs(double(s)));
      highest_ = std::max(highest_, s);
      lowest_ = std::min(lowest_, s);
    }
  }
  // A fixed gain instead: the loudest lands wherever the gain puts it.
  static Scale withGain(const std::vector<float>& sound, double gain) {
    Scale scale(sound, 1.0);
    scale.target_ = scale.loudest_ * gain;
    return scale;
  }
  double fraction(float sample) const {
    return loudest_ > 0 ? double(sample) / loudest_ * target_ : 0.0;
  }
  float floatSample(float sample) const { return float(fraction(sample)); }
  int32_t code(float sample, int bits) const { return pcmCode(fraction(sample), bits); }

  // The loudest value stored, as a fraction of full scale: of the integer codes when bits is
  // given, else of the floats. Rounding and the clamp at full - 1 are monotonic, so it is one of
  // the two extremes' (the positive one can land a step below the target).
  double storedPeak(std::optional<int> bits) const {
    if (!bits) return std::max(std::fabs(floatSample(highest_)), std::fabs(floatSample(lowest_)));
    const int32_t high = std::abs(code(highest_, *bits));
    const int32_t low = std::abs(code(lowest_, *bits));
    return double(std::max(high, low)) / std::ldexp(1.0, *bits - 1);
  }

 private:
  double target_ = 0;
  double loudest_ = 0;
  float highest_ = 0;
  float lowest_ = 0;
};

// 16-bit 44.1 kHz in the renderer's header layout, so it matches what Save Wav writes.
std::vector<uint8_t> renderLayoutWav(const std::vector<float>& sound, const Scale& scale) {
  WavImage image = silentWavImage(sound.size());
  for (std::size_t k = 0; k < sound.size(); ++k)
    putSample16(image, k, int16_t(scale.code(sound[k], 16)));
  return image;
}

// A 32-bit float WAV as readers of non-PCM formats expect it: the fmt chunk ends in its extension
// size (0) and a fact chunk gives the length. No PEAK chunk: it would hold the time of writing,
// and the same sound would give different bytes from one second to the next.
std::vector<uint8_t> floatWav(const std::vector<float>& sound, const Scale& scale, int rate) {
  constexpr std::size_t kFmtSize = 18;
  constexpr std::size_t kHeaderSize = 12 + (8 + kFmtSize) + (8 + 4) + 8;
  const std::size_t dataSize = 4 * sound.size();
  std::vector<uint8_t> bytes(kHeaderSize + dataSize);
  putTag(bytes, 0, "RIFF");
  putU32(bytes, 4, uint32_t(bytes.size() - 8));
  putTag(bytes, 8, "WAVE");
  putTag(bytes, 12, "fmt ");
  putU32(bytes, 16, uint32_t(kFmtSize));
  putU16(bytes, 20, kWavFormatFloat);
  putU16(bytes, 22, 1);  // mono
  putU32(bytes, 24, uint32_t(rate));
  putU32(bytes, 28, uint32_t(rate) * 4);
  putU16(bytes, 32, 4);   // bytes per frame
  putU16(bytes, 34, 32);  // bits per sample
  putU16(bytes, 36, 0);   // no extension follows
  putTag(bytes, 38, "fact");
  putU32(bytes, 42, 4);
  putU32(bytes, 46, uint32_t(sound.size()));
  putTag(bytes, 50, "data");
  putU32(bytes, 54, uint32_t(dataSize));
  for (std::size_t k = 0; k < sound.size(); ++k)
    putU32(bytes, kHeaderSize + 4 * k, std::bit_cast<uint32_t>(scale.floatSample(sound[k])));
  return bytes;
}

// A growing file in memory for libsndfile's virtual I/O.
struct MemoryFile {
  std::vector<uint8_t> bytes;
  sf_count_t position = 0;

  static MemoryFile& of(void* user) { return *static_cast<MemoryFile*>(user); }
  static sf_count_t length(void* user) { return sf_count_t(of(user).bytes.size()); }
  static sf_count_t seek(sf_count_t offset, int whence, void* user) {
    MemoryFile& file = of(user);
    const sf_count_t base = whence == SEEK_CUR   ? file.position
                            : whence == SEEK_END ? length(user)
                                                 : 0;
    if (base + offset < 0) return -1;
    file.position = base + offset;
    return file.position;
  }
  static sf_count_t read(void* data, sf_count_t count, void* user) {
    MemoryFile& file = of(user);
    const sf_count_t available = std::max<sf_count_t>(0, length(user) - file.position);
    const sf_count_t n = std::min(count, available);
    if (n > 0) std::memcpy(data, file.bytes.data() + file.position, std::size_t(n));
    file.position += n;
    return n;
  }
  static sf_count_t write(const void* data, sf_count_t count, void* user) {
    MemoryFile& file = of(user);
    try {
      const std::size_t end = std::size_t(file.position + count);
      if (end > file.bytes.size()) file.bytes.resize(end);
    } catch (...) {
      return 0;  // out of memory: libsndfile reports a short write
    }
    std::memcpy(file.bytes.data() + file.position, data, std::size_t(count));
    file.position += count;
    return count;
  }
  static sf_count_t tell(void* user) { return of(user).position; }
};

std::string sndfileProblem(const SndfileCalls& sf, SNDFILE* file) {
  std::string text = "libsndfile: ";
  text += sf.strerror(file);
  return text;
}

int sndfileFormat(const ExportFormat& format) {
  if (format.container == Container::kOgg) return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  const int major = format.container == Container::kFlac ? SF_FORMAT_FLAC : SF_FORMAT_WAV;
  switch (sampleFormatOf(format)) {
    case SampleFormat::kU8:
      // WAV's 8-bit samples are unsigned, FLAC's signed.
      return major | (format.container == Container::kWav ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8);
    case SampleFormat::kS24:
      return major | SF_FORMAT_PCM_24;
    case SampleFormat::kF32:
      return major | SF_FORMAT_FLOAT;
    case SampleFormat::kS16:
      break;
  }
  return major | SF_FORMAT_PCM_16;
}

// Writes the samples in chunks through a fixed buffer: floats for float and Ogg, otherwise
// integer codes shifted to the top of an int, which libsndfile stores without change.
std::string writeSamples(const SndfileCalls& sf, SNDFILE* file, const std::vector<float>& sound,
                         const Scale& scale, const ExportFormat& format) {
  constexpr std::size_t kChunk = 4096;
  const SampleFormat sampleFormat = sampleFormatOf(format);
  const bool asFloat = sampleFormat == SampleFormat::kF32;
  const int bits = bitsOf(sampleFormat);
  std::array<float, kChunk> floats;
  std::array<int, kChunk> ints;
  for (std::size_t at = 0; at < sound.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, sound.size() - at);
    sf_count_t written = 0;
    if (asFloat) {
      for (std::size_t k = 0; k < n; ++k) floats[k] = scale.floatSample(sound[at + k]);
      written = sf.writefFloat(file, floats.data(), sf_count_t(n));
    } else {
      for (std::size_t k = 0; k < n; ++k)
        ints[k] = int(uint32_t(scale.code(sound[at + k], bits)) << (32 - bits));
      written = sf.writefInt(file, ints.data(), sf_count_t(n));
    }
    if (written != sf_count_t(n)) return sndfileProblem(sf, file);
  }
  return {};
}

// libsndfile starts every Ogg stream with a random serial number, so the same sound would give
// different bytes on every run. A serial taken from the sound keeps the file reproducible, and
// two different sounds still get different serials should they be chained.
std::string setOggSerial(std::vector<uint8_t>& bytes, uint32_t serial) {
  std::string loadError;
  const OggCalls* ogg = oggCalls(loadError);
  if (!ogg) return loadError;
  ogg_sync_state sync;
  ogg->syncInit(&sync);
  char* buffer = ogg->syncBuffer(&sync, long(bytes.size()));
  std::memcpy(buffer, bytes.data(), bytes.size());
  ogg->syncWrote(&sync, long(bytes.size()));
  std::vector<uint8_t> out;
  out.reserve(bytes.size());
  ogg_page page;
  while (ogg->syncPageout(&sync, &page) == 1) {
    for (int i = 0; i < 4; ++i) page.header[14 + i] = uint8_t(serial >> (8 * i));
    ogg->pageChecksumSet(&page);
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
  }
  ogg->syncClear(&sync);
  if (out.size() != bytes.size()) return "libogg: the encoded stream did not parse as Ogg pages";
  bytes.swap(out);
  return {};
}

uint32_t soundHash(const std::vector<float>& sound) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (const float s : sound) {
    const uint32_t bits = std::bit_cast<uint32_t>(s);
    for (int i = 0; i < 4; ++i) hash = (hash ^ uint8_t(bits >> (8 * i))) * 16777619u;
  }
  return hash;
}

// The tags go in before the first sample: libsndfile writes them with the stream's headers.
std::string setTags(const SndfileCalls& sf, SNDFILE* file, const ExportFormat& format,
                    const SoundTags& tags) {
  if (!carriesTags(format.container)) return {};
  if (!tags.title.empty() && sf.setString(file, SF_STR_TITLE, tags.title.c_str()) != 0)
    return sndfileProblem(sf, file);
  if (!tags.code.empty()) {
    const std::string comment = std::string(kCodeCommentPrefix) + tags.code;
    if (sf.setString(file, SF_STR_COMMENT, comment.c_str()) != 0) return sndfileProblem(sf, file);
  }
  return {};
}

std::string encode(const std::vector<float>& sound, const Scale& scale, const ExportFormat& format,
                   const SoundTags& tags, std::vector<uint8_t>& bytes) {
  std::string loadError;
  const SndfileCalls* loaded = sndfileCalls(loadError);
  if (!loaded) return loadError;
  const SndfileCalls& sf = *loaded;
  MemoryFile memory;
  SF_VIRTUAL_IO io{&MemoryFile::length, &MemoryFile::seek, &MemoryFile::read, &MemoryFile::write,
                   &MemoryFile::tell};
  SF_INFO info{};
  info.samplerate = format.rate;
  info.channels = 1;
  info.format = sndfileFormat(format);
  SNDFILE* file = sf.openVirtual(&io, SFM_WRITE, &info, &memory);
  if (!file) return sndfileProblem(sf, nullptr);
  if (format.container == Container::kOgg) {
    double quality = 0.5;
    sf.command(file, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
  }
  if (std::string problem = setTags(sf, file, format, tags); !problem.empty()) {
    sf.close(file);
    return problem;
  }
  // libsndfile starts a FLAC stream on the first write, and writes nothing at all for a sound
  // with no samples unless asked to put out the header.
  if (sound.empty() && format.container == Container::kFlac)
    sf.command(file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
  std::string problem = writeSamples(sf, file, sound, scale, format);
  const int closed = sf.close(file);
  if (closed != 0 && problem.empty()) {
    problem = "libsndfile: ";
    problem += sf.errorNumber(closed);
  }
  if (!problem.empty()) return problem;
  if (format.container == Container::kOgg) {
    problem = setOggSerial(memory.bytes, soundHash(sound));
    if (!problem.empty()) return problem;
  }
  bytes = std::move(memory.bytes);
  return {};
}

// The loudness of the renderer's image, from its own samples.
Loudness imageLoudness(const std::vector<uint8_t>& image) {
  std::vector<int16_t> codes((image.size() - kWavHeaderSize) / 2);
  for (std::size_t k = 0; k < codes.size(); ++k) {
    const std::size_t at = kWavHeaderSize + 2 * k;
    codes[k] = int16_t(uint16_t(image[at] | (image[at + 1] << 8)));
  }
  return measureLoudness(codes, kSampleRate);
}

// The result when the format is refused or is the renderer's own image; nothing for the others.
// A match scales even the default format, so it is staged as the others are.
std::optional<ExportedSound> refusedOrDefault(const std::vector<float>& samples,
                                              const ExportFormat& format,
                                              const LoudnessRequest& loudness) {
  ExportedSound result;
  if (const std::optional<FormatProblem> problem = checkExportFormat(format)) {
    result.error = formatProblemText(*problem);
    return result;
  }
  if (!format.isDefault() || loudness.match) return std::nullopt;
  result.bytes = buildWavImage(samples);
  result.frames = (result.bytes.size() - kWavHeaderSize) / 2;
  int32_t loudest = 0;
  for (std::size_t k = 0; k < result.frames; ++k) {
    const std::size_t at = kWavHeaderSize + 2 * k;
    const auto code = int16_t(uint16_t(result.bytes[at] | (result.bytes[at + 1] << 8)));
    loudest = std::max(loudest, std::abs(int32_t(code)));
  }
  result.peak = double(loudest) / 32768.0;
  if (loudness.measure) result.loudness = imageLoudness(result.bytes);
  return result;
}

// The samples of every format but the renderer's own image, before they are stored: from the
// samples with the quiet tail already trimmed (their storage is worked in rather than copied),
// made finite, resampled, faded, and the scale that maps them to fractions of full scale.
struct Staged {
  std::vector<float> sound;
  Scale scale;
  std::optional<MatchGain> match;
  std::string error;
};

Staged stage(std::vector<float> sound, const ExportFormat& format,
             const std::optional<LoudnessMatch>& match = std::nullopt) {
  Staged staged;
  // The image writes NaN as silence and the resampler would smear it; infinities likewise.
  for (float& s : sound)
    if (!std::isfinite(s)) s = 0.0f;
  if (format.rate != kSampleRate) {
    std::vector<float> resampled;
    staged.error = resample(sound, format.rate, resampled);
    if (!staged.error.empty()) return staged;
    sound.swap(resampled);
  }
  fadeOut(sound, format.fadeMs, format.rate);
  if (match) {
    // Measured as it will sound (resampled and faded), and scaled while still float, so that
    // the only loss is the format's own rounding.
    const Loudness measured = measureLoudness(sound, format.rate);
    if (!measured.error.empty()) {
      staged.error = measured.error;
      return staged;
    }
    staged.match = matchGain(measured, *match);
    staged.scale = Scale::withGain(sound, staged.match->linear());
    staged.sound = std::move(sound);
    return staged;
  }
  const double peak = format.peakDbfs             ? std::pow(10.0, *format.peakDbfs / 20.0)
                      : isLossy(format.container) ? std::pow(10.0, kLossyDefaultPeakDbfs / 20.0)
                                                  : kDefaultPeak;
  staged.scale = Scale(sound, peak);
  staged.sound = std::move(sound);
  return staged;
}

// The loudness of what was stored: the integer codes as fractions of full scale, or the floats.
Loudness storedLoudness(const std::vector<float>& sound, const Scale& scale,
                        std::optional<int> bits, int rate) {
  std::vector<float> stored(sound.size());
  for (std::size_t k = 0; k < sound.size(); ++k)
    stored[k] = bits ? float(double(scale.code(sound[k], *bits)) / std::ldexp(1.0, *bits - 1))
                     : scale.floatSample(sound[k]);
  return measureLoudness(stored, rate);
}

ExportedSound exportKept(std::vector<float> kept, const ExportFormat& format, const SoundTags& tags,
                         const LoudnessRequest& loudness) {
  ExportedSound result;
  const Staged staged = stage(std::move(kept), format, loudness.match);
  if (!staged.error.empty()) {
    result.error = staged.error;
    return result;
  }
  const std::vector<float>& sound = staged.sound;
  const Scale& scale = staged.scale;
  const SampleFormat sampleFormat = sampleFormatOf(format);
  if (format.container == Container::kWav && format.rate == kSampleRate &&
      sampleFormat == SampleFormat::kS16) {
    result.bytes = renderLayoutWav(sound, scale);
  } else if (format.container == Container::kWav && sampleFormat == SampleFormat::kF32) {
    result.bytes = floatWav(sound, scale, format.rate);
  } else {
    result.error = encode(sound, scale, format, tags, result.bytes);
    if (!result.error.empty()) return result;
  }
  result.frames = sound.size();
  // Ogg Vorbis is encoded from floats, which its decoders do not give back exactly.
  const bool floats = isLossy(format.container) || sampleFormat == SampleFormat::kF32;
  const std::optional<int> bits = floats ? std::nullopt : std::optional(bitsOf(sampleFormat));
  result.peak = scale.storedPeak(bits);
  result.match = staged.match;
  if (loudness.measure) result.loudness = storedLoudness(sound, scale, bits, format.rate);
  return result;
}

}  // namespace

ExportedSound exportSound(const std::vector<float>& samples, const ExportFormat& format,
                          const SoundTags& tags, const LoudnessRequest& loudness) {
  if (std::optional<ExportedSound> done = refusedOrDefault(samples, format, loudness))
    return std::move(*done);
  return exportKept(
      std::vector<float>(samples.begin(), samples.begin() + std::ptrdiff_t(keptLength(samples))),
      format, tags, loudness);
}

ExportedSound exportSound(std::vector<float>&& samples, const ExportFormat& format,
                          const SoundTags& tags, const LoudnessRequest& loudness) {
  if (std::optional<ExportedSound> done = refusedOrDefault(samples, format, loudness))
    return std::move(*done);
  samples.resize(keptLength(samples));
  return exportKept(std::move(samples), format, tags, loudness);
}

ReadTags readSoundTags(const std::string& path) {
  ReadTags tags;
  const SndfileCalls* sf = sndfileCalls(tags.error);
  if (!sf) return tags;
  // Opened here, so that a missing or unreadable file is told in the system's words.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    tags.error = std::strerror(errno);
    return tags;
  }
  SF_INFO info{};
  SNDFILE* file = sf->openFd(fd, SFM_READ, &info, SF_FALSE);
  if (!file) {
    ::close(fd);
    tags.error = sf->strerror(nullptr);
    while (!tags.error.empty() && tags.error.back() == '.') tags.error.pop_back();
    return tags;
  }
  if (const char* title = sf->getString(file, SF_STR_TITLE)) tags.title = title;
  if (const char* comment = sf->getString(file, SF_STR_COMMENT)) {
    const std::string_view text = comment;
    if (text.substr(0, kCodeCommentPrefix.size()) == kCodeCommentPrefix) {
      const std::string_view code = text.substr(kCodeCommentPrefix.size());
      if (isWellFormedSoundCode(code)) tags.code = std::string(code);
    }
  }
  sf->close(file);
  ::close(fd);
  return tags;
}

ReadSamples readAudioSamples(const std::string& path, std::size_t maxFrames) {
  ReadSamples read;
  const SndfileCalls* sf = sndfileCalls(read.error);
  if (!sf) return read;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    read.error = std::strerror(errno);
    return read;
  }
  SF_INFO info{};
  SNDFILE* file = sf->openFd(fd, SFM_READ, &info, SF_FALSE);
  if (!file) {
    ::close(fd);
    read.error = sf->strerror(nullptr);
    while (!read.error.empty() && read.error.back() == '.') read.error.pop_back();
    return read;
  }
  read.rate = info.samplerate;
  read.channels = info.channels;
  // Read to the end rather than trusting the header's length, which a stream may not know.
  constexpr sf_count_t kChunk = 4096;
  std::vector<float> chunk(std::size_t(kChunk) * std::size_t(std::max(1, info.channels)));
  for (sf_count_t n; (n = sf->readfFloat(file, chunk.data(), kChunk)) > 0;) {
    if (read.frames + std::size_t(n) > maxFrames) {
      read.error = "longer than any sound this measures";
      break;
    }
    read.samples.insert(read.samples.end(), chunk.begin(),
                        chunk.begin() + std::ptrdiff_t(n) * info.channels);
    read.frames += std::size_t(n);
  }
  sf->close(file);
  ::close(fd);
  return read;
}

FinishedSamples finishedSamples(std::vector<float> samples, const ExportFormat& format) {
  FinishedSamples result;
  if (const std::optional<FormatProblem> problem = checkExportFormat(format)) {
    result.error = formatProblemText(*problem);
    return result;
  }
  const SampleFormat sampleFormat = sampleFormatOf(format);
  if (format.container == Container::kOgg ||
      (sampleFormat != SampleFormat::kS16 && sampleFormat != SampleFormat::kF32)) {
    result.error = "finished samples are 16-bit or 32-bit float, not ";
    result.error +=
        format.container == Container::kOgg ? titleOf(format.container) : nameOf(sampleFormat);
    return result;
  }
  if (format.isDefault()) {
    // The image's own samples, which it lays out little-endian after its header.
    const WavImage image = buildWavImage(samples);
    result.int16.resize((image.size() - kWavHeaderSize) / 2);
    for (std::size_t k = 0; k < result.int16.size(); ++k) {
      const std::size_t at = kWavHeaderSize + 2 * k;
      result.int16[k] = int16_t(uint16_t(image[at] | (image[at + 1] << 8)));
    }
    return result;
  }
  samples.resize(keptLength(samples));
  const Staged staged = stage(std::move(samples), format);
  if (!staged.error.empty()) {
    result.error = staged.error;
    return result;
  }
  if (sampleFormat == SampleFormat::kF32) {
    result.float32.resize(staged.sound.size());
    for (std::size_t k = 0; k < staged.sound.size(); ++k)
      result.float32[k] = staged.scale.floatSample(staged.sound[k]);
  } else {
    result.int16.resize(staged.sound.size());
    for (std::size_t k = 0; k < staged.sound.size(); ++k)
      result.int16[k] = int16_t(staged.scale.code(staged.sound[k], 16));
  }
  return result;
}

}  // namespace chirpel
