// Export formats, checked by reading the files back with libsndfile: the default format against
// the renderer's image, every other format for its rate, sample format, length, peak and pitch.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "design/Designs.h"
#include "design/Presets.h"
#include "io/AudioExport.h"
#include "io/SoundCode.h"
#include "synth/Render.h"

namespace chirpel {
namespace {

// Renders sounds, exports them with exportSound to bytes in memory, and has libsndfile decode
// those bytes again, so the checks rest on what another reader finds in the file and not on the
// exporter's own account. Decoding goes through callbacks over the byte vector, and only the tag
// tests need files on disk. One parameterized suite runs the same checks over a table of
// containers, sample formats and rates. Single tests then cover resampling, fades, peak level and
// loudness matching, and others the format check, the name tables and the tags. Expected lengths
// and sample values come mostly from the renderer's 16-bit image, so trimming and rounding are not
// worked out a second time here.
const double kDefaultPeak = 32000.0 / 32768.0;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A file read back: what its header says and its samples as fractions of full scale.
struct Decoded {
  // Starts zeroed because libsndfile wants the format field at 0 when it opens a file for reading;
  // sf_open_virtual then fills in what the header says.
  SF_INFO info{};
  std::vector<double> samples;
  // Empty when the file opened and read through to its end. After a read error the samples decoded
  // before it are still in the vector, so tests check this first.
  std::string error;
};

// The state behind libsndfile's virtual I/O callbacks, which get it back as the user pointer. It
// refers to the caller's bytes without copying them, so both must stay alive until the file is
// closed.
struct ReadOnlyBytes {
  const std::vector<uint8_t>& bytes;
  sf_count_t position = 0;

