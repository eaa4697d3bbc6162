// Finished samples and export in memory against chirpel-cli itself: the samples of the files it
// writes, read back, and the files' bytes, for a table of sounds, rates and formats; and the
// options either call refuses.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "chirpel/chirpel.h"
#include "synth/WavImage.h"

namespace {

// Uses the command-line program as the reference for the library's in-memory results and compares
// the two byte for byte. A sound goes from a preset or a draw to its text code, the code goes into
// a shell command, and the file written comes back as bytes to set beside what the C calls give
// for the same seed, rate and format. The fixture holds one temporary folder for the whole suite,
// and its tests reuse the same output names there. The tests outside the fixture run no child
// process and cover refusals, buffer rules and threads.
class CliFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/chirpel-api-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }

  // What `chirpel-cli render --code CODE --seed SEED OPTIONS -o FILE` writes.
  static std::vector<uint8_t> cliFile(const std::string& code, uint32_t seed,
                                      const std::string& options, const std::string& extension) {
    const std::string path = folder_ + "/out" + extension;
    // Calls with the same extension share one path. The old file goes first, or a run that wrote
    // nothing would be judged by the previous sound's bytes.
    std::filesystem::remove(path);
    const std::string command = std::string(CHIRPEL_CLI) + " render --quiet --code " + code +
                                " --seed " + std::to_string(seed) + " " + options + " -o " + path;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    // When there is no file the stream does not open and the result is an empty vector, so callers
    // must not take the bytes as proof of a good run.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static std::string folder_;
};
std::string CliFiles::folder_;

chirpel_sound preset(const char* name, uint32_t seed) {
  // The initializer gives the record a size the library accepts; a record with another size is
  // refused with CHIRPEL_ERROR_BAD_SIZE.
  chirpel_sound sound = CHIRPEL_SOUND_INIT;
  EXPECT_EQ(chirpel_preset(name, seed, &sound, 1), CHIRPEL_OK);
  return sound;
}

std::string codeOf(const chirpel_sound& sound) {
  // The extra byte is for the terminating null, which the conversion to std::string on return
  // depends on.
  char code[CHIRPEL_CODE_LENGTH + 1];
  std::size_t size = 0;
  EXPECT_EQ(chirpel_encode(&sound, code, sizeof code, &size), CHIRPEL_OK);
  return code;
}

// The sounds of the tables: a long loud noise, a short tone, a random draw, a record no control
// gives (a NaN field and the most sub-steps), and one longer than the image holds.
std::vector<chirpel_sound> tableSounds() {
  // The order matters: the export test picks entries 0 and 2 by index, so new sounds belong at the
  // end.
  std::vector<chirpel_sound> sounds = {preset("explosion", 3), preset("coin", 7)};
  chirpel_sound random = CHIRPEL_SOUND_INIT;
  EXPECT_EQ(chirpel_random(11, &random, 1), CHIRPEL_OK);
  sounds.push_back(random);
  chirpel_sound odd = preset("laser", 5);
  // The NaN has to survive the trip through the text code, or the program and the library would
  // render different records.
  odd.vibrato_strength = std::numeric_limits<float>::quiet_NaN();
  // 127 is accepted, while 128 is refused as out of domain in RecordAndPointerChecksComeFirst.
  odd.super_sample = 127;
  sounds.push_back(odd);
  // Longer than the image keeps, and loudest past its end, which scales the image but not a file
  // made from the kept part.
  chirpel_sound beyond = CHIRPEL_SOUND_INIT;
  EXPECT_EQ(chirpel_default_sound(&beyond), CHIRPEL_OK);
  beyond.attack = 3.0f;
  beyond.super_sample = 0;
  sounds.push_back(beyond);
  return sounds;
}

// The data chunk of a file chirpel-cli wrote, as bytes.
std::vector<uint8_t> dataOf(const std::vector<uint8_t>& file) {
  const std::optional<chirpel::WavData> wav = chirpel::parseWavImage(file.data(), file.size());
  // The failure is recorded without stopping the test, and the empty result then fails the
  // caller's comparison with a real sample count.
  if (!wav) {
    ADD_FAILURE() << "chirpel-cli wrote no WAV file";
    return {};
  }
  return {wav->samples.begin(), wav->samples.end()};
}

