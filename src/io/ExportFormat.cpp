// The containers and sample formats export offers, and the rules of a format: names, extensions,
// rates and limits, kept apart from the encoders so that what only names formats (the sound set
// file, the command line) links no audio library.

#include "io/ExportFormat.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <utility>

namespace chirpel {

namespace {

// A row ties a format to its word and its width. Parsing, listing and checking all look rows up
// here, so a format without one is reported as unknown.
struct SampleFormatInfo {
  SampleFormat format;
  std::string_view name;  // --bits's word
  int bits;
};
// Row order is the order of every list built from the table and of the formats named in a
// complaint. The array size must equal the rows: a spare one would be zero-filled and read as a
// second kU8.
constexpr std::array<SampleFormatInfo, 4> kSampleFormats{{
    {SampleFormat::kU8, "8", 8},
    {SampleFormat::kS16, "16", 16},
    {SampleFormat::kS24, "24", 24},
    {SampleFormat::kF32, "32f", 32},
}};

// One bit by enum position: kU8 is 1, kS16 2, kS24 4, kF32 8, so WAV's set is 15 and FLAC's 7. A
// value outside the enum could shift too far, so look it up with infoOf first.
constexpr unsigned bitOf(SampleFormat format) {
  return 1u << unsigned(format);
}

// What each container stores. Every name, extension and limit of a container is read from here.
struct ContainerInfo {
  Container container;
  std::string_view name;                       // --format's word
  std::string_view title;                      // in messages
  // Lower case with the dot, since containerForPath lowers only the path's side. An unused second
  // place stays empty, and readers of the array must skip it.
  std::array<std::string_view, 2> extensions;  // the first is the one written
  unsigned sampleFormats;                      // bitOf each one it stores; none for a lossy one
  // For a container that stores sample formats this must be one of them: checkExportFormat tests
  // only a format that was asked for, not this default.
  SampleFormat defaultSampleFormat;            // what it is written in when none is asked for
  int minRate;
  int maxRate;
};
// The libraries reach beyond the rates offered: libvorbis encodes up to 200000 Hz, libsndfile's
// FLAC up to 655350 Hz.
constexpr std::array<ContainerInfo, 3> kContainers{{
    {Container::kWav,
     "wav",
     "WAV",
     {".wav", ""},
     bitOf(SampleFormat::kU8) | bitOf(SampleFormat::kS16) | bitOf(SampleFormat::kS24) |
         bitOf(SampleFormat::kF32),
     SampleFormat::kS16,
     ExportFormat::kMinRate,
     ExportFormat::kMaxRate},
    {Container::kFlac,
     "flac",
     "FLAC",
     {".flac", ""},
     bitOf(SampleFormat::kU8) | bitOf(SampleFormat::kS16) | bitOf(SampleFormat::kS24),
     SampleFormat::kS16,
     ExportFormat::kMinRate,
     ExportFormat::kMaxRate},
    // Encoded from float, and decoded to whatever the player asks for.
    {Container::kOgg,
     "ogg",
     "Ogg Vorbis",
     {".ogg", ".oga"},
     0,
     SampleFormat::kF32,
     ExportFormat::kMinRate,
     ExportFormat::kMaxRate},
}};

// The pointer leads into the constant table, so it stays valid for the whole run. It is null for a
// number cast to Container that no row has.
const ContainerInfo* infoOf(Container container) {
  const auto found = std::find_if(kContainers.begin(), kContainers.end(),
                                  [&](const ContainerInfo& c) { return c.container == container; });
  return found == kContainers.end() ? nullptr : &*found;
}

const SampleFormatInfo* infoOf(SampleFormat format) {
  const auto found = std::find_if(kSampleFormats.begin(), kSampleFormats.end(),
                                  [&](const SampleFormatInfo& f) { return f.format == format; });
  return found == kSampleFormats.end() ? nullptr : &*found;
}

// %g drops trailing zeros, so -96.0 reads "-96" in a complaint, and it keeps six significant
// digits, which fit the buffer at any exponent.
std::string numberText(double value) {
  if (std::isnan(value)) return "nan";  // whatever its sign bit, which %g would show
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

// The container must have a row, as the lookup is used unchecked.
bool isLossy(Container container) {
  return infoOf(container)->sampleFormats == 0;
}

// value_or's argument is evaluated even when the format names its own sample format, so the
// container must be known in both cases. Ogg Vorbis, which passes the check only with none set,
// gives kF32.
SampleFormat sampleFormatOf(const ExportFormat& format) {
  return format.sampleFormat.value_or(infoOf(format.container)->defaultSampleFormat);
}

int bitsOf(SampleFormat format) {
  return infoOf(format)->bits;
}

// An unset sample format and an explicit kS16 count alike here, though operator== tells them
// apart. Any peak that is set makes the format non-default, whatever its value.
bool ExportFormat::isDefault() const {
  return container == Container::kWav && rate == kSampleRate &&
         sampleFormat.value_or(SampleFormat::kS16) == SampleFormat::kS16 && !peakDbfs &&
         fadeMs == 0;
}

// Only the first problem is returned. The container comes first because the sample format and rate
// are judged against its row.
std::optional<FormatProblem> checkExportFormat(const ExportFormat& format) {
  const ContainerInfo* container = infoOf(format.container);
  if (!container)
    return FormatProblem{FormatField::kContainer, std::to_string(int(format.container)),
                         "is unknown"};
  if (format.sampleFormat) {
    // Looked up before bitOf, which must not shift by an unknown value.
    const SampleFormatInfo* sampleFormat = infoOf(*format.sampleFormat);
    if (!sampleFormat) {
      return FormatProblem{FormatField::kSampleFormat, std::to_string(int(*format.sampleFormat)),
                           "is unknown"};
    }
    // For kF32 in FLAC, 7 & 8 is 0, and the complaint becomes "cannot be stored in FLAC (it takes
    // 8 16 24)".
    if ((container->sampleFormats & bitOf(*format.sampleFormat)) == 0) {
      FormatProblem problem{FormatField::kSampleFormat, std::string(sampleFormat->name), {}};
      // A lossy container has an empty set, so the list below would come out as "(it takes)" with
      // nothing in it.
      if (container->sampleFormats == 0) {
        problem.complaint = "does not apply to ";
        problem.complaint += container->title;
        problem.complaint += ", which is lossy and stores no sample format";
        return problem;
      }
      problem.complaint = "cannot be stored in ";
      problem.complaint += container->title;
      problem.complaint += " (it takes";
      for (const SampleFormatInfo& f : kSampleFormats) {
        if ((container->sampleFormats & bitOf(f.format)) == 0) continue;
        problem.complaint += ' ';
        problem.complaint += f.name;
      }
      problem.complaint += ')';
      return problem;
    }
  }
  // Both limits are allowed: 8000 passes, 7999 does not.
  if (format.rate < container->minRate || format.rate > container->maxRate) {
    return FormatProblem{FormatField::kRate, std::to_string(format.rate),
                         "is outside " + std::to_string(container->minRate) + " to " +
                             std::to_string(container->maxRate)};
  }
  if (format.peakDbfs) {
    // Must come before the range tests: NaN compares false with everything and would pass both.
    // Exactly 0 and exactly -96 are accepted.
    if (!std::isfinite(*format.peakDbfs))
      return FormatProblem{FormatField::kPeak, numberText(*format.peakDbfs),
                           "is not a finite number"};
    if (*format.peakDbfs > 0)
      return FormatProblem{FormatField::kPeak, numberText(*format.peakDbfs), "is above 0 dBFS"};
    if (*format.peakDbfs < kMinPeakDbfs)
      return FormatProblem{FormatField::kPeak, numberText(*format.peakDbfs),
                           "is below " + numberText(kMinPeakDbfs) + " dBFS"};
  }
  // NaN would pass the test for a negative fade, and so would positive infinity, as a fade has no
  // upper limit.
  if (!std::isfinite(format.fadeMs))
    return FormatProblem{FormatField::kFade, numberText(format.fadeMs), "is not a finite number"};
  if (format.fadeMs < 0)
    return FormatProblem{FormatField::kFade, numberText(format.fadeMs), "is negative"};
  return std::nullopt;
}

std::string formatProblemText(const FormatProblem& problem) {
  static constexpr std::array<std::pair<FormatField, std::string_view>, 5> kFieldNames{{
      {FormatField::kContainer, "container"},
      {FormatField::kSampleFormat, "sample format"},
      {FormatField::kRate, "rate"},
      {FormatField::kPeak, "peak"},
      {FormatField::kFade, "fade"},
  }};
  std::string text;
  // A FormatField without an entry above would leave the text starting with a space, so a new
  // field needs its name there.
  for (const auto& [field, name] : kFieldNames)
    if (field == problem.field) text = name;
  text += ' ';
  text += problem.value;
  text += ' ';
  text += problem.complaint;
  return text;
}

// Only the last extension counts: "a.wav.OGA" gives kOgg. A file called just ".wav" has none, by
// std::filesystem's rule for a leading dot.
std::optional<Container> containerForPath(std::string_view path) {
  std::string extension = std::filesystem::path(path).extension().string();
  // ASCII letters only, so the result does not depend on the locale and other bytes stay as they
  // are.
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  // Without this return, a path with no extension would match WAV's empty second place.
  if (extension.empty()) return std::nullopt;
  for (const ContainerInfo& container : kContainers)
    for (const std::string_view ending : container.extensions)
      if (extension == ending) return container.container;
  return std::nullopt;
}

// Exact match, unlike an extension: "WAV" finds nothing.
std::optional<Container> containerNamed(std::string_view name) {
  for (const ContainerInfo& container : kContainers)
    if (container.name == name) return container.container;
  return std::nullopt;
}

std::string_view extensionOf(Container container) {
  const ContainerInfo* info = infoOf(container);
  return info ? info->extensions[0] : std::string_view();
}

std::vector<std::string_view> extensionsOf(Container container) {
  std::vector<std::string_view> extensions;
  if (const ContainerInfo* info = infoOf(container))
    for (const std::string_view extension : info->extensions)
      if (!extension.empty()) extensions.push_back(extension);
  return extensions;
}

// Decided here and not in the table, so a container added there counts as carrying tags until this
// is changed.
bool carriesTags(Container container) {
  return container != Container::kWav;
}

// The word is not always the width: "32f" is found, "32" is not.
std::optional<SampleFormat> sampleFormatNamed(std::string_view name) {
  for (const SampleFormatInfo& format : kSampleFormats)
    if (format.name == name) return format.format;
  return std::nullopt;
}

std::string containerNames() {
  std::string names;
  for (const ContainerInfo& container : kContainers) {
    if (!names.empty()) names += ' ';
    names += container.name;
  }
  return names;
}

std::string sampleFormatNames() {
  std::string names;
  for (const SampleFormatInfo& format : kSampleFormats) {
    if (!names.empty()) names += ' ';
    names += format.name;
  }
  return names;
}

std::vector<Container> allContainers() {
  std::vector<Container> containers;
  for (const ContainerInfo& container : kContainers) containers.push_back(container.container);
  return containers;
}

std::vector<SampleFormat> allSampleFormats() {
  std::vector<SampleFormat> formats;
  for (const SampleFormatInfo& format : kSampleFormats) formats.push_back(format.format);
  return formats;
}

std::string_view nameOf(Container container) {
  const ContainerInfo* info = infoOf(container);
  return info ? info->name : std::string_view();
}

std::string_view titleOf(Container container) {
  const ContainerInfo* info = infoOf(container);
  return info ? info->title : std::string_view();
}

std::string_view nameOf(SampleFormat format) {
  const SampleFormatInfo* info = infoOf(format);
  return info ? info->name : std::string_view();
}

// Empty for a lossy container and for an unknown one alike.
std::vector<SampleFormat> sampleFormatsOf(Container container) {
  std::vector<SampleFormat> formats;
  const ContainerInfo* info = infoOf(container);
  for (const SampleFormatInfo& format : kSampleFormats)
    if (info && (info->sampleFormats & bitOf(format.format)) != 0) formats.push_back(format.format);
  return formats;
}

// Ogg Vorbis gives kF32 even though sampleFormatsOf lists nothing for it. An unknown container
// falls back to 16-bit.
SampleFormat defaultSampleFormatOf(Container container) {
  const ContainerInfo* info = infoOf(container);
  return info ? info->defaultSampleFormat : SampleFormat::kS16;
}

}  // namespace chirpel