  static ReadOnlyBytes& of(void* user) { return *static_cast<ReadOnlyBytes*>(user); }
  static sf_count_t length(void* user) { return sf_count_t(of(user).bytes.size()); }
  // Clamps the result to the data, so position stays between 0 and the length and read can rely on
  // that. With 100 bytes, SEEK_END and -10 give 90, while SEEK_END and +10 give 100, the end. Any
  // whence other than the two tested counts from the start.
  static sf_count_t seek(sf_count_t offset, int whence, void* user) {
    ReadOnlyBytes& in = of(user);
    const sf_count_t base = whence == SEEK_CUR   ? in.position
                            : whence == SEEK_END ? length(user)
                                                 : 0;
    in.position = std::clamp<sf_count_t>(base + offset, 0, length(user));
    return in.position;
  }
  static sf_count_t read(void* data, sf_count_t count, void* user) {
    ReadOnlyBytes& in = of(user);
    // Cut to what is left, so a read across the end comes back short and one at the end returns 0.
    // The difference cannot be negative, since seek and this function both keep position within
    // the length.
    const sf_count_t n = std::min(count, length(user) - in.position);
    std::memcpy(data, in.bytes.data() + in.position, std::size_t(n));
    in.position += n;
    return n;
  }
  // Fills the table's write slot. The file is opened with SFM_READ, and a count of 0 says that
  // nothing was taken.
  static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
  static sf_count_t tell(void* user) { return of(user).position; }
};

// Opens the bytes as a file and collects all samples as doubles, with full scale at 1. Failure is
// reported in the error field, not by a test assertion, so each caller decides what it expects.
Decoded decode(const std::vector<uint8_t>& bytes) {
  Decoded decoded;
  ReadOnlyBytes in{bytes};
  SF_VIRTUAL_IO io{&ReadOnlyBytes::length, &ReadOnlyBytes::seek, &ReadOnlyBytes::read,
                   &ReadOnlyBytes::write, &ReadOnlyBytes::tell};
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &decoded.info, &in);
  if (!file) {
    // With no handle to ask, a null argument makes libsndfile give the error of the last failed
    // open.
    decoded.error = sf_strerror(nullptr);
    return decoded;
  }
  // Read to the end rather than trusting the header: FLAC has no way to say "no samples".
  double chunk[4096];
  // The call counts frames, not samples. The chunk's size and the inserted range are right because
  // the exports have one channel, where the two counts are equal.
  for (sf_count_t n; (n = sf_readf_double(file, chunk, 4096)) > 0;)
    decoded.samples.insert(decoded.samples.end(), chunk, chunk + n);
  // A read of 0 frames can mean the end or a failure, and this tells them apart. It has to come
  // before sf_close, which frees the handle.
  if (sf_error(file) != SF_ERR_NO_ERROR) decoded.error = sf_strerror(file);
  sf_close(file);
  return decoded;
}

// The largest magnitude of either sign, 0 for no samples. A NaN is passed over, because std::max
// keeps its first argument when the comparison is false, so a test that cares about NaN must look
// for it separately.
double loudest(const std::vector<double>& samples) {
  double peak = 0;
  for (const double s : samples) peak = std::max(peak, std::fabs(s));
  return peak;
}

// How many samples are left once the renderer's image has trimmed the sound, worked out from its
// size: after the header each sample takes two bytes, so 200 bytes of data mean 100 samples.
std::size_t keptByImage(const std::vector<float>& samples) {
  return (buildWavImage(samples).size() - kWavHeaderSize) / 2;
}

// Puts a little-endian sample together from its two bytes. Bytes 1 and 255 give 65281, which as
// int16_t is -255; without the cast negative samples would come out as large positive ones.
int16_t imageSample(const WavImage& image, std::size_t k) {
  return int16_t(image[kWavHeaderSize + 2 * k] | image[kWavHeaderSize + 2 * k + 1] << 8);
}

// One generator goes first through the preset and then through the rendering, so the seed settles
// the whole sound. Giving the rendering a fresh generator would change the samples behind each
// seed used here.
std::vector<float> presetSamples(const Preset& preset, uint32_t seed) {
  SoundParams params;
  resetParams(params);
  PcgRandom random(seed);
  preset.apply(params, random);
  return generateSamples(params, random);
}

// Leaves the peak and the fade at ExportFormat's defaults, and tests about those set them
// afterwards. Passing nullopt asks for the container's own sample format.
ExportFormat formatOf(Container container, std::optional<SampleFormat> sampleFormat, int rate) {
  ExportFormat format;
  format.container = container;
  format.sampleFormat = sampleFormat;
  format.rate = rate;
  return format;
}

// The step between adjacent codes, as a fraction of full scale.
double stepOf(SampleFormat format) {
  switch (format) {
    case SampleFormat::kU8:
      return 1.0 / 128;
    case SampleFormat::kS16:
      return 1.0 / 32768;
    case SampleFormat::kS24:
      return 1.0 / 8388608;
    case SampleFormat::kF32:
      break;
  }
  // Float samples have no fixed step. Zero works as a term in a tolerance but not as a divisor, so
  // the peak check deals with kF32 in a branch of its own before it divides by the step.
  return 0;
}

TEST(DefaultFormat, IsTheRenderersImageForEveryPreset) {
  for (const Preset& preset : kPresets) {
    for (const uint32_t seed : {1u, 99u}) {
      SCOPED_TRACE(std::string(preset.name) + " seed " + std::to_string(seed));
      SoundParams params;
      resetParams(params);
      PcgRandom random(seed);
      preset.apply(params, random);
      // Two generators with the same seed, because each of the two paths consumes random numbers.
      // Sharing one would start the second path from a different state and the images could
      // differ.
      PcgRandom forExport(seed + 1);
      PcgRandom forRender(seed + 1);
      ExportFormat format;
      // The image it is compared with has no fade, so the test states that here and does not lean
      // on the default.
      format.fadeMs = 0;
      const ExportedSound sound = exportSound(generateSamples(params, forExport), format);
      const WavImage image = renderWav(params, forRender);
      EXPECT_EQ(sound.bytes, image);
      EXPECT_EQ(sound.frames, (image.size() - kWavHeaderSize) / 2);
      EXPECT_TRUE(sound.error.empty());
    }
  }
}

struct FormatCase {
  Container container;
  std::optional<SampleFormat> sampleFormat;
  int rate;
  // What libsndfile should report for the file: its container constant combined with its subtype
  // constant.
  int sndfileFormat;
};

// The sample format's number, or "own" for the container's own.
std::string sampleFormatText(const FormatCase& c) {
  return c.sampleFormat ? std::to_string(int(*c.sampleFormat)) : "own";
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in FormatCase's namespace.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << std::string(extensionOf(c.container)) << " format " << sampleFormatText(c) << " at "
      << c.rate;
}

// Four WAV sample formats at six rates make 24 cases, and five FLAC and three Ogg cases bring the
// suite to 32. Test names are built from container, sample format and rate, so no two cases may
// agree in all three.
std::vector<FormatCase> formatCases() {
  std::vector<FormatCase> cases;
  const std::pair<SampleFormat, int> wavFormats[] = {{SampleFormat::kU8, SF_FORMAT_PCM_U8},
                                                     {SampleFormat::kS16, SF_FORMAT_PCM_16},
                                                     {SampleFormat::kS24, SF_FORMAT_PCM_24},
                                                     {SampleFormat::kF32, SF_FORMAT_FLOAT}};
  for (const auto& [sampleFormat, subtype] : wavFormats)
    for (const int rate : {8000, 22050, 44100, 48000, 96000, 192000})
      cases.push_back({Container::kWav, sampleFormat, rate, SF_FORMAT_WAV | subtype});
  // FLAC keeps 8-bit samples signed, so the subtype here is PCM_S8 where the WAV case of the same
  // sample format expects PCM_U8.
  cases.push_back({Container::kFlac, SampleFormat::kU8, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_S8});
  cases.push_back({Container::kFlac, SampleFormat::kS16, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16});
  cases.push_back({Container::kFlac, SampleFormat::kS24, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_24});
  cases.push_back(
      {Container::kFlac, SampleFormat::kS24, 192000, SF_FORMAT_FLAC | SF_FORMAT_PCM_24});
  // With no sample format asked for, FLAC is expected to store 16 bits.
  cases.push_back({Container::kFlac, std::nullopt, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16});
  for (const int rate : {8000, 48000, 192000})
    cases.push_back({Container::kOgg, std::nullopt, rate, SF_FORMAT_OGG | SF_FORMAT_VORBIS});
  return cases;
}

// Supplies the tests below with the case's format and one shared sound, so that results differ by
// format and not by input.
class Formats : public testing::TestWithParam<FormatCase> {
 protected:
  ExportFormat format() const {
    return formatOf(GetParam().container, GetParam().sampleFormat, GetParam().rate);
  }
  // The default sound has a silent end to trim.
  static const std::vector<float>& sound() {
    // Rendered on first use and then kept, since the suite asks for it in dozens of tests. It is
    // handed out as a const reference, so an export cannot change it for the next test.
    static const std::vector<float> samples = [] {
      SoundParams params;
      resetParams(params);
      PcgRandom random(1);
      return generateSamples(params, random);
    }();
    return samples;
  }
};

TEST_P(Formats, ReadsBackWithTheAskedLayoutLengthAndPeak) {
  const FormatCase& c = GetParam();
  const ExportedSound exported = exportSound(sound(), format());
  ASSERT_EQ(exported.error, "");
  const Decoded file = decode(exported.bytes);
  ASSERT_EQ(file.error, "");
  EXPECT_EQ(file.info.samplerate, c.rate);
  EXPECT_EQ(file.info.channels, 1);
  EXPECT_EQ(file.info.format, c.sndfileFormat);
  // The header's count and the count of samples really decoded are checked separately, as either
  // could be wrong while the other is right.
  EXPECT_EQ(std::size_t(file.info.frames), exported.frames);
  EXPECT_EQ(file.samples.size(), exported.frames);
  // The trimmed length carried over to the new rate: 10000 samples kept at 44100 Hz become 5000 at
  // 22050 and 10884 at 48000. Two frames either way are allowed for how the ends are rounded.
  const double expectedFrames = std::round(double(keptByImage(sound())) * c.rate / 44100);
  EXPECT_NEAR(double(exported.frames), expectedFrames, 2);

  const double peak = loudest(file.samples);
  if (c.container == Container::kOgg) {
    // Lossy: the decoded peak strays from the encoded one, which is lower than the others'.
    EXPECT_NEAR(peak, std::pow(10.0, kLossyDefaultPeakDbfs / 20), 0.15);
  } else if (c.sampleFormat == SampleFormat::kF32) {
    // Exact equality is sound here, because 32000/32768 is 0.9765625, which a float holds without
    // rounding.
    EXPECT_EQ(peak, double(float(kDefaultPeak)));
  } else {
    // FLAC with its own format is the one case that gets here without a sample format, hence the
    // fallback to 16 bits.
    const double step = stepOf(c.sampleFormat.value_or(SampleFormat::kS16));
    // The nearest code to the default peak. It falls on a whole code at each depth: 125 of 128,
    // 32000 of 32768 and 8192000 of 8388608, so the comparison needs no tolerance.
    EXPECT_EQ(peak, std::nearbyint(kDefaultPeak / step) * step);
  }
}

TEST_P(Formats, SilenceStaysSilent) {
  const ExportedSound exported = exportSound(std::vector<float>(3000, 0.0f), format());
  ASSERT_EQ(exported.error, "");
  const Decoded file = decode(exported.bytes);
  ASSERT_EQ(file.error, "");
  // Trimming must not reduce silence to an empty file. Without this check the loop below would
  // pass by having nothing to look at.
  ASSERT_GT(file.samples.size(), 0u);
  for (const double s : file.samples) ASSERT_EQ(s, 0.0);
}

// Scaled before the samples are rounded, a matched sound read back from its file is at the target
// within the format's rounding (and Vorbis's loss), and the measure the export reports is the
// file's.
TEST_P(Formats, LoudnessMatchReachesTheTargetAsTheFileHoldsIt) {
  const FormatCase& c = GetParam();
  // Target -20 LUFS, true peak ceiling -1 dBTP, no offset, and the result measured. The target is
  // low enough that the ceiling does not come into play, which the heldByPeak check confirms.
  const LoudnessRequest request{LoudnessMatch{-20.0, -1.0, 0.0}, true};
  const ExportedSound exported = exportSound(sound(), format(), {}, request);
  ASSERT_EQ(exported.error, "");
  // Both are optional and are dereferenced further down, so the test has to stop here if either is
  // absent.
  ASSERT_TRUE(exported.match && exported.loudness);
  EXPECT_FALSE(exported.match->heldByPeak);
  const Decoded file = decode(exported.bytes);
  ASSERT_EQ(file.error, "");
  const std::vector<float> decoded(file.samples.begin(), file.samples.end());
  const Loudness measured = measureLoudness(decoded, c.rate);
  const bool lossy = c.container == Container::kOgg;
  const bool coarse = c.sampleFormat == SampleFormat::kU8;
  // Rounding to 8 bits and Vorbis's loss both shift the loudness a little, so these two get a
  // wider margin.
  EXPECT_NEAR(measured.lufs, -20.0, lossy || coarse ? 0.3 : 0.1);
  // Vorbis alters the samples as it encodes them, so its file cannot be held to the reported
  // figure this tightly. The 8-bit case can, which shows that the report is taken from the rounded
  // samples.
  if (!lossy) {
    EXPECT_NEAR(exported.loudness->lufs, measured.lufs, 1e-3);
  }
}

TEST_P(Formats, SameSoundGivesTheSameBytes) {
  // Also when the samples are handed over to be worked in.
  EXPECT_EQ(exportSound(sound(), format()).bytes, exportSound(sound(), format()).bytes);
  // The left side passes the shared sound by const reference and the right side a temporary copy.
  // For Ogg, equal bytes also need a stream serial number that does not change from one export to
  // the next.
  EXPECT_EQ(exportSound(sound(), format()).bytes,
            exportSound(std::vector<float>(sound()), format()).bytes);
}

INSTANTIATE_TEST_SUITE_P(All, Formats, testing::ValuesIn(formatCases()),
                         [](const testing::TestParamInfo<FormatCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so the extension loses its dot, giving for example
                           // ogg_own_48000.
                           std::string name(extensionOf(info.param.container).substr(1));
                           name += "_";
                           name += sampleFormatText(info.param);
                           name += "_";
                           name += std::to_string(info.param.rate);
                           return name;
                         });

TEST(Export, AtTheRenderRateEverySampleFormatCarriesTheImagesSamples) {
  const std::vector<float> samples = presetSamples(*findPreset("laser"), 5);
  const WavImage image = buildWavImage(samples);
  for (const SampleFormat sampleFormat :
       {SampleFormat::kU8, SampleFormat::kS24, SampleFormat::kF32}) {
    SCOPED_TRACE(int(sampleFormat));
    const Decoded file =
        decode(exportSound(samples, formatOf(Container::kWav, sampleFormat, 44100)).bytes);
    ASSERT_EQ(file.samples.size(), (image.size() - kWavHeaderSize) / 2);
    // Both files round the same value, each by at most half its own step, so they can differ by
    // half the sum of the steps. For 8 bits that is about 0.0039, for float 1/65536. The last term
    // covers floating-point error.
    const double tolerance = (stepOf(sampleFormat) + 1.0 / 32768) / 2 + 1e-9;
    for (std::size_t k = 0; k < file.samples.size(); ++k)
      ASSERT_NEAR(file.samples[k], imageSample(image, k) / 32768.0, tolerance) << "sample " << k;
  }
}

// Rising zero crossings, placed between samples by linear interpolation, over [from, to) seconds.
double frequencyOf(const std::vector<double>& samples, int rate, double from, double to) {
  double first = -1;
  double last = -1;
  int crossings = 0;
  // Starting one sample late keeps k - 1 inside the range, and from -1 when the range starts at 0.
  // The upper end is not checked against the vector, so the sound must last at least until the
  // given time.
  for (std::size_t k = std::size_t(from * rate) + 1; k < std::size_t(to * rate); ++k) {
    if (samples[k - 1] < 0 && samples[k] >= 0) {
      // For samples -1 and 3 the crossing lies a quarter of the way along, as -1 / (-1 - 3) is
      // 0.25. The divisor is below zero whenever the condition holds, so it cannot be a division
      // by zero.
      const double at = double(k - 1) + samples[k - 1] / (samples[k - 1] - samples[k]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  // Crossings enclose one period fewer than their number: 11 of them across 4410 samples at 44100
  // Hz are 10 periods in 0.1 s, or 100 Hz. One crossing gives NaN and none gives minus infinity,
  // and both fail the caller's check that the result is above 100.
  return (crossings - 1) / ((last - first) / rate);
}

TEST(Export, ResamplingKeepsThePitch) {
  SoundParams params;
  resetParams(params);
  params.waveType = 2;  // sine
  // Holds the tone long enough for the measuring window, which runs to 0.5 s.
  params.sustain = 0.5f;
  PcgRandom random(1);
  const std::vector<float> samples = generateSamples(params, random);

  const WavImage image = buildWavImage(samples);
  std::vector<double> original((image.size() - kWavHeaderSize) / 2);
  for (std::size_t k = 0; k < original.size(); ++k) original[k] = imageSample(image, k);
  const double expected = frequencyOf(original, 44100, 0.05, 0.5);
  ASSERT_GT(expected, 100);

  for (const int rate : {48000, 22050}) {
    const Decoded file =
        decode(exportSound(samples, formatOf(Container::kWav, SampleFormat::kS16, rate)).bytes);
    ASSERT_EQ(file.error, "");
    // Compared as a ratio, so the allowed error is half a percent at any pitch. Samples left at
    // 44100 Hz under a header saying 22050 would give 0.5.
    EXPECT_NEAR(frequencyOf(file.samples, file.info.samplerate, 0.05, 0.5) / expected, 1.0, 0.005)
        << rate;
  }
}

// The amplitude of one frequency over samples [from, to), under a Hann window so that a strong
// tone elsewhere does not leak into it.
double toneLevel(const std::vector<double>& samples, int rate, double hz, std::size_t from,
                 std::size_t to) {
  const double pi = std::acos(-1.0);
  double re = 0;
  double im = 0;
  double windowSum = 0;
  for (std::size_t k = from; k < to; ++k) {
    // The weight rises from 0 at the first sample to 1 in the middle and falls back. The range
    // must not be empty, or both the window's length and its sum would be 0.
    const double w = 0.5 - 0.5 * std::cos(2 * pi * double(k - from) / double(to - from));
    const double phase = 2 * pi * hz * double(k) / rate;
    re += w * samples[k] * std::cos(phase);
    im += w * samples[k] * std::sin(phase);
    windowSum += w;
  }
  // Multiplying a sine by its own frequency leaves half its amplitude on average, which the 2
  // makes up for. The hypotenuse of both parts removes the phase, so a tone of amplitude 0.5 gives
  // 0.5 wherever its cycle starts.
  return 2 * std::hypot(re, im) / windowSum;
}

TEST(Export, DownsamplingFiltersOutWhatTheNewRateCannotHold) {
  const double pi = std::acos(-1.0);
  std::vector<float> samples(20000);
  for (std::size_t k = 0; k < samples.size(); ++k)
    samples[k] = float(0.5 * std::sin(2 * pi * 1000 * double(k) / 44100) +
                       0.3 * std::sin(2 * pi * 15000 * double(k) / 44100));
  const Decoded file =
      decode(exportSound(samples, formatOf(Container::kWav, SampleFormat::kF32, 22050)).bytes);
  // The levels are read up to sample 8000, so that many have to exist. About 10000 are expected
  // from 20000 at half the rate.
  ASSERT_GT(file.samples.size(), 8000u);
  const double kept = toneLevel(file.samples, 22050, 1000, 2000, 8000);
  // 15 kHz is above 22050 Hz's limit of 11025 and would fold back to 22050 - 15000 Hz.
  const double folded = toneLevel(file.samples, 22050, 22050 - 15000, 2000, 8000);
  // The peak is set after the 15 kHz tone has gone, so the 1 kHz tone grows past the 0.5 it went
  // in with. Dividing by it below makes the limit, 80 dB down, independent of that scaling.
  EXPECT_GT(kept, 0.5);
  EXPECT_LT(folded / kept, 1e-4);
}

// The image writes such samples as silence; resampled, they must not spread.
TEST(Export, NotANumberAndInfinityAreSilence) {
  std::vector<float> samples(3000, 0.5f);
  samples[1000] = std::numeric_limits<float>::quiet_NaN();
  samples[2000] = std::numeric_limits<float>::infinity();
  for (const int rate : {44100, 48000}) {
    const Decoded file =
        decode(exportSound(samples, formatOf(Container::kWav, SampleFormat::kF32, rate)).bytes);
    ASSERT_EQ(file.error, "");
    for (const double s : file.samples) ASSERT_TRUE(std::isfinite(s)) << rate;
    // The peak has to come from the ordinary samples. If the infinity counted as the loudest,
    // scaling would push the others to zero.
    EXPECT_EQ(loudest(file.samples), double(float(kDefaultPeak))) << rate;
    // Only at the render rate does output sample 1000 correspond to input sample 1000; at 48000 Hz
    // it comes from another moment of the sound.
    if (rate == 44100) {
      EXPECT_EQ(file.samples[1000], 0.0);
    }
  }
}

// A level sound makes the fade's gain readable sample by sample.
TEST(Fade, FallsLinearlyToZeroOnTheLastSample) {
  ExportFormat format = formatOf(Container::kWav, SampleFormat::kF32, 44100);
  format.fadeMs = 10;  // 441 samples
  const Decoded file = decode(exportSound(std::vector<float>(5000, 0.5f), format).bytes);
  ASSERT_EQ(file.samples.size(), 5000u);
  const double peak = double(float(kDefaultPeak));
  for (std::size_t k = 0; k < 5000 - 441; ++k) ASSERT_EQ(file.samples[k], peak) << k;
  // Counted from the end, the gain is 0 for the last sample, 1/441 for the one before and 440/441
  // for the first sample of the ramp, so it joins the level part without a jump.
  for (std::size_t fromEnd = 0; fromEnd < 441; ++fromEnd)
    ASSERT_NEAR(file.samples[4999 - fromEnd], peak * double(fromEnd) / 441, 1e-6) << fromEnd;
  EXPECT_EQ(file.samples.back(), 0.0);
}

TEST(Fade, LongerThanTheSoundFadesAllOfIt) {
  ExportFormat format = formatOf(Container::kWav, SampleFormat::kS24, 44100);
  // Asks for 44100 samples of fade where the sound has 2000. The ramp is then as long as the
  // sound's 1999 steps, so it starts at full gain and sample 1000 gets 999/1999.
  format.fadeMs = 1000;
  const Decoded file = decode(exportSound(std::vector<float>(2000, -0.5f), format).bytes);
  ASSERT_EQ(file.samples.size(), 2000u);
  // The first sample is the loudest left, so it takes the peak.
  const double peak = std::nearbyint(kDefaultPeak * 8388608) / 8388608;
  EXPECT_EQ(file.samples.front(), -peak);
  EXPECT_NEAR(file.samples[1000], -peak * 999 / 1999, 1e-6);
  EXPECT_EQ(file.samples.back(), 0.0);
}

TEST(Fade, AfterResamplingEndsAtZero) {
  ExportFormat format = formatOf(Container::kWav, SampleFormat::kF32, 48000);
  format.fadeMs = 20;  // 960 samples at 48 kHz
  const Decoded file = decode(exportSound(std::vector<float>(20000, 0.5f), format).bytes);
  ASSERT_GT(file.samples.size(), 2000u);
  const std::size_t n = file.samples.size();
  EXPECT_EQ(file.samples[n - 1], 0.0);
  // The resampler rings at the sound's abrupt start, so the level part sits a little below the
  // peak; halfway down the ramp is half of it.
  const double level = file.samples[n - 1 - 960 - 200];
  EXPECT_GT(level, 0.8 * kDefaultPeak);
  EXPECT_NEAR(file.samples[n - 1 - 480] / level, 0.5, 0.01);
}

struct PeakCase {
  SampleFormat sampleFormat;
  double peakDbfs;
  double highest;  // codes as fractions of full scale
  double lowest;
};

TEST(Peak, LoudestSampleSitsAtTheAskedLevel) {
  // The level rounded to a 16-bit code: 32768 times 0.50119 is 16422.9, so the loudest sample
  // should be 16423.
  const double minus6 = std::round(32768 * std::pow(10.0, -6.0 / 20)) / 32768;
  const PeakCase cases[] = {
      {SampleFormat::kS16, -6, minus6, -minus6},
      // Full scale has one code less above zero than below.
      {SampleFormat::kS16, 0, 32767.0 / 32768, -1},
      {SampleFormat::kS24, 0, 8388607.0 / 8388608, -1},
      {SampleFormat::kU8, 0, 127.0 / 128, -1},
      {SampleFormat::kF32, -20, double(float(0.1)), -double(float(0.1))},
  };
  for (const PeakCase& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.sampleFormat)) + " at " + std::to_string(c.peakDbfs));
    ExportFormat format = formatOf(Container::kWav, c.sampleFormat, 44100);
    format.peakDbfs = c.peakDbfs;
    // Equal peaks of both signs let one export show both ends of the range. At 0 dBFS the negative
    // one reaches -1 while the positive one has to stop at the highest code.
    const Decoded file = decode(exportSound({0.25f, -0.5f, 0.5f, 0.0f}, format).bytes);
    ASSERT_EQ(file.samples.size(), 4u);
    EXPECT_EQ(*std::max_element(file.samples.begin(), file.samples.end()), c.highest);
    EXPECT_EQ(*std::min_element(file.samples.begin(), file.samples.end()), c.lowest);
  }
}

// 16-bit at 44.1 kHz keeps the renderer's header when only the level or the fade changes.
TEST(Peak, RenderRateSixteenBitKeepsTheRenderersHeader) {
  const std::vector<float> samples = presetSamples(*findPreset("coin"), 3);
  const WavImage image = buildWavImage(samples);
  ExportFormat format;
  format.peakDbfs = -6;
  for (const double fadeMs : {0.0, 30.0}) {
    format.fadeMs = fadeMs;
    const ExportedSound exported = exportSound(samples, format);
    // Equal sizes are needed before the header comparison, which reads that many bytes from the
    // export. They also show that neither setting alters the length.
    ASSERT_EQ(exported.bytes.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + kWavHeaderSize, exported.bytes.begin()));
    const Decoded file = decode(exported.bytes);
    EXPECT_EQ(loudest(file.samples) * 32768, std::round(32768 * std::pow(10.0, -6.0 / 20)));
  }
}