// Five sounds, five rates and two sample types make 50 runs of the program. Each is compared with
// the call that fills the caller's buffer and with the one that allocates.
TEST_F(CliFiles, FinishedSamplesAreTheCliFilesSamples) {
  const uint32_t rates[] = {8000, 22050, 44100, 48000, 192000};
  struct Type {
    int type;
    const char* bits;
    std::size_t size;
  };
  const Type types[] = {{CHIRPEL_INT16, "16", 2}, {CHIRPEL_FLOAT32, "32f", 4}};
  for (const chirpel_sound& sound : tableSounds()) {
    const std::string code = codeOf(sound);
    for (const uint32_t rate : rates) {
      for (const Type& type : types) {
        SCOPED_TRACE(code + " at " + std::to_string(rate) + " as " + type.bits);
        // The seed varies with the rate but stays between 1 and 7: 8000 gives 7, 22050 and 44100
        // give 1, 48000 gives 2 and 192000 gives 5.
        const uint32_t seed = rate % 7 + 1;
        const std::vector<uint8_t> expected = dataOf(
            cliFile(code, seed, "--rate " + std::to_string(rate) + " --bits " + type.bits, ".wav"));
        std::size_t needed = 0;
        // A null buffer with capacity 0 asks for the size. The answer is BUFFER_TOO_SMALL, not OK,
        // and the count is in samples, not bytes.
        ASSERT_EQ(chirpel_render_samples(&sound, seed, rate, type.type, nullptr, 0, &needed),
                  CHIRPEL_ERROR_BUFFER_TOO_SMALL);
        // This must stop the test on a mismatch: the buffer below is sized from the file's bytes,
        // but its capacity is given as the needed samples. For 16-bit output, 1000 samples must
        // match 2000 bytes.
        ASSERT_EQ(needed * type.size, expected.size());
        // Raw bytes serve both sample types and compare floats bit for bit. WAV data is
        // little-endian, so the comparison expects a little-endian machine.
        std::vector<uint8_t> samples(expected.size());
        ASSERT_EQ(
            chirpel_render_samples(&sound, seed, rate, type.type, samples.data(), needed, &needed),
            CHIRPEL_OK);
        // Comparing inside EXPECT_TRUE keeps a failure from printing the samples.
        EXPECT_TRUE(samples == expected);

        void* allocated = nullptr;
        std::size_t count = 0;
        // Fatal on failure, since memcmp below reads through the pointer.
        ASSERT_EQ(chirpel_render_samples_alloc(&sound, seed, rate, type.type, &allocated, &count),
                  CHIRPEL_OK);
        EXPECT_EQ(count, needed);
        EXPECT_EQ(std::memcmp(allocated, expected.data(), expected.size()), 0);
        // The library allocated the block, so it goes back through chirpel_free and not free or
        // delete.
        chirpel_free(allocated);
      }
    }
  }
}

