// libchirpel's C interface, through the shared library, against the core it wraps: bad arguments
// and records of a size the library does not take give their status and change nothing, records
// outside the domain are refused and the rest
// render as the core renders them, the audio-thread render gives generateSamples' samples, and
// renders on eight threads at once give the bytes of the same renders one at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <latch>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "chirpel/chirpel.h"
#include "design/Designs.h"
#include "design/Presets.h"
#include "design/Ranges.h"
#include "io/SoundCode.h"
#include "synth/RandomSource.h"
#include "synth/Render.h"

namespace chirpel {
namespace {

// Records cross between the library and the core as codes, the one form both sides define.
chirpel_sound toC(const SoundParams& params) {
  const std::string code = encodeSoundCode(params);
  // The initializer sets the size member, which the library checks before it writes a record.
  // Without it the decode below would give CHIRPEL_ERROR_BAD_SIZE.
  chirpel_sound sound = CHIRPEL_SOUND_INIT;
  EXPECT_EQ(chirpel_decode(code.data(), code.size(), &sound), CHIRPEL_OK);
  return sound;
}

// The way back from toC. It goes through chirpel_encode, so a record outside the domain fails the
// expectation here, and a test must know that its record encodes before it calls this.
SoundParams fromC(const chirpel_sound& sound) {
  // The extra byte is for the terminator that chirpel_encode writes. The core's decoder is then
  // given the letters alone, without it.
  char code[CHIRPEL_CODE_LENGTH + 1];
  std::size_t size = 0;
  EXPECT_EQ(chirpel_encode(&sound, code, sizeof code, &size), CHIRPEL_OK);
  return decodeSoundCode(std::string_view(code, CHIRPEL_CODE_LENGTH));
}

// Float i of the C record, which holds them in record order from base_freq on.
float floatAt(const chirpel_sound& sound, std::size_t i) {
  float value;
  // The float is copied out byte by byte, since a pointer made by stepping through the struct's
  // bytes may not portably be read as a float array. Index 2, for instance, reads the 4 bytes that
  // begin 8 bytes after base_freq.
  std::memcpy(&value,
              reinterpret_cast<const char*>(&sound) + offsetof(chirpel_sound, base_freq) +
                  i * sizeof(float),
              sizeof value);
  return value;
}

// The writing twin of floatAt, with the same offsets. It lets a test set the fields by index,
// where the C record gives them nothing but names.
void setFloatAt(chirpel_sound& sound, std::size_t i, float value) {
  std::memcpy(
      reinterpret_cast<char*>(&sound) + offsetof(chirpel_sound, base_freq) + i * sizeof(float),
      &value, sizeof value);
}

// Bytes are compared instead of values, so a NaN matches itself, 0 and -0 differ, and a change to
// the size member shows as well.
bool sameBits(const chirpel_sound& a, const chirpel_sound& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// What the core itself gives for a preset and seed, to hold against the library's answer. The name
// must be one findPreset knows, because its result is dereferenced at once. The generator is fresh
// on each call, so equal arguments give equal sounds.
SoundParams presetSound(std::string_view name, uint32_t seed) {
  PcgRandom random(seed);
  return presetSounds(*findPreset(name), random, 1).at(0);
}

// Renders into a buffer of the largest size an image can have, then cuts it to the size reported,
// so that comparing two images compares their lengths too.
std::vector<uint8_t> wavOf(const chirpel_sound& sound, uint32_t seed) {
  std::vector<uint8_t> image(CHIRPEL_MAX_WAV_SIZE);
  std::size_t size = 0;
  EXPECT_EQ(chirpel_render_wav(&sound, seed, image.data(), image.size(), &size), CHIRPEL_OK);
  image.resize(size);
  return image;
}

// The float counterpart of wavOf: room for the longest sound, then cut to the count that
// chirpel_render_into reports.
std::vector<float> samplesOf(const chirpel_sound& sound, uint32_t seed) {
  std::vector<float> samples(CHIRPEL_MAX_SAMPLES);
  std::size_t count = 0;
  EXPECT_EQ(chirpel_render_into(&sound, seed, samples.data(), samples.size(), &count), CHIRPEL_OK);
  samples.resize(count);
  return samples;
}

// Turns samples into their bit patterns for exact comparison. As floats, a NaN would differ from
// itself and 0 would equal -0.
std::vector<uint32_t> bitsOf(const std::vector<float>& samples) {
  std::vector<uint32_t> bits;
  for (const float s : samples) bits.push_back(std::bit_cast<uint32_t>(s));
  return bits;
}

TEST(ApiArguments, NullPointersGiveTheirStatusAndWriteNothing) {
  const chirpel_sound sound = toC(defaultRecord());
  // A coin and not the default record, so that a call which wrongly filled in defaults would
  // change it and be caught by the comparison with the copy.
  chirpel_sound out = toC(presetSound("coin", 1));
  const chirpel_sound before = out;
  char text[CHIRPEL_CODE_LENGTH + 1];
  uint8_t bytes[16];
  uint8_t* allocated = nullptr;
  float samples[16];
  std::size_t size = 0;
  const char* name = nullptr;
  struct Case {
    const char* what;
    chirpel_status status;
  };
  // The calls run while this table is being built, from top to bottom, and it keeps their
  // statuses. They share the same outputs, so one look at those afterwards covers the whole table.
  const Case cases[] = {
      {"default_sound", chirpel_default_sound(nullptr)},
      {"decode text", chirpel_decode(nullptr, 0, &out)},
      {"decode out", chirpel_decode("", 0, nullptr)},
      {"check_code", chirpel_check_code(nullptr, 0)},
      {"decode_strict text", chirpel_decode_strict(nullptr, 0, &out)},
      {"decode_strict out", chirpel_decode_strict("", 0, nullptr)},
      {"encode sound", chirpel_encode(nullptr, text, sizeof text, &size)},
      {"encode buffer", chirpel_encode(&sound, nullptr, sizeof text, &size)},
      {"encode size", chirpel_encode(&sound, text, sizeof text, nullptr)},
      {"render_wav sound", chirpel_render_wav(nullptr, 1, bytes, sizeof bytes, &size)},
      {"render_wav buffer", chirpel_render_wav(&sound, 1, nullptr, sizeof bytes, &size)},
      {"render_wav size", chirpel_render_wav(&sound, 1, bytes, sizeof bytes, nullptr)},
      {"render_wav_alloc sound", chirpel_render_wav_alloc(nullptr, 1, &allocated, &size)},
      {"render_wav_alloc out", chirpel_render_wav_alloc(&sound, 1, nullptr, &size)},
      {"render_wav_alloc size", chirpel_render_wav_alloc(&sound, 1, &allocated, nullptr)},
      {"render_into sound", chirpel_render_into(nullptr, 1, samples, 16, &size)},
      {"render_into buffer", chirpel_render_into(&sound, 1, nullptr, 16, &size)},
      {"render_into count", chirpel_render_into(&sound, 1, samples, 16, nullptr)},
      {"random", chirpel_random(1, nullptr, 1)},
      {"preset name", chirpel_preset(nullptr, 1, &out, 1)},
      {"preset out", chirpel_preset("coin", 1, nullptr, 1)},
      {"mutate input", chirpel_mutate(nullptr, 1, &out, 1)},
      {"mutate out", chirpel_mutate(&sound, 1, nullptr, 1)},
      {"preset_name", chirpel_preset_name(0, nullptr)},
      {"quantize in", chirpel_quantize(nullptr, &out)},
      {"quantize out", chirpel_quantize(&sound, nullptr)},
      {"to_controls in", chirpel_to_controls(nullptr, &out)},
      {"to_controls out", chirpel_to_controls(&sound, nullptr)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, CHIRPEL_ERROR_NULL_ARGUMENT) << c.what;
  EXPECT_TRUE(sameBits(out, before));
  // The calls that got a valid size pointer along with a bad argument must have left the 0 in
  // place.
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(allocated, nullptr);
  EXPECT_EQ(name, nullptr);
  // There is no status to check: freeing NULL must simply return, and a crash would fail the test.
  chirpel_free(nullptr);
}

// Every function that reads or fills a record checks its size first: none is the library's but
// sizeof(chirpel_sound), which the header's initializer sets. A record of another size is neither
// read nor written.
TEST(ApiRecordSize, OnlyTheHeadersSizeIsTaken) {
  // Kept as the reference for the well-sized output below, which has to come through the refused
  // calls unchanged.
  const chirpel_sound blank = CHIRPEL_SOUND_INIT;
  chirpel_sound initialized = blank;
  EXPECT_EQ(initialized.size, sizeof(chirpel_sound));
  const std::string code = encodeSoundCode(presetSound("coin", 1));
  const uint32_t good = sizeof(chirpel_sound);
  // 0 is a record of the layout before the size member, which leads with wave_type 0.
  for (const uint32_t size : {0u, 4u, good - 4, good - 1, good + 1, good + 4, 2 * good}) {
    SCOPED_TRACE(size);
    // The record is valid in all but its size, which is changed after toC, since the library would
    // not have filled it otherwise. A refusal can therefore only be due to the size.
    chirpel_sound sound = toC(presetSound("laser", 2));
    sound.size = size;
    chirpel_sound out = sound;
    // Two records, both of the wrong size, for the functions that fill several at once. Both are
    // checked afterwards, so a write to the second would show too.
    std::vector<chirpel_sound> many(2, sound);
    const chirpel_sound wellSized = toC(presetSound("laser", 2));
    char text[CHIRPEL_CODE_LENGTH + 1] = {};
    uint8_t bytes[16] = {};
    uint8_t* allocated = nullptr;
    float samples[16] = {};
    // Starts at 7 so that a call which reported a length, or cleared it to 0, before checking the
    // record would be noticed.
    std::size_t length = 7;
    struct Case {
      const char* what;
      chirpel_status status;
    };
    // The functions with both an input and an output record are called with just one of them badly
    // sized, so that each of the two checks must do its own work. For chirpel_to_controls this is
    // done for the input alone.
    const Case cases[] = {
        {"default_sound", chirpel_default_sound(&out)},
        {"decode", chirpel_decode(code.data(), code.size(), &out)},
        {"decode_strict", chirpel_decode_strict(code.data(), code.size(), &out)},
        {"encode", chirpel_encode(&sound, text, sizeof text, &length)},
        {"render_wav", chirpel_render_wav(&sound, 1, bytes, sizeof bytes, &length)},
        {"render_wav_alloc", chirpel_render_wav_alloc(&sound, 1, &allocated, &length)},
        {"render_into", chirpel_render_into(&sound, 1, samples, 16, &length)},
        {"random", chirpel_random(1, many.data(), many.size())},
        {"preset", chirpel_preset("coin", 1, many.data(), many.size())},
        {"mutate input", chirpel_mutate(&sound, 1, &initialized, 1)},
        {"mutate out", chirpel_mutate(&wellSized, 1, many.data(), many.size())},
        {"quantize in", chirpel_quantize(&sound, &initialized)},
        {"quantize out", chirpel_quantize(&wellSized, &out)},
        {"to_controls", chirpel_to_controls(&sound, &initialized)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.status, CHIRPEL_ERROR_BAD_SIZE) << c.what;
    EXPECT_TRUE(sameBits(out, sound));
    for (const chirpel_sound& one : many) EXPECT_TRUE(sameBits(one, sound));
    // This record had a valid size and was the output of calls whose input was refused, so it
    // shows that the input is checked before the output is written.
    EXPECT_TRUE(sameBits(initialized, blank));
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(samples[0], 0.0f);
    EXPECT_EQ(allocated, nullptr);
    EXPECT_EQ(length, 7u);
  }
  EXPECT_STRNE(chirpel_strerror(CHIRPEL_ERROR_BAD_SIZE), "unknown status");
}

// The first record's size is that of each: the records after it are written whole, their size
// member included, whatever they held.
TEST(ApiRecordSize, TheFirstOfManyRecordsSizesThemAll) {
  // The vector zeroes its records, so the second and third have size 0, which would be refused in
  // first place. Only the first gets its size set.
  std::vector<chirpel_sound> sounds(3);
  sounds[0].size = sizeof(chirpel_sound);
  ASSERT_EQ(chirpel_random(5, sounds.data(), sounds.size()), CHIRPEL_OK);
  PcgRandom random(5);
  // One generator makes all three, because the library's draws for one call also follow each other
  // from a single seed.
  const std::vector<SoundParams> expected = randomSounds(random, 3);
  for (std::size_t i = 0; i < sounds.size(); ++i) {
    EXPECT_EQ(sounds[i].size, sizeof(chirpel_sound)) << i;
    EXPECT_EQ(fromC(sounds[i]), expected[i]) << i;
  }
}

// A count of 0 is a capacity of 0: the buffer may be NULL, and the other arguments are still
// checked, so that a caller learns what is wrong with them.
TEST(ApiArguments, NoSoundsAskedForTakeANullBuffer) {
  chirpel_sound outOfDomain = toC(defaultRecord());
  // Above 127, the highest super_sample a record can carry, so mutate must refuse this input even
  // when it has nothing to write.
  outOfDomain.super_sample = 200;
  const chirpel_sound sound = toC(defaultRecord());
  struct Case {
    const char* what;
    chirpel_status status;
    chirpel_status expected;
  };
  // The status is expected to be the one the other arguments earn: a known preset with no buffer
  // is fine, while an unknown name, a missing name or a bad input is still reported.
  const Case cases[] = {
      {"random", chirpel_random(1, nullptr, 0), CHIRPEL_OK},
      {"preset", chirpel_preset("coin", 1, nullptr, 0), CHIRPEL_OK},
      {"unknown preset", chirpel_preset("nope", 1, nullptr, 0), CHIRPEL_ERROR_UNKNOWN_PRESET},
      {"no preset name", chirpel_preset(nullptr, 1, nullptr, 0), CHIRPEL_ERROR_NULL_ARGUMENT},
      {"mutate", chirpel_mutate(&sound, 1, nullptr, 0), CHIRPEL_OK},
      {"mutate out of domain", chirpel_mutate(&outOfDomain, 1, nullptr, 0),
       CHIRPEL_ERROR_OUT_OF_DOMAIN},
      {"no mutate input", chirpel_mutate(nullptr, 1, nullptr, 0), CHIRPEL_ERROR_NULL_ARGUMENT},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.what;
}

TEST(ApiArguments, ABufferTooSmallGetsTheSizeItNeeds) {
  const chirpel_sound sound = toC(presetSound("explosion", 4));
  const std::vector<uint8_t> image = wavOf(sound, 9);
  // An image longer than its header holds sample data, so the buffer one byte short below is a
  // real image cut at its end.
  ASSERT_GT(image.size(), kWavHeaderSize);

  // A NULL buffer with no capacity asks for the size.
  std::size_t size = 0;
  EXPECT_EQ(chirpel_render_wav(&sound, 9, nullptr, 0, &size), CHIRPEL_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, image.size());
  // One byte too few, filled with a pattern, so that a partial image written before the refusal
  // would be seen. Unlike chirpel_render_into, the image render writes all or nothing.
  std::vector<uint8_t> small(image.size() - 1, 0xAB);
  // Cleared so that the right answer from the call before cannot pass for this one's.
  size = 0;
  EXPECT_EQ(chirpel_render_wav(&sound, 9, small.data(), small.size(), &size),
            CHIRPEL_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, image.size());
  EXPECT_EQ(small, std::vector<uint8_t>(small.size(), 0xAB));

  char code[CHIRPEL_CODE_LENGTH + 1] = {};
  EXPECT_EQ(chirpel_encode(&sound, nullptr, 0, &size), CHIRPEL_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, CHIRPEL_CODE_LENGTH + 1u);
  // Room for the letters but not for the terminator: one byte short, so it must be refused and the
  // buffer left empty.
  EXPECT_EQ(chirpel_encode(&sound, code, CHIRPEL_CODE_LENGTH, &size),
            CHIRPEL_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, CHIRPEL_CODE_LENGTH + 1u);
  EXPECT_EQ(code[0], '\0');
  EXPECT_EQ(chirpel_encode(&sound, code, sizeof code, &size), CHIRPEL_OK);
  EXPECT_EQ(std::string(code), encodeSoundCode(fromC(sound)));

  // The audio-thread render fills what it can and says how long the whole sound is.
  const std::vector<float> whole = samplesOf(sound, 9);
  // The sound has to be longer than 100 samples for this to be a short buffer, and the comparison
  // below reads the first 100 of the whole render.
  std::vector<float> part(100);
  std::size_t count = 0;
  EXPECT_EQ(chirpel_render_into(&sound, 9, part.data(), part.size(), &count),
            CHIRPEL_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, whole.size());
  // What fits must be the true beginning of the sound, bit for bit, and not a render altered by
  // the smaller buffer.
  EXPECT_EQ(bitsOf(part), bitsOf({whole.begin(), whole.begin() + 100}));
  // With no room at all the render still reports the full length, so a caller can ask for it
  // before making a buffer.
  EXPECT_EQ(chirpel_render_into(&sound, 9, nullptr, 0, &count), CHIRPEL_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, whole.size());
}

TEST(ApiCodes, StrictDecodeTakesOnlyWellFormedCodes) {
  const std::string code = encodeSoundCode(presetSound("laser", 2));
  std::string badLetter = code;
  badLetter[10] = '*';
  struct Case {
    std::string text;
    bool wellFormed;
  };
  // One line end after the code is accepted, as \n or \r\n. A second one, a line end inside the
  // code, a letter missing or added, and a character codes do not use are all refused.
  const Case cases[] = {
      {code, true},
      {code + "\n", true},
      {code + "\r\n", true},
      {"", false},
      {"not a sound code", false},
      {code.substr(1), false},
      {code + "A", false},
      {code + "\n\n", false},
      {badLetter, false},
      {std::string(code).insert(64, "\n"), false},
  };
  // Each strict decode starts from a copy of this, so that a refused text can be shown to have
  // written nothing.
  const chirpel_sound untouched = toC(defaultRecord());
  for (const Case& c : cases) {
    EXPECT_EQ(chirpel_check_code(c.text.data(), c.text.size()) == CHIRPEL_OK, c.wellFormed)
        << c.text;
    chirpel_sound strict = untouched;
    const chirpel_status status = chirpel_decode_strict(c.text.data(), c.text.size(), &strict);
    chirpel_sound lenient = CHIRPEL_SOUND_INIT;
    // The lenient decode takes any of these texts, the empty one included, and returns CHIRPEL_OK.
    // What it makes of a malformed text must be what the core's decoder makes of it.
    ASSERT_EQ(chirpel_decode(c.text.data(), c.text.size(), &lenient), CHIRPEL_OK);
    // Both sides are compared as codes and not as records, since a malformed text may decode to a
    // NaN, which as a float does not equal itself.
    EXPECT_EQ(encodeSoundCode(fromC(lenient)), encodeSoundCode(decodeSoundCode(c.text)));
    if (c.wellFormed) {
      EXPECT_EQ(status, CHIRPEL_OK);
      EXPECT_TRUE(sameBits(strict, lenient));
    } else {
      EXPECT_EQ(status, CHIRPEL_ERROR_NOT_A_CODE) << c.text;
      EXPECT_TRUE(sameBits(strict, untouched));
    }
  }
}

TEST(ApiCodes, EachFieldLandsInItsOwnPlace) {
  // Distinct values everywhere, the pad byte included, so a crossed or dropped field shows.
  SoundParams params;
  params.waveType = 3;
  // Field 0 gets 0.5, field 1 gets 1.5 and so on. A float holds these values exactly, so they can
  // be compared for equality after the trip through the code.
  for (std::size_t i = 0; i < kFloatFieldCount; ++i) params.*kFloatFields[i].member = 0.5f + i;
  params.superSample = -7;
  // Above 127, so a pad byte read back as a signed byte would come out as -55. The negative
  // superSample before it tests the opposite mistake.
  params.padByte = 201;
  const std::string code = encodeSoundCode(params);
  chirpel_sound sound = CHIRPEL_SOUND_INIT;
  ASSERT_EQ(chirpel_decode_strict(code.data(), code.size(), &sound), CHIRPEL_OK);
  EXPECT_EQ(sound.wave_type, 3);
  for (std::size_t i = 0; i < kFloatFieldCount; ++i)
    EXPECT_EQ(floatAt(sound, i), 0.5f + i) << kFloatFields[i].name;
  EXPECT_EQ(sound.super_sample, -7);
  EXPECT_EQ(sound.pad_byte, 201);
  EXPECT_EQ(fromC(sound), params);
}

TEST(ApiDesign, UnknownPresetNamesAreRefused) {
  chirpel_sound out = toC(defaultRecord());
  const chirpel_sound before = out;
  // Near misses: an empty name, a trailing space or line end, a plural, the name of another
  // function of the library, and a byte outside ASCII, which the case-blind comparison must cope
  // with.
  for (const char* name : {"", "coin ", "laser\n", "explosions", "random", "Co\xC9n"}) {
    EXPECT_EQ(chirpel_preset(name, 1, &out, 1), CHIRPEL_ERROR_UNKNOWN_PRESET) << name;
  }
  EXPECT_TRUE(sameBits(out, before));

  for (std::size_t i = 0; i < CHIRPEL_PRESET_COUNT; ++i) {
    const char* name = nullptr;
    ASSERT_EQ(chirpel_preset_name(i, &name), CHIRPEL_OK);
    EXPECT_EQ(name, kPresets[i].name);
    EXPECT_EQ(chirpel_preset(name, 5, &out, 1), CHIRPEL_OK) << name;
    // Both the name and the sound have to match the core's, so this checks that the library lists
    // the presets in the order of kPresets and that each name leads to its own sounds.
    EXPECT_EQ(fromC(out), presetSound(name, 5)) << name;
  }
  const char* name = nullptr;
  // The first index past the end. The pointer was set to null just before, so it must come back
  // null.
  EXPECT_EQ(chirpel_preset_name(CHIRPEL_PRESET_COUNT, &name), CHIRPEL_ERROR_OUT_OF_DOMAIN);
  EXPECT_EQ(name, nullptr);
}

// The tool takes a family's name in any case, and so does the library: the same sounds.
TEST(ApiDesign, PresetNamesAreTakenInAnyCase) {
  for (const char* name : {"Coin", "POWERUP", "bLiP"}) {
    chirpel_sound out = toC(defaultRecord());
    ASSERT_EQ(chirpel_preset(name, 5, &out, 1), CHIRPEL_OK) << name;
    std::string lower = name;
    // The core is asked with the lower-case name. The cast is needed because std::tolower is
    // undefined for a negative char.
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(fromC(out), presetSound(lower, 5)) << name;
  }
}

TEST(ApiDesign, DrawsContinueOneSequenceAndMutateLeavesTheInputAlone) {
  // More than one batch of the library's draws, to see batches continue the same source.
  constexpr std::size_t kCount = 1500;
  std::vector<chirpel_sound> sounds(kCount, CHIRPEL_SOUND_INIT);
  ASSERT_EQ(chirpel_random(42, sounds.data(), kCount), CHIRPEL_OK);
  PcgRandom random(42);
  const std::vector<SoundParams> expected = randomSounds(random, int(kCount));
  // Every 97th record is checked, from 0 to 1455, which makes 16 across the batches. The last one,
  // 1499, is checked on its own below.
  for (std::size_t i = 0; i < kCount; i += 97) EXPECT_EQ(fromC(sounds[i]), expected[i]) << i;
  EXPECT_EQ(fromC(sounds.back()), expected.back());

  // A count of 0 writes nothing.
  chirpel_sound untouched = sounds[0];
  EXPECT_EQ(chirpel_random(42, &untouched, 0), CHIRPEL_OK);
  EXPECT_TRUE(sameBits(untouched, sounds[0]));

  // The input may be the first output.
  const SoundParams input = presetSound("hit", 3);
  std::vector<chirpel_sound> mutated(3, toC(input));
  // Record 0 is both the input and the first place written, so the library must take its copy of
  // the input before it writes.
  ASSERT_EQ(chirpel_mutate(&mutated[0], 8, mutated.data(), mutated.size()), CHIRPEL_OK);
  PcgRandom mutateRandom(8);
  // The third output is the telling one: were the input read again after record 0 was overwritten,
  // this would be a mutation of a mutation and differ from the core's.
  EXPECT_EQ(fromC(mutated[2]), mutatedSounds(input, mutateRandom, 3).at(2));
}

// What "out of domain" means: only a value no record can carry. Everything else renders as the
// core renders it, and the controls bring it in.
TEST(ApiDomain, OnlyValuesNoRecordCanCarryAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    // A plain function pointer, which a lambda converts to only if it captures nothing. That is
    // why NaN and infinity are passed in as arguments.
    void (*change)(chirpel_sound&, float, float);
    bool inDomain;
  };
  // The limits are those of the bytes in a code: super_sample from -128 to 127 and pad_byte from 0
  // to 255. Both edges are tried, with the values just past them. The floats and wave_type have no
  // limit here.
  const Case cases[] = {
      {"NaN attack", [](chirpel_sound& s, float n, float) { s.attack = n; }, true},
      {"NaN everywhere",
       [](chirpel_sound& s, float n, float) {
         for (std::size_t i = 0; i < kFloatFieldCount; ++i) setFloatAt(s, i, n);
       },
       true},
      {"infinite base_freq", [](chirpel_sound& s, float, float i) { s.base_freq = i; }, true},
      {"sustain 3", [](chirpel_sound& s, float, float) { s.sustain = 3.0f; }, true},
      {"wave_type 9", [](chirpel_sound& s, float, float) { s.wave_type = 9; }, true},
      {"wave_type -5", [](chirpel_sound& s, float, float) { s.wave_type = -5; }, true},
      {"super_sample 127", [](chirpel_sound& s, float, float) { s.super_sample = 127; }, true},
      {"super_sample -128", [](chirpel_sound& s, float, float) { s.super_sample = -128; }, true},
      {"pad_byte 255", [](chirpel_sound& s, float, float) { s.pad_byte = 255; }, true},
      {"super_sample 200", [](chirpel_sound& s, float, float) { s.super_sample = 200; }, false},
      {"super_sample -129", [](chirpel_sound& s, float, float) { s.super_sample = -129; }, false},
      {"pad_byte 256", [](chirpel_sound& s, float, float) { s.pad_byte = 256; }, false},
      {"pad_byte -1", [](chirpel_sound& s, float, float) { s.pad_byte = -1; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chirpel_sound sound = toC(presetSound("powerup", 6));
    sound.decay = 0.2f;  // short, as superSample 127 makes every sample 128 sub-steps
    c.change(sound, nan, inf);

    std::size_t size = 0;
    char code[CHIRPEL_CODE_LENGTH + 1];
    chirpel_sound out = sound;
    std::vector<float> samples(CHIRPEL_MAX_SAMPLES);
    // All four calls are made before the case is judged, so that accepted and refused records go
    // through the same functions. The two calls that share out are judged by status alone, and out
    // is filled afresh before it is compared.
    const chirpel_status encoded = chirpel_encode(&sound, code, sizeof code, &size);
    const chirpel_status rendered =
        chirpel_render_into(&sound, 3, samples.data(), samples.size(), &size);
    const chirpel_status brought = chirpel_quantize(&sound, &out);
    const chirpel_status mutated = chirpel_mutate(&sound, 3, &out, 1);
    if (!c.inDomain) {
      for (const chirpel_status status : {encoded, rendered, brought, mutated})
        EXPECT_EQ(status, CHIRPEL_ERROR_OUT_OF_DOMAIN);
      // With no buffer a valid record would give CHIRPEL_ERROR_BUFFER_TOO_SMALL, so this also
      // shows that the domain is checked before the capacity.
      EXPECT_EQ(chirpel_render_wav(&sound, 3, nullptr, 0, &size), CHIRPEL_ERROR_OUT_OF_DOMAIN);
      continue;
    }
    for (const chirpel_status status : {encoded, rendered, brought, mutated})
      EXPECT_EQ(status, CHIRPEL_OK);
    // Safe to call only past the continue above, because fromC expects the record to encode.
    const SoundParams params = fromC(sound);
    PcgRandom random(3);
    // Values such as NaN or wave_type 9 must be passed on to the core as they are: the image has
    // to be the one the core renders from the same odd record.
    EXPECT_EQ(wavOf(sound, 3), renderWav(params, random));

    const SoundParams shown = quantized(params);
    ASSERT_EQ(chirpel_quantize(&sound, &out), CHIRPEL_OK);
    EXPECT_EQ(fromC(out), shown);
    // The former name is the same function.
    chirpel_sound aliased = CHIRPEL_SOUND_INIT;
    ASSERT_EQ(chirpel_to_controls(&sound, &aliased), CHIRPEL_OK);
    EXPECT_TRUE(sameBits(aliased, out));
    // In the controls' domain now, so a second trip changes nothing.
    chirpel_sound again = CHIRPEL_SOUND_INIT;
    ASSERT_EQ(chirpel_quantize(&out, &again), CHIRPEL_OK);
    EXPECT_TRUE(sameBits(again, out));
  }
}

TEST(ApiRender, WavImageAndSamplesAreTheCoresForTheSameSeed) {
  SoundParams beyondTheStore = defaultRecord();
  beyondTheStore.attack = 3.0f;  // longer than the store holds
  beyondTheStore.superSample = 0;
  struct Case {
    const char* what;
    SoundParams params;
  };
  const Case cases[] = {
      {"default", defaultRecord()},         {"explosion", presetSound("explosion", 11)},
      {"jump", presetSound("jump", 12)},    {"blip", presetSound("blip", 13)},
      {"beyond the store", beyondTheStore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const chirpel_sound sound = toC(c.params);
    // Two seeds, so that a library which ignored the seed it was given could not match the core
    // for both of them.
    for (const uint32_t seed : {1u, 77u}) {
      PcgRandom random(seed);
      const std::vector<float> expected = generateSamples(c.params, random);
      EXPECT_EQ(bitsOf(samplesOf(sound, seed)), bitsOf(expected));
      // generateSamples has drawn from the generator, so it is set back to the seed. Otherwise the
      // core's image would begin from a later draw than the library's.
      random.seed(seed);
      const WavImage image = renderWav(c.params, random);
      EXPECT_EQ(wavOf(sound, seed), image);

      uint8_t* allocated = nullptr;
      std::size_t size = 0;
      ASSERT_EQ(chirpel_render_wav_alloc(&sound, seed, &allocated, &size), CHIRPEL_OK);
      // The image belongs to the caller, who copies it here and must give it back through
      // chirpel_free. The assertion above stops the test before a null pointer could be read.
      EXPECT_EQ(std::vector<uint8_t>(allocated, allocated + size), image);
      chirpel_free(allocated);
    }
  }
  // The sound is cut at the store's end, so its length is exactly the maximum and not the longer
  // one its attack asks for.
  EXPECT_EQ(samplesOf(toC(beyondTheStore), 1).size(), std::size_t(CHIRPEL_MAX_SAMPLES));
}

// Everything one thread does: a seeded design, its code, both renders, a mutation and the
// controls' round trip, as one string of bytes.
std::string workOf(uint32_t seed) {
  chirpel_sound sound = CHIRPEL_SOUND_INIT;
  EXPECT_EQ(chirpel_preset("explosion", seed, &sound, 1), CHIRPEL_OK);
  std::string bytes;
  char code[CHIRPEL_CODE_LENGTH + 1];
  std::size_t size = 0;
  EXPECT_EQ(chirpel_encode(&sound, code, sizeof code, &size), CHIRPEL_OK);
  // The terminator ends the append, so the letters go in without it.
  bytes += code;
  const std::vector<uint8_t> image = wavOf(sound, seed);
  bytes.append(image.begin(), image.end());
  const std::vector<float> samples = samplesOf(sound, seed);
  // The raw bytes of the samples, so that threads are compared bit for bit.
  bytes.append(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
  chirpel_sound mutated = CHIRPEL_SOUND_INIT;
  EXPECT_EQ(chirpel_mutate(&sound, seed, &mutated, 1), CHIRPEL_OK);
  sound.attack = 0.123f;
  // Input and output are the same record here, which chirpel_quantize must allow.
  EXPECT_EQ(chirpel_quantize(&sound, &sound), CHIRPEL_OK);
  bytes.append(reinterpret_cast<const char*>(&mutated), sizeof mutated);
  bytes.append(reinterpret_cast<const char*>(&sound), sizeof sound);
  return bytes;
}

TEST(ApiThreads, EightThreadsAtOnceGiveTheBytesOfOneAtATime) {
  constexpr int kThreads = 8;
  std::vector<std::string> alone(kThreads);
  // Seeds 1000 to 1007, run one after another before any thread starts, give the bytes that the
  // threads must repeat.
  for (int t = 0; t < kThreads; ++t) alone[t] = workOf(1000 + t);
  // Each seed has work of its own, so results handed to the wrong thread would show.
  for (int t = 1; t < kThreads; ++t) EXPECT_NE(alone[t], alone[0]);

  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> together(kThreads);
    // Holds the threads until all eight have arrived, so that their work overlaps instead of the
    // first finishing before the last is made. A latch cannot be used again, hence a new one each
    // round.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The index is captured by value, as the loop goes on changing it while the threads run. The
      // rest is captured by reference and outlives the threads, which are joined within the round.
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        // A thread writes just its own element, so the vector needs no lock. It must not be
        // resized while they run.
        together[t] = workOf(1000 + t);
      });
    }
    // All threads are joined before the first result is read, and before the latch and the vector
    // they refer to go away.
    for (std::thread& thread : threads) thread.join();
    // Compared inside EXPECT_TRUE so that a failure prints the thread's number and not two whole
    // sounds as text.
    for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(together[t] == alone[t]) << "thread " << t;
  }
}

TEST(ApiVersion, TheLibraryIsTheHeadersVersion) {
  // The function answers from the library that was loaded, the macro from the header this test was
  // compiled with, so a mismatched pair fails here.
  EXPECT_STREQ(chirpel_version(), CHIRPEL_VERSION_STRING);
  EXPECT_EQ(std::string(CHIRPEL_VERSION_STRING), std::to_string(CHIRPEL_VERSION_MAJOR) + "." +
                                                     std::to_string(CHIRPEL_VERSION_MINOR) + "." +
                                                     std::to_string(CHIRPEL_VERSION_PATCH));
  // Every status has a description of its own; anything else is "unknown".
  std::vector<std::string> seen;
  // This walks the statuses as whole numbers, so they must follow each other without gaps, from
  // CHIRPEL_OK to CHIRPEL_ERROR_FILE as the last. A status added after that one needs this bound,
  // and the check past the end below, moved.
  for (int status = CHIRPEL_OK; status <= CHIRPEL_ERROR_FILE; ++status) {
    const std::string text = chirpel_strerror(status);
    EXPECT_NE(text, "unknown status") << status;
    // Counts the text among those already seen, so two statuses sharing a description fail at the
    // second of them.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), text), 0) << text;
    seen.push_back(text);
  }
  EXPECT_STREQ(chirpel_strerror(-1), "unknown status");
  EXPECT_STREQ(chirpel_strerror(CHIRPEL_ERROR_FILE + 1), "unknown status");
}

}  // namespace
}  // namespace chirpel