TEST(LoudnessMatch, APeakThatWouldPassTheCeilingIsHeldAtIt) {
  const std::vector<float> samples = presetSamples(*findPreset("explosion"), 2);
  // At -3 LUFS this sound's peaks would pass the -1.5 dBTP ceiling, so the gain stops there and
  // the loudness falls short by shortLu. If that is 4, the file should measure -7.
  const ExportedSound exported =
      exportSound(samples, ExportFormat{}, {}, {LoudnessMatch{-3.0, -1.5, 0.0}, true});
  ASSERT_TRUE(exported.match);
  EXPECT_TRUE(exported.match->heldByPeak);
  EXPECT_GT(exported.match->shortLu, 0.5);
  EXPECT_NEAR(exported.loudness->truePeakDbtp, -1.5, 0.05);
  EXPECT_NEAR(exported.loudness->lufs, -3.0 - exported.match->shortLu, 0.05);
  // The entry's offset moves the target, the ceiling still holds.
  const ExportedSound quieter =
      exportSound(samples, ExportFormat{}, {}, {LoudnessMatch{-20.0, -1.5, -6.0}, true});
  EXPECT_FALSE(quieter.match->heldByPeak);
  // The offset is added to the target, and -20 with -6 makes -26. So quiet a target leaves the
  // peak below the ceiling, and the match is met in full.
  EXPECT_NEAR(quieter.loudness->lufs, -26.0, 0.1);
}