// Ten option sets for two sounds. Each row states the same request twice, as command-line words
// and as the struct, so a change to one half needs the same change in the other. Where a word is
// left out, the struct holds the default the program must be using, such as 44100 for the rate.
TEST_F(CliFiles, ExportIsTheCliFileByteForByte) {
  struct Case {
    const char* options;
    const char* extension;
    chirpel_export_options c;
  };
  // Zero is also a peak the export takes, full scale, so has_peak and not this value says that no
  // peak is asked for.
  constexpr double kNone = 0;
  // The first row uses the initializer itself, which ties its defaults to those of the program run
  // without options.
  const Case cases[] = {
      {"", ".wav", CHIRPEL_EXPORT_OPTIONS_INIT},
      {"--bits 8 --rate 22050",
       ".wav",
       {sizeof(chirpel_export_options), CHIRPEL_WAV, 22050, CHIRPEL_SAMPLE_U8, 0, kNone, 0}},
      {"--bits 24 --rate 48000",
       ".wav",
       {sizeof(chirpel_export_options), CHIRPEL_WAV, 48000, CHIRPEL_SAMPLE_S24, 0, kNone, 0}},
      {"--bits 32f",
       ".wav",
       {sizeof(chirpel_export_options), CHIRPEL_WAV, 44100, CHIRPEL_SAMPLE_F32, 0, kNone, 0}},
      {"--peak -1 --fade 50",
       ".wav",
       {sizeof(chirpel_export_options), CHIRPEL_WAV, 44100, CHIRPEL_SAMPLE_DEFAULT, 1, -1, 50}},
      {"",
       ".flac",
       {sizeof(chirpel_export_options), CHIRPEL_FLAC, 44100, CHIRPEL_SAMPLE_DEFAULT, 0, kNone, 0}},
      {"--bits 24 --rate 96000 --fade 20",
       ".flac",
       {sizeof(chirpel_export_options), CHIRPEL_FLAC, 96000, CHIRPEL_SAMPLE_S24, 0, kNone, 20}},
      {"--bits 8",
       ".flac",
       {sizeof(chirpel_export_options), CHIRPEL_FLAC, 44100, CHIRPEL_SAMPLE_U8, 0, kNone, 0}},
      {"",
       ".ogg",
       {sizeof(chirpel_export_options), CHIRPEL_OGG, 44100, CHIRPEL_SAMPLE_DEFAULT, 0, kNone, 0}},
      {"--rate 48000 --peak -3",
       ".ogg",
       {sizeof(chirpel_export_options), CHIRPEL_OGG, 48000, CHIRPEL_SAMPLE_DEFAULT, 1, -3, 0}},
  };
  const std::vector<chirpel_sound> sounds = tableSounds();
  for (const Case& c : cases) {
    for (std::size_t s = 0; s < 2; ++s) {
      const chirpel_sound& sound = sounds[s * 2];  // the explosion and the random draw
      // The trace prints s and not the table index, so "sound 1" in a failure is table entry 2,
      // the random draw.
      SCOPED_TRACE(std::string(c.extension) + " " + c.options + " for sound " + std::to_string(s));
      const std::vector<uint8_t> expected = cliFile(codeOf(sound), 4, c.options, c.extension);
      // A failed run is only recorded inside cliFile. Stopping here keeps an empty file from being
      // used as the reference.
      ASSERT_FALSE(expected.empty());
      std::size_t size = 0;
      // Here the size counts bytes of the finished file, unlike the sample count of
      // chirpel_render_samples.
      ASSERT_EQ(chirpel_export(&sound, 4, &c.c, nullptr, 0, &size), CHIRPEL_ERROR_BUFFER_TOO_SMALL);
      ASSERT_EQ(size, expected.size());
      std::vector<uint8_t> bytes(size);
      ASSERT_EQ(chirpel_export(&sound, 4, &c.c, bytes.data(), bytes.size(), &size), CHIRPEL_OK);
      EXPECT_TRUE(bytes == expected);

      uint8_t* allocated = nullptr;
      // Fatal on failure, because the vector below is built from the returned pointer and size.
      ASSERT_EQ(chirpel_export_alloc(&sound, 4, &c.c, &allocated, &size), CHIRPEL_OK);
      EXPECT_TRUE(std::vector<uint8_t>(allocated, allocated + size) == expected);
      chirpel_free(allocated);
    }
  }
}

