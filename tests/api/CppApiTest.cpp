// The inline C++ layer of chirpel.hpp: its record carries every field to its place in both
// directions and sizes the C record for the library, failures arrive as Error with the C status,
// and the containers hold what the C functions write.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "chirpel/chirpel.hpp"
#include "design/Presets.h"
#include "io/SoundCode.h"

namespace chirpel {
namespace {

namespace api = chirpel::api;

// Float i of the C++ record, which holds the floats in record order from baseFreq on.
float floatAt(const api::Sound& sound, std::size_t i) {
  // Copying the bytes avoids reading the record through a float pointer of another type. The index
  // counts floats, so i = 2 reads the float eight bytes past baseFreq. Nothing here checks the
  // range: callers keep i below kFloatFieldCount.
  float value;
  std::memcpy(
      &value,
      reinterpret_cast<const char*>(&sound) + offsetof(api::Sound, baseFreq) + i * sizeof(float),
      sizeof value);
  return value;
}

// The values go from SoundParams to a code, from the code to api::Sound and back to a code.
TEST(CppApi, EveryFieldKeepsItsPlaceBothWays) {
  SoundParams params;
  params.waveType = 2;
  // The values 1.25, 2.25, 3.25 and so on are exact in a float, so they can be compared with ==,
  // and no two are alike, so swapped fields fail.
  for (std::size_t i = 0; i < kFloatFieldCount; ++i) params.*kFloatFields[i].member = 1.25f + i;
  params.superSample = 100;
  params.padByte = 7;
  // This encoder is called without the C++ layer, so a field misplaced the same way by both
  // api::decodeStrict and api::encode still shows in the checks between them.
  const std::string code = encodeSoundCode(params);

  const api::Sound sound = api::decodeStrict(code);
  EXPECT_EQ(sound.waveType, 2);
  for (std::size_t i = 0; i < kFloatFieldCount; ++i)
    EXPECT_EQ(floatAt(sound, i), 1.25f + i) << kFloatFields[i].name;
  EXPECT_EQ(sound.superSample, 100);
  EXPECT_EQ(sound.padByte, 7);
  EXPECT_EQ(api::encode(sound), code);
}

// Lambdas without captures convert to plain function pointers, so the bad record comes in as an
// argument, and cases that fail for another reason ignore it.
TEST(CppApi, FailuresThrowTheStatus) {
  api::Sound outOfDomain = api::defaultSound();
  // The other fields keep their defaults, so this one alone puts the record out of the domain.
  outOfDomain.superSample = 200;
  struct Case {
    const char* what;
    void (*call)(const api::Sound&);
    int status;
  };
  // The view of the name with a NUL is given its length, 4 + 1 + 4 = 9. Built from the literal
  // alone it would end at the NUL and ask for "coin", which exists.
  const Case cases[] = {
      {"strict decode", [](const api::Sound&) { api::decodeStrict("not a code"); },
       CHIRPEL_ERROR_NOT_A_CODE},
      {"preset", [](const api::Sound&) { api::presetSound("gong", 1); },
       CHIRPEL_ERROR_UNKNOWN_PRESET},
      {"no sounds of an unknown preset", [](const api::Sound&) { api::presetSounds("nope", 1, 0); },
       CHIRPEL_ERROR_UNKNOWN_PRESET},
      // The C function would read only up to the NUL and take "coin".
      {"preset name with a NUL",
       [](const api::Sound&) { api::presetSound(std::string_view("coin\0junk", 9), 1); },
       CHIRPEL_ERROR_UNKNOWN_PRESET},
      {"encode", [](const api::Sound& s) { api::encode(s); }, CHIRPEL_ERROR_OUT_OF_DOMAIN},
      {"render", [](const api::Sound& s) { api::renderWav(s, 1); }, CHIRPEL_ERROR_OUT_OF_DOMAIN},
      {"render into", [](const api::Sound& s) { api::renderInto(s, 1, nullptr, 0); },
       CHIRPEL_ERROR_OUT_OF_DOMAIN},
      {"mutate", [](const api::Sound& s) { api::mutatedSound(s, 1); }, CHIRPEL_ERROR_OUT_OF_DOMAIN},
  };
  for (const Case& c : cases) {
    try {
      c.call(outOfDomain);
      // Reached only when the call returns. ADD_FAILURE records the failure and lets the remaining
      // cases run.
      ADD_FAILURE() << c.what << " did not throw";
    } catch (const api::Error& error) {
      EXPECT_EQ(error.status(), c.status) << c.what;
      EXPECT_STREQ(error.what(), chirpel_strerror(c.status)) << c.what;
    }
  }
  // A count of zero is no failure and gives an empty vector. The table above shows that the preset
  // name is still checked then: "nope" with a count of zero throws.
  EXPECT_TRUE(api::randomSounds(1, 0).empty());
  EXPECT_TRUE(api::presetSounds("coin", 1, 0).empty());
  EXPECT_TRUE(api::mutatedSounds(api::defaultSound(), 1, 0).empty());
  // The same text makes decodeStrict throw in the table; decode has to accept it without an
  // exception.
  EXPECT_NO_THROW(api::decode("not a code"));
  EXPECT_FALSE(api::isWellFormedCode("not a code"));
}

// Each expected value comes from the C function, called with the same sound, seed and count as the
// C++ call it is compared with.
TEST(CppApi, ContainersHoldWhatTheCFunctionsWrite) {
  const api::Sound sound = api::presetSound("explosion", 21);
  const chirpel_sound c = api::toC(sound);

  // The buffer has the largest size a render can need, so one call is enough; count then cuts it
  // to the samples written.
  std::vector<float> expected(CHIRPEL_MAX_SAMPLES);
  std::size_t count = 0;
  ASSERT_EQ(chirpel_render_into(&c, 5, expected.data(), expected.size(), &count), CHIRPEL_OK);
  expected.resize(count);
  const std::vector<float> samples = api::renderSamples(sound, 5);
  // An assertion, because the memcmp below would read past the end of a shorter vector.
  ASSERT_EQ(samples.size(), expected.size());
  // Comparing bytes asks for identical bits, where == would take 0.0 and -0.0 as equal and a NaN
  // as different from itself.
  EXPECT_EQ(std::memcmp(samples.data(), expected.data(), count * sizeof(float)), 0);

  // A short buffer still learns the whole length.
  std::vector<float> part(10);
  // The return value is the full count and not the 10 that fit, and those 10 have to be the start
  // of the whole render.
  EXPECT_EQ(api::renderInto(sound, 5, part.data(), part.size()), count);
  EXPECT_EQ(std::memcmp(part.data(), expected.data(), sizeof(float) * part.size()), 0);

  std::vector<uint8_t> image(CHIRPEL_MAX_WAV_SIZE);
  std::size_t size = 0;
  ASSERT_EQ(chirpel_render_wav(&c, 5, image.data(), image.size(), &size), CHIRPEL_OK);
  image.resize(size);
  EXPECT_EQ(api::renderWav(sound, 5), image);

  std::vector<std::string> names;
  for (const Preset& preset : kPresets) names.emplace_back(preset.name);
  // The order counts too: the names have to come in the order of kPresets.
  EXPECT_EQ(api::presetNames(), names);

  const std::vector<api::Sound> mutations = api::mutatedSounds(sound, 4, 3);
  std::vector<chirpel_sound> cMutations(3, CHIRPEL_SOUND_INIT);
  ASSERT_EQ(chirpel_mutate(&c, 4, cMutations.data(), 3), CHIRPEL_OK);
  for (std::size_t i = 0; i < 3; ++i) {
    const chirpel_sound back = api::toC(mutations[i]);
    EXPECT_EQ(std::memcmp(&back, &cMutations[i], sizeof back), 0) << i;
  }

  // Off the controls' steps, so that quantizing changes it; the former name does the same.
  api::Sound offGrid = sound;
  offGrid.attack = 0.123f;
  offGrid.padByte = 9;
  const chirpel_sound cOffGrid = api::toC(offGrid);
  chirpel_sound cQuantized = CHIRPEL_SOUND_INIT;
  ASSERT_EQ(chirpel_quantize(&cOffGrid, &cQuantized), CHIRPEL_OK);
  const chirpel_sound quantized = api::toC(api::quantize(offGrid));
  EXPECT_EQ(std::memcmp(&quantized, &cQuantized, sizeof quantized), 0);
  // Guards the check above, which a quantize that returned its input would pass if the sound were
  // already on the steps.
  EXPECT_NE(std::memcmp(&quantized, &cOffGrid, sizeof quantized), 0);
  const chirpel_sound aliased = api::toC(api::toControls(offGrid));
  EXPECT_EQ(std::memcmp(&aliased, &cQuantized, sizeof aliased), 0);
}

TEST(CppApi, TheNewCallsHoldWhatTheCFunctionsWriteAndThrowTheirStatus) {
  const api::Sound sound = api::presetSound("laser", 6);
  const chirpel_sound c = api::toC(sound);

  std::size_t count = 0;
  // A null buffer with capacity 0 asks for the length: the call reports a buffer that is too small
  // but still sets count, which sizes the vector for the second call.
  ASSERT_EQ(chirpel_render_samples(&c, 2, 22050, CHIRPEL_INT16, nullptr, 0, &count),
            CHIRPEL_ERROR_BUFFER_TOO_SMALL);
  std::vector<int16_t> ints(count);
  ASSERT_EQ(chirpel_render_samples(&c, 2, 22050, CHIRPEL_INT16, ints.data(), count, &count),
            CHIRPEL_OK);
  EXPECT_EQ(api::renderFinished<int16_t>(sound, 2, 22050), ints);
  std::vector<float> floats(CHIRPEL_MAX_SAMPLES);
  ASSERT_EQ(
      chirpel_render_samples(&c, 2, 44100, CHIRPEL_FLOAT32, floats.data(), floats.size(), &count),
      CHIRPEL_OK);
  floats.resize(count);
  // No rate is given, so this also pins the default to the 44100 of the C call above.
  const std::vector<float> finished = api::renderFinished<float>(sound, 2);
  ASSERT_EQ(finished.size(), floats.size());
  EXPECT_EQ(std::memcmp(finished.data(), floats.data(), count * sizeof(float)), 0);
  // One below 8000, the lowest rate that the finished samples are tested at.
  EXPECT_THROW(api::renderFinished<float>(sound, 2, 7999), api::Error);

  float scale = 0;
  std::size_t trimmed = 0;
  ASSERT_EQ(chirpel_render_scale(&c, 2, &scale, &trimmed), CHIRPEL_OK);
  const api::RenderScale both = api::renderScale(sound, 2);
  EXPECT_EQ(both.scale, scale);
  EXPECT_EQ(both.trimmed, trimmed);

  chirpel_export_options options = CHIRPEL_EXPORT_OPTIONS_INIT;
  options.container = CHIRPEL_FLAC;
  options.rate = 32000;
  options.sample_format = CHIRPEL_SAMPLE_S24;
  options.has_peak = 1;
  options.peak_dbfs = -2;
  options.fade_ms = 30;
  // 1 << 20 is 1048576 bytes. A file that did not fit would fail the assertion below by its
  // status.
  std::vector<uint8_t> file(1 << 20);
  std::size_t size = 0;
  ASSERT_EQ(chirpel_export(&c, 2, &options, file.data(), file.size(), &size), CHIRPEL_OK);
  file.resize(size);
  api::ExportOptions cpp;
  cpp.container = CHIRPEL_FLAC;
  cpp.rate = 32000;
  cpp.sampleFormat = CHIRPEL_SAMPLE_S24;
  cpp.hasPeak = true;
  cpp.peakDbfs = -2;
  cpp.fadeMs = 30;
  EXPECT_EQ(api::exportFile(sound, 2, cpp), file);
  // Default options have to give the same bytes as the plain WAV render.
  EXPECT_EQ(api::exportFile(sound, 2), api::renderWav(sound, 2));
  // The 24-bit format set above stays in the options, and that pair is what gets refused.
  cpp.container = CHIRPEL_OGG;  // which stores no sample format
  try {
    api::exportFile(sound, 2, cpp);
    ADD_FAILURE() << "Ogg with 24-bit samples was exported";
  } catch (const api::Error& error) {
    EXPECT_EQ(error.status(), CHIRPEL_ERROR_BAD_OPTION);
  }
}

TEST(CppApi, AVoiceStreamsTheRawRenderAndMovesWithItsState) {
  const api::Sound sound = api::presetSound("powerup", 3);
  const std::vector<float> whole = api::renderSamples(sound, 8);
  api::Voice voice(sound, 8);
  std::vector<float> streamed(whole.size() + 100);
  // The buffer is filled from the front in blocks, and at counts the floats written so far.
  std::size_t at = voice.next(streamed.data(), 1000);
  ASSERT_EQ(at, 1000u);
  api::Voice moved(std::move(voice));  // carries on where the first left off
  // The voice moved from gives nothing and reports that it is done. It is handed the start of
  // streamed, so a stray write there would fail the comparison below.
  EXPECT_EQ(voice.next(streamed.data(), 10), 0u);
  EXPECT_TRUE(voice.done());
  EXPECT_FALSE(moved.done());
  while (!moved.done()) at += moved.next(streamed.data() + at, 333);
  // The blocks have to add up to the whole render, the last one being as short as needed: 2000
  // samples would come as 1000, three times 333, and 1.
  ASSERT_EQ(at, whole.size());
  EXPECT_EQ(std::memcmp(streamed.data(), whole.data(), at * sizeof(float)), 0);
  EXPECT_EQ(moved.next(streamed.data(), 10), 0u);
  api::Sound outside = sound;
  outside.superSample = 500;
  // A record outside the domain is refused by the constructor, before there is a voice to call.
  EXPECT_THROW(api::Voice(outside, 1), api::Error);
}

}  // namespace
}  // namespace chirpel