TEST(LoudnessMatch, SilenceIsNotScaledAndMeasuringChangesNoByte) {
  ExportFormat flac = formatOf(Container::kFlac, std::nullopt, 44100);
  const ExportedSound silent =
      exportSound(std::vector<float>(3000, 0.0f), flac, {}, {LoudnessMatch{}, true});
  ASSERT_EQ(silent.error, "");
  EXPECT_TRUE(silent.match->silent);
  EXPECT_TRUE(silent.loudness->silent());
  EXPECT_EQ(silent.peak, 0);
  const std::vector<float> samples = presetSamples(*findPreset("coin"), 3);
  for (const ExportFormat& format : {ExportFormat{}, flac}) {
    const ExportedSound plain = exportSound(samples, format);
    // Measures without matching, so the bytes must equal the plain export's and the match stays
    // empty.
    const ExportedSound measured = exportSound(samples, format, {}, {std::nullopt, true});
    EXPECT_EQ(measured.bytes, plain.bytes);
    EXPECT_FALSE(plain.loudness);
    ASSERT_TRUE(measured.loudness);
    EXPECT_TRUE(std::isfinite(measured.loudness->lufs));
    EXPECT_FALSE(measured.match);
  }
}

struct CheckCase {
  const char* what;
  ExportFormat format;
  // Empty when the format should be accepted.
  std::string message;
};