TEST(ApiFinished, OptionsOutsideWhatTheCallsTakeAreRefusedAndNothingWritten) {
  const chirpel_sound sound = preset("coin", 1);
  // The fill byte makes a stray write show against the untouched copy. The buffer is also large
  // enough for the accepted exports at the end, so the refusals before them are not about room.
  std::vector<uint8_t> out(CHIRPEL_MAX_RATE * 8, 0xAB);
  const std::vector<uint8_t> untouched = out;
  std::size_t size = 12345;
  // 7999 and 192001 lie one step outside the accepted range; 0 and the largest 32-bit value are
  // the extremes.
  for (const uint32_t rate : {0u, 7999u, 192001u, 0xFFFFFFFFu}) {
    EXPECT_EQ(
        chirpel_render_samples(&sound, 1, rate, CHIRPEL_INT16, out.data(), out.size() / 2, &size),
        CHIRPEL_ERROR_BAD_OPTION)
        << rate;
  }
  for (const int type : {-1, 2}) {
    EXPECT_EQ(chirpel_render_samples(&sound, 1, 44100, type, out.data(), out.size() / 4, &size),
              CHIRPEL_ERROR_BAD_OPTION)
        << type;
  }

  // Each case starts from a fresh copy of these accepted options, so the refusal comes from its
  // own change alone.
  const chirpel_export_options base = CHIRPEL_EXPORT_OPTIONS_INIT;
  // Each with the member at fault and the words that follow its value.
  struct Case {
    const char* what;
    // The lambdas capture nothing, which is what lets them convert to a plain function pointer.
    void (*change)(chirpel_export_options&);
    chirpel_option option;
    const char* complaint;
  };
  // Numeric limits are tried one step outside where that is possible, such as container 3 for a
  // range of 0 to 2. The rate 0x80000000 would turn negative in a 32-bit int, and must still be
  // reported as out of range.
  const Case cases[] = {
      {"size", [](chirpel_export_options& o) { o.size -= 8; }, CHIRPEL_OPTION_SIZE,
       "is not sizeof(chirpel_export_options), 40"},
      {"container", [](chirpel_export_options& o) { o.container = 3; }, CHIRPEL_OPTION_CONTAINER,
       "is not a chirpel_container, 0 to 2"},
      {"negative container", [](chirpel_export_options& o) { o.container = -1; },
       CHIRPEL_OPTION_CONTAINER, "is not a chirpel_container, 0 to 2"},
      {"sample format", [](chirpel_export_options& o) { o.sample_format = 4; },
       CHIRPEL_OPTION_SAMPLE_FORMAT, "is not a chirpel_export_sample, -1 to 3"},
      {"below the default", [](chirpel_export_options& o) { o.sample_format = -2; },
       CHIRPEL_OPTION_SAMPLE_FORMAT, "is not a chirpel_export_sample, -1 to 3"},
      {"Ogg with a sample format",
       [](chirpel_export_options& o) {
         // Both values are accepted on their own and only the pair is refused; the blame goes to
         // the sample format, not the container.
         o.container = CHIRPEL_OGG;
         o.sample_format = CHIRPEL_SAMPLE_S16;
       },
       CHIRPEL_OPTION_SAMPLE_FORMAT,
       "does not apply to Ogg Vorbis, which is lossy and stores no sample format"},
      {"FLAC in float",
       [](chirpel_export_options& o) {
         o.container = CHIRPEL_FLAC;
         // Float is a known sample format, so the complaint is about FLAC and lists what it takes,
         // not the range of the enumeration.
         o.sample_format = CHIRPEL_SAMPLE_F32;
       },
       CHIRPEL_OPTION_SAMPLE_FORMAT, "cannot be stored in FLAC (it takes 8 16 24)"},
      {"low rate", [](chirpel_export_options& o) { o.rate = 7999; }, CHIRPEL_OPTION_RATE,
       "is outside 8000 to 192000"},
      {"rate past int", [](chirpel_export_options& o) { o.rate = 0x80000000u; },
       CHIRPEL_OPTION_RATE, "is outside 8000 to 192000"},
      {"has_peak not 0 or 1", [](chirpel_export_options& o) { o.has_peak = 2; },
       CHIRPEL_OPTION_HAS_PEAK, "is neither 0 nor 1"},
      {"peak above 0 dBFS",
       [](chirpel_export_options& o) {
         o.has_peak = 1;
         o.peak_dbfs = 0.5;
       },
       CHIRPEL_OPTION_PEAK, "is above 0 dBFS"},
      {"NaN peak",
       [](chirpel_export_options& o) {
         o.has_peak = 1;
         // NaN compares false with both limits, so range tests alone would let it through.
         o.peak_dbfs = std::numeric_limits<double>::quiet_NaN();
       },
       CHIRPEL_OPTION_PEAK, "is not a finite number"},
      {"peak below the floor",
       [](chirpel_export_options& o) {
         o.has_peak = 1;
         // This is finite, so the complaint must name the floor and not finiteness.
         o.peak_dbfs = -1e308;
       },
       CHIRPEL_OPTION_PEAK, "is below -96 dBFS"},
      {"peak of nothing",
       [](chirpel_export_options& o) {
         o.has_peak = 1;
         // Minus infinity is also below the floor, but must be reported as not finite, so
         // finiteness has to be decided before the range.
         o.peak_dbfs = -std::numeric_limits<double>::infinity();
       },
       CHIRPEL_OPTION_PEAK, "is not a finite number"},
      {"negative fade", [](chirpel_export_options& o) { o.fade_ms = -1; }, CHIRPEL_OPTION_FADE,
       "is negative"},
      {"infinite fade",
       [](chirpel_export_options& o) { o.fade_ms = std::numeric_limits<double>::infinity(); },
       CHIRPEL_OPTION_FADE, "is not a finite number"},
  };
  for (const Case& c : cases) {
    chirpel_export_options options = base;
    c.change(options);
    uint8_t* allocated = nullptr;
    // A real buffer is passed, so a write made before the refusal would show in the final
    // comparison.
    EXPECT_EQ(chirpel_export(&sound, 1, &options, out.data(), out.size(), &size),
              CHIRPEL_ERROR_BAD_OPTION)
        << c.what;
    EXPECT_EQ(chirpel_export_alloc(&sound, 1, &options, &allocated, &size),
              CHIRPEL_ERROR_BAD_OPTION)
        << c.what;
    // A refused call leaves the caller's pointer null, so there is nothing to free.
    EXPECT_EQ(allocated, nullptr) << c.what;

    // The check refuses what the export refuses, and says which member and why.
    char complaint[CHIRPEL_COMPLAINT_SIZE];
    // The starting value is not one the cases expect, so a call that left it unset would fail.
    int option = -1;
    std::size_t length = 0;
    EXPECT_EQ(chirpel_check_export_options(&options, &option, complaint, sizeof complaint, &length),
              CHIRPEL_ERROR_BAD_OPTION)
        << c.what;
    EXPECT_EQ(option, c.option) << c.what;
    EXPECT_STREQ(complaint, c.complaint) << c.what;
    // The length counts the terminating null: "is negative" has 11 characters and gives 12.
    EXPECT_EQ(length, std::strlen(c.complaint) + 1) << c.what;
  }
  // This has to come before the exports below, which succeed and write into the same buffer.
  EXPECT_TRUE(out == untouched);
  // A peak of exactly 0 dBFS is full scale, which the export takes.
  chirpel_export_options full = base;
  full.has_peak = 1;
  EXPECT_EQ(chirpel_export(&sound, 1, &full, out.data(), out.size(), &size), CHIRPEL_OK);
  // The floor is the lowest peak at which a 16-bit file still holds a sound.
  chirpel_export_options floor = base;
  floor.has_peak = 1;
  floor.peak_dbfs = CHIRPEL_MIN_PEAK_DBFS;
  ASSERT_EQ(chirpel_export(&sound, 1, &floor, out.data(), out.size(), &size), CHIRPEL_OK);
  // The buffer is far larger than the file, so only the first size bytes are handed to the parser.
  const std::vector<uint8_t> data = dataOf(std::vector<uint8_t>(out.begin(), out.begin() + size));
  // At -96 dBFS the 16-bit peak is about 32767 * 10^(-96/20) = 0.52, which rounds to 1; at -97 it
  // would be 0.46 and round to silence. Silence is zero in every byte, so one other byte is
  // enough.
  EXPECT_TRUE(std::any_of(data.begin(), data.end(), [](uint8_t byte) { return byte != 0; }));
}

