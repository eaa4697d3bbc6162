#pragma once
// The containers and sample formats export offers, and what makes a format valid. Apart from the
// encoders (io/AudioExport.h), so that naming a format needs no audio library.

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

// Whether the container is lossy: it stores no sample format of its own.
bool isLossy(Container container);
// The sample format written: the format's own, or its container's default. The format has passed
// checkExportFormat.
SampleFormat sampleFormatOf(const ExportFormat& format);
// 8, 16, 24 or 32.
int bitsOf(SampleFormat format);

}  // namespace chirpel