// Each case begins with the default format and changes just what it names, so a message can be
// traced to that change. The parameter is a plain function pointer, which means the lambdas must
// not capture anything.
ExportFormat with(void (*change)(ExportFormat&)) {
  ExportFormat format;
  change(format);
  return format;
}

TEST(CheckExportFormat, NamesTheFieldAndValue) {
  // The rates stand on both sides of each limit and at the ends of int. The NaN with its sign bit
  // set must still be written as nan, though C's own formatting may print -nan for it.
  const CheckCase cases[] = {
      {"lowest rate", with([](ExportFormat& f) { f.rate = 8000; }), ""},
      {"highest rate", with([](ExportFormat& f) { f.rate = 192000; }), ""},
      {"ogg in its own format", with([](ExportFormat& f) { f.container = Container::kOgg; }), ""},
      {"flac 8-bit", with([](ExportFormat& f) {
         f.container = Container::kFlac;
         f.sampleFormat = SampleFormat::kU8;
       }),
       ""},
      {"full scale", with([](ExportFormat& f) { f.peakDbfs = 0; }), ""},
      {"rate 0", with([](ExportFormat& f) { f.rate = 0; }), "rate 0 is outside 8000 to 192000"},
      {"rate 7999", with([](ExportFormat& f) { f.rate = 7999; }),
       "rate 7999 is outside 8000 to 192000"},
      {"rate 192001", with([](ExportFormat& f) { f.rate = 192001; }),
       "rate 192001 is outside 8000 to 192000"},
      {"rate 1e9", with([](ExportFormat& f) { f.rate = 1000000000; }),
       "rate 1000000000 is outside 8000 to 192000"},
      {"rate INT_MIN", with([](ExportFormat& f) { f.rate = INT_MIN; }),
       "rate -2147483648 is outside 8000 to 192000"},
      {"rate INT_MAX", with([](ExportFormat& f) { f.rate = INT_MAX; }),
       "rate 2147483647 is outside 8000 to 192000"},
      {"float flac", with([](ExportFormat& f) {
         f.container = Container::kFlac;
         f.sampleFormat = SampleFormat::kF32;
       }),
       "sample format 32f cannot be stored in FLAC (it takes 8 16 24)"},
      {"ogg of 16 bits", with([](ExportFormat& f) {
         f.container = Container::kOgg;
         f.sampleFormat = SampleFormat::kS16;
       }),
       "sample format 16 does not apply to Ogg Vorbis, which is lossy and stores no sample format"},
      {"ogg of floats", with([](ExportFormat& f) {
         f.container = Container::kOgg;
         f.sampleFormat = SampleFormat::kF32;
       }),
       "sample format 32f does not apply to Ogg Vorbis, which is lossy and stores no sample "
       "format"},
      {"unknown sample format", with([](ExportFormat& f) { f.sampleFormat = SampleFormat(9); }),
       "sample format 9 is unknown"},
      {"negative fade", with([](ExportFormat& f) { f.fadeMs = -1; }), "fade -1 is negative"},
      {"NaN fade", with([](ExportFormat& f) { f.fadeMs = kNaN; }),
       "fade nan is not a finite number"},
      {"negative NaN fade", with([](ExportFormat& f) { f.fadeMs = -kNaN; }),
       "fade nan is not a finite number"},
      {"endless fade", with([](ExportFormat& f) { f.fadeMs = kInf; }),
       "fade inf is not a finite number"},
      {"peak above full scale", with([](ExportFormat& f) { f.peakDbfs = 3; }),
       "peak 3 is above 0 dBFS"},
      {"NaN peak", with([](ExportFormat& f) { f.peakDbfs = kNaN; }),
       "peak nan is not a finite number"},
      {"peak of nothing", with([](ExportFormat& f) { f.peakDbfs = -kInf; }),
       "peak -inf is not a finite number"},
      // Below the floor a 16-bit file is all zeros; at it, its loudest sample is still 1.
      {"peak below the floor", with([](ExportFormat& f) { f.peakDbfs = -96.01; }),
       "peak -96.01 is below -96 dBFS"},
      {"peak of almost nothing", with([](ExportFormat& f) { f.peakDbfs = -1e308; }),
       "peak -1e+308 is below -96 dBFS"},
      {"peak at the floor", with([](ExportFormat& f) { f.peakDbfs = -96; }), ""},
      {"unknown container", with([](ExportFormat& f) { f.container = Container(7); }),
       "container 7 is unknown"},
  };
  for (const CheckCase& c : cases) {
    const std::optional<FormatProblem> problem = checkExportFormat(c.format);
    EXPECT_EQ(problem ? formatProblemText(*problem) : "", c.message) << c.what;
    // Exporting runs into the same refusal with the same text, and a refused format yields no
    // bytes that a caller could take for a file.
    const ExportedSound exported = exportSound(std::vector<float>(100, 0.5f), c.format);
    EXPECT_EQ(exported.error, c.message) << c.what;
    EXPECT_EQ(exported.bytes.empty(), !c.message.empty()) << c.what;
  }
}

