#pragma once
// Audio files in the formats game engines take: WAV at any rate from 8 to 192 kHz in 8-bit
// unsigned, 16-bit, 24-bit or 32-bit float samples, FLAC and Ogg Vorbis, with a chosen peak level
// and a fade at the end. The default format is the renderer's own 16-bit 44.1 kHz WAV image, byte
// for byte; every other goes through a resampler and, but for float WAV, an audio file library.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "synth/Render.h"

namespace chirpel {

enum class Container { kWav, kFlac, kOgg };
enum class SampleFormat { kU8, kS16, kS24, kF32 };

struct ExportFormat {
  static constexpr int kMinRate = 8000;
  static constexpr int kMaxRate = 192000;

  Container container = Container::kWav;
  int rate = kSampleRate;
  // Nothing for the container's own: 16-bit for WAV and FLAC, and none for Ogg Vorbis, which is
  // encoded from float and stores no sample format, so it refuses any.
  std::optional<SampleFormat> sampleFormat;
  // The loudest sample, in dB relative to full scale. Nothing for the renderer's own +-32000 of
  // 32768, or for a lossy container kLossyDefaultPeakDbfs.
  std::optional<double> peakDbfs;
  // The last fadeMs milliseconds fade to silence (all of a shorter sound).
  double fadeMs = 0;

  // Exactly the renderer's image: WAV, 44100 Hz, 16-bit, the usual peak, no fade.
  bool isDefault() const;
  bool operator==(const ExportFormat&) const = default;
};

// The default peak of a lossy container. Decoded, an encoded sound overshoots its own peak by up
// to about 5 dB, so at the renderer's level a decoder clips it. Half of full scale still leaves
// over a decibel spare on the loudest of 3500 preset sounds (README, Export formats).
constexpr double kLossyDefaultPeakDbfs = -6.0;

// The lowest peak an export takes. There a 16-bit file's loudest sample is still 1 (32768 times
// 10^(-96/20) is 0.52); below it the whole file would be silence.
constexpr double kMinPeakDbfs = -96.0;

// The part of an ExportFormat that is wrong.
enum class FormatField { kContainer, kSampleFormat, kRate, kPeak, kFade };
struct FormatProblem {
  FormatField field;
  std::string value;      // the value as text: "0", "32f", "nan"
  std::string complaint;  // what is wrong with it: "is outside 8000 to 192000"
};

// What is wrong with the format; nothing when nothing is. The caller words it for its own users
// (the command-line tool names its option).
std::optional<FormatProblem> checkExportFormat(const ExportFormat& format);
// The problem in words of the format's own fields: "rate 0 is outside 8000 to 192000".
std::string formatProblemText(const FormatProblem& problem);

// The container a path's extension asks for (".wav", ".flac", ".ogg" or ".oga";
// case-insensitive), or nothing for any other extension or none.
std::optional<Container> containerForPath(std::string_view path);
// "wav", "flac", "ogg"; nothing for any other name.
std::optional<Container> containerNamed(std::string_view name);
// ".wav", ".flac", ".ogg".
std::string_view extensionOf(Container container);
// Every extension a container is read under (".ogg", ".oga"), the one written first.
std::vector<std::string_view> extensionsOf(Container container);
// Whether its files carry SoundTags: FLAC and Ogg Vorbis do, WAV does not.
bool carriesTags(Container container);
// "8", "16", "24", "32f"; nothing for any other name.
std::optional<SampleFormat> sampleFormatNamed(std::string_view name);
// Every container's name, or every sample format's, separated by spaces ("wav flac ogg").
std::string containerNames();
std::string sampleFormatNames();

// The formats' table, for texts that list them: every container and every sample format in its
// order, their names ("wav", "32f"), a container's title ("Ogg Vorbis"), the sample formats it
// stores (none for a lossy one) and the one it is written in when none is asked for.
std::vector<Container> allContainers();
std::vector<SampleFormat> allSampleFormats();
std::string_view nameOf(Container container);
std::string_view titleOf(Container container);
std::string_view nameOf(SampleFormat format);
std::vector<SampleFormat> sampleFormatsOf(Container container);
SampleFormat defaultSampleFormatOf(Container container);

struct ExportedSound {
  std::vector<uint8_t> bytes;  // the whole file
  std::size_t frames = 0;      // samples in it, at its rate
  // The loudest sample as stored, in fractions of full scale (0 for silence): after rounding to
  // the sample format's steps, so an 8-bit peak at 0 dBFS is 127/128. For Ogg Vorbis, the loudest
  // sample handed to the encoder.
  double peak = 0;
  std::string error;  // the library's complaint when bytes is empty
};

// What a FLAC or Ogg Vorbis file says of its sound, in its Vorbis comments: TITLE, the sound's
// name, when it has one, and COMMENT, "chirpel:" and its code, so that the file opens again as
// the sound it was made from. WAV files carry neither, so that they stay the renderer's image.
struct SoundTags {
  std::string title;  // none when empty
  std::string code;   // none when empty
};
// "chirpel:", before the code in a COMMENT.
inline constexpr std::string_view kCodeCommentPrefix = "chirpel:";

// The file for the voice's samples (generateSamples' output at 44100 Hz): the quiet tail trimmed,
// resampled, faded, scaled so that the loudest sample sits at the peak, and encoded, with the tags
// when the container takes them. With the default format the bytes are buildWavImage's. A format
// that checkExportFormat refuses gives its formatProblemText as the error.
ExportedSound exportSound(const std::vector<float>& samples, const ExportFormat& format,
                          const SoundTags& tags = {});
// The same bytes; the formats that change the samples do so in their storage instead of a copy.
ExportedSound exportSound(std::vector<float>&& samples, const ExportFormat& format,
                          const SoundTags& tags = {});

// The tags of the FLAC or Ogg Vorbis file at path. The code is the COMMENT's, when that is
// "chirpel:" and a well-formed sound code; error says why a file could not be read at all.
struct ReadTags {
  std::optional<std::string> code;
  std::string title;
  std::string error;
};
ReadTags readSoundTags(const std::string& path);

// The samples that a 16-bit or 32-bit float file of the format stores, as numbers, for a program
// that plays them itself: the same trim, resampling, fade and scale as exportSound, so they equal
// the data of the file it writes. The format's container is WAV or FLAC and its sample format
// 16-bit (or the default) or 32-bit float; anything else, or a format checkExportFormat refuses,
// gives an error and no samples.
struct FinishedSamples {
  std::vector<int16_t> int16;  // for 16-bit samples
  std::vector<float> float32;  // for 32-bit float samples, in -1..1
  std::string error;
};
FinishedSamples finishedSamples(std::vector<float> samples, const ExportFormat& format);

}  // namespace chirpel