TEST(ApiFinished, TheOptionsCheckTakesWhatTheExportTakesAndItsBufferAsEverywhere) {
  chirpel_export_options options = CHIRPEL_EXPORT_OPTIONS_INIT;
  char complaint[CHIRPEL_COMPLAINT_SIZE];
  // With no zero byte in the buffer beforehand, the empty string below can only come from the
  // call.
  std::memset(complaint, 'x', sizeof complaint);
  int option = -1;
  std::size_t size = 0;
  EXPECT_EQ(chirpel_check_export_options(&options, &option, complaint, sizeof complaint, &size),
            CHIRPEL_OK);
  EXPECT_EQ(option, CHIRPEL_OPTION_NONE);
  EXPECT_STREQ(complaint, "");
  // An accepted set still yields a complaint, the empty one, whose size is its terminating null.
  EXPECT_EQ(size, 1u);

  options.rate = 7999;
  // A buffer too small for the complaint is reported ahead of the bad rate, so callers can ask for
  // the size first. The text has 25 characters, so the size is 26.
  EXPECT_EQ(chirpel_check_export_options(&options, &option, nullptr, 0, &size),
            CHIRPEL_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, std::strlen("is outside 8000 to 192000") + 1);
  // One byte short, 25 of 26, is still too small; a cut-off complaint does not count as success.
  EXPECT_EQ(chirpel_check_export_options(&options, &option, complaint, size - 1, &size),
            CHIRPEL_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(chirpel_check_export_options(nullptr, &option, complaint, sizeof complaint, &size),
            CHIRPEL_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(chirpel_check_export_options(&options, nullptr, complaint, sizeof complaint, &size),
            CHIRPEL_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(chirpel_check_export_options(&options, &option, complaint, sizeof complaint, nullptr),
            CHIRPEL_ERROR_NULL_ARGUMENT);
}

TEST(ApiFinished, RecordAndPointerChecksComeFirst) {
  chirpel_sound sound = preset("coin", 1);
  // These options are acceptable, so the refusals below come from the record or a pointer.
  const chirpel_export_options options = CHIRPEL_EXPORT_OPTIONS_INIT;
  std::size_t size = 0;
  void* samples = nullptr;
  uint8_t* bytes = nullptr;
  EXPECT_EQ(chirpel_render_samples(nullptr, 1, 44100, CHIRPEL_INT16, nullptr, 0, &size),
            CHIRPEL_ERROR_NULL_ARGUMENT);
  // Null is taken as a size query only with capacity 0; with room claimed for 4 samples it is a
  // null argument.
  EXPECT_EQ(chirpel_render_samples(&sound, 1, 44100, CHIRPEL_INT16, nullptr, 4, &size),
            CHIRPEL_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(chirpel_render_samples(&sound, 1, 44100, CHIRPEL_INT16, nullptr, 0, nullptr),
            CHIRPEL_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(chirpel_render_samples_alloc(&sound, 1, 44100, CHIRPEL_INT16, nullptr, &size),
            CHIRPEL_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(chirpel_export(&sound, 1, nullptr, nullptr, 0, &size), CHIRPEL_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(chirpel_export_alloc(&sound, 1, &options, nullptr, &size), CHIRPEL_ERROR_NULL_ARGUMENT);
  sound.super_sample = 128;
  EXPECT_EQ(chirpel_render_samples_alloc(&sound, 1, 44100, CHIRPEL_INT16, &samples, &size),
            CHIRPEL_ERROR_OUT_OF_DOMAIN);
  EXPECT_EQ(chirpel_export_alloc(&sound, 1, &options, &bytes, &size), CHIRPEL_ERROR_OUT_OF_DOMAIN);
  // The field is put back so that the wrong size is the only fault left.
  sound.super_sample = 0;
  sound.size = 4;
  EXPECT_EQ(chirpel_render_samples(&sound, 1, 44100, CHIRPEL_FLOAT32, nullptr, 0, &size),
            CHIRPEL_ERROR_BAD_SIZE);
  EXPECT_EQ(chirpel_export(&sound, 1, &options, nullptr, 0, &size), CHIRPEL_ERROR_BAD_SIZE);
  // The refused allocating calls above wrote nothing through their output pointers.
  EXPECT_EQ(samples, nullptr);
  EXPECT_EQ(bytes, nullptr);
}

// Finished samples at two rates and an Ogg file, as one string of bytes.
std::string finishedWorkOf(uint32_t seed) {
  // Odd seeds take the explosion and even ones the powerup, so seeds 200 to 207 give four of each.
  const chirpel_sound sound = preset(seed % 2 ? "explosion" : "powerup", seed);
  std::string bytes;
  for (const uint32_t rate : {48000u, 22050u}) {
    void* samples = nullptr;
    std::size_t count = 0;
    EXPECT_EQ(chirpel_render_samples_alloc(&sound, seed, rate, CHIRPEL_FLOAT32, &samples, &count),
              CHIRPEL_OK);
    // The count is in samples and append takes bytes. The copy is made before the block is freed.
    bytes.append(static_cast<const char*>(samples), count * sizeof(float));
    chirpel_free(samples);
  }
  chirpel_export_options options = CHIRPEL_EXPORT_OPTIONS_INIT;
  options.container = CHIRPEL_OGG;
  uint8_t* file = nullptr;
  std::size_t size = 0;
  EXPECT_EQ(chirpel_export_alloc(&sound, seed, &options, &file, &size), CHIRPEL_OK);
  bytes.append(reinterpret_cast<const char*>(file), size);
  chirpel_free(file);
  return bytes;
}

// The results of single calls are the reference, made before any thread starts. A difference would
// mean that calls share state or that output depends on more than its arguments.
TEST(ApiFinished, EightThreadsAtOnceGiveTheBytesOfOneAtATime) {
  constexpr int kThreads = 8;
  std::vector<std::string> alone(kThreads);
  for (int t = 0; t < kThreads; ++t) alone[t] = finishedWorkOf(uint32_t(200 + t));
  std::vector<std::string> together(kThreads);
  // The latch holds the threads until all eight have arrived; without it the first could finish
  // before the last began, and nothing would overlap.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop changes it; the rest is by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // Each thread assigns its own element and the vector keeps its size, so the writes need no
      // lock.
      together[t] = finishedWorkOf(uint32_t(200 + t));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(together[t] == alone[t]) << "thread " << t;
}

}  // namespace