TEST(Containers, FromPathsAndNames) {
  // Case does not matter and the last extension decides. A dot in a folder's name does not count,
  // so sounds.wav/boom has no container.
  const std::pair<const char*, std::optional<Container>> paths[] = {
      {"boom.wav", Container::kWav},       {"out/BOOM.WAV", Container::kWav},
      {"a.b/boom.Flac", Container::kFlac}, {"boom.ogg", Container::kOgg},
      {"boom.OGA", Container::kOgg},       {"boom", std::nullopt},
      {"boom.wav.txt", std::nullopt},      {"sounds.wav/boom", std::nullopt},
      {"boom.mp3", std::nullopt},          {"", std::nullopt},
  };
  for (const auto& [path, container] : paths) EXPECT_EQ(containerForPath(path), container) << path;

  for (const Container c : {Container::kWav, Container::kFlac, Container::kOgg}) {
    std::string path = "x";
    path += extensionOf(c);
    EXPECT_EQ(containerForPath(path), c);
    EXPECT_EQ(containerNamed(extensionOf(c).substr(1)), c);
  }
  EXPECT_EQ(containerNamed("mp3"), std::nullopt);
  EXPECT_EQ(containerNamed(""), std::nullopt);
}

TEST(SampleFormats, ByName) {
  EXPECT_EQ(sampleFormatNames(), "8 16 24 32f");
  EXPECT_EQ(sampleFormatNamed("8"), SampleFormat::kU8);
  EXPECT_EQ(sampleFormatNamed("16"), SampleFormat::kS16);
  EXPECT_EQ(sampleFormatNamed("24"), SampleFormat::kS24);
  EXPECT_EQ(sampleFormatNamed("32f"), SampleFormat::kF32);
  // Names must match whole: 32 is not short for 32f, and a trailing space is not trimmed.
  for (const char* name : {"32", "12", "", "16 "}) EXPECT_EQ(sampleFormatNamed(name), std::nullopt);
}

// The lists that help texts are made from tell what the formats do: every name reads back, and a
// container lists exactly the sample formats the check lets it take.
TEST(FormatTable, ListsWhatTheFormatsTake) {
  std::string names;
  for (const Container c : allContainers()) {
    SCOPED_TRACE(std::string(nameOf(c)));
    names += names.empty() ? "" : " ";
    names += nameOf(c);
    EXPECT_EQ(containerNamed(nameOf(c)), c);
    EXPECT_FALSE(titleOf(c).empty());
    const std::vector<SampleFormat> stored = sampleFormatsOf(c);
    for (const SampleFormat f : allSampleFormats()) {
      ExportFormat format;
      format.container = c;
      format.sampleFormat = f;
      // Compares two answers to the same question, where an empty optional from the check means
      // accepted. For float in FLAC both sides are false, which passes. Requiring a count of
      // exactly 1 also catches a format listed twice.
      EXPECT_EQ(std::count(stored.begin(), stored.end(), f) == 1, !checkExportFormat(format))
          << nameOf(f);
    }
    // A container that lists no sample formats, as Ogg does, has no default to look for.
    if (!stored.empty()) {
      EXPECT_EQ(std::count(stored.begin(), stored.end(), defaultSampleFormatOf(c)), 1);
    }
  }
  EXPECT_EQ(names, containerNames());
  for (const SampleFormat f : allSampleFormats()) EXPECT_EQ(sampleFormatNamed(nameOf(f)), f);
}

TEST(Export, EmptyInputGivesAnEmptyFile) {
  for (const Container c : {Container::kWav, Container::kFlac, Container::kOgg}) {
    // Asks for a rate other than the renderer's, so the empty sound is also put to a change of
    // rate.
    const ExportedSound exported = exportSound({}, formatOf(c, std::nullopt, 48000));
    ASSERT_EQ(exported.error, "") << int(c);
    EXPECT_EQ(exported.frames, 0u);
    const Decoded file = decode(exported.bytes);
    EXPECT_EQ(file.error, "") << int(c);
    EXPECT_EQ(file.samples.size(), 0u);
  }
}

// A file of the test's own in the temporary folder, removed at the end.
class TaggedFile : public testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove(path_); }
  // Names the file after the running test, so different tests do not write over each other, and
  // returns its path. Calling it again with the same extension replaces the file.
  std::string written(const std::vector<uint8_t>& bytes, std::string_view extension) {
    path_ =
        (std::filesystem::path(testing::TempDir()) /
         (testing::UnitTest::GetInstance()->current_test_info()->name() + std::string(extension)))
            .string();
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before the path goes to a reader.
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path_;
  }
  std::string path_;
};

TEST_F(TaggedFile, FlacAndOggCarryTheTitleAndCodeWavNeither) {
  const SoundParams params = [] {
    SoundParams p;
    resetParams(p);
    PcgRandom random(5);
    kPresets[0].apply(p, random);
    return p;
  }();
  PcgRandom random(1);
  const std::vector<float> samples = generateSamples(params, random);
  const SoundTags tags{"coin pickup", encodeSoundCode(params)};
  for (const Container c : allContainers()) {
    // 24-bit WAV goes through the same library as FLAC and Ogg, which would take tags there too.
    const ExportFormat format =
        formatOf(c, c == Container::kOgg ? std::nullopt : std::optional(SampleFormat::kS24), 48000);
    const ExportedSound tagged = exportSound(samples, format, tags);
    ASSERT_EQ(tagged.error, "") << nameOf(c);
    const ReadTags read = readSoundTags(written(tagged.bytes, extensionOf(c)));
    EXPECT_EQ(read.error, "") << nameOf(c);
    if (carriesTags(c)) {
      EXPECT_EQ(read.title, tags.title) << nameOf(c);
      EXPECT_EQ(read.code, tags.code) << nameOf(c);
      // Tags change the file's bytes, so the decoded samples are compared instead, to show that
      // the sound is untouched.
      EXPECT_EQ(decode(tagged.bytes).samples, decode(exportSound(samples, format).bytes).samples);
    } else {
      // Here the bytes themselves can be compared: a container without tags must ignore them
      // completely.
      EXPECT_EQ(tagged.bytes, exportSound(samples, format).bytes);
      EXPECT_EQ(read.title, "");
      EXPECT_EQ(read.code, std::nullopt);
    }
  }
  // The renderer's own image stays itself, byte for byte.
  EXPECT_EQ(exportSound(samples, ExportFormat{}, tags).bytes, buildWavImage(samples));
}

TEST_F(TaggedFile, OnlyOurCommentWithAWholeCodeGivesACode) {
  const std::string code = encodeSoundCode(defaultRecord());
  // The first comment is well formed. The others lack the prefix, lose the code's first character,
  // carry one character too many, or hold unrelated text.
  const struct {
    std::string comment;
    bool read;
  } cases[] = {
      {std::string(kCodeCommentPrefix) + code, true},
      {code, false},
      {std::string(kCodeCommentPrefix) + code.substr(1), false},
      {std::string(kCodeCommentPrefix) + code + "=", false},
      {"recorded in the attic", false},
  };
  for (const auto& c : cases) {
    // Written by another program: a FLAC file with only this COMMENT.
    const std::string path = written({}, ".flac");
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // Set before any samples are written, since FLAC keeps its metadata ahead of the audio.
    ASSERT_EQ(sf_set_string(file, SF_STR_COMMENT, c.comment.c_str()), 0);
    const short silence[64] = {};
    ASSERT_EQ(sf_writef_short(file, silence, 64), 64);
    // Closing finishes the file, so it has to succeed before the tags are read back by path.
    ASSERT_EQ(sf_close(file), 0);
    const ReadTags read = readSoundTags(path);
    // A comment that holds no code is not an error; the code is just left empty. Only the missing
    // file below gives an error text.
    EXPECT_EQ(read.error, "") << c.comment;
    EXPECT_EQ(read.code, c.read ? std::optional(code) : std::nullopt) << c.comment;
  }
  EXPECT_EQ(readSoundTags(path_ + ".missing").error, "No such file or directory");
}

}  // namespace
}  // namespace chirpel
