#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/SoundCode.h"

namespace chirpel {
namespace {

// Records are compared by image: NaN fields make == useless, and the image is what travels.
ParamsImage decodedImage(std::string_view text) {
  return toImage(decodeSoundCode(text));
}

ParamsImage imageWithPrefix(const std::vector<uint8_t>& prefix) {
  ParamsImage image{};
  for (std::size_t i = 0; i < prefix.size(); ++i) image[i] = prefix[i];
  return image;
}

// Every byte different from its neighbours and nonzero, so any shift or lost byte shows.
ParamsImage patternImage() {
  ParamsImage image{};
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 37 + 11);
  return image;
}

SoundParams defaultParams() {
  SoundParams params;
  resetParams(params);
  return params;
}

ParamsImage setU32(ParamsImage image, std::size_t offset, uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) image[offset + i] = uint8_t(value >> (8 * i));
  return image;
}

// Records the encoder must carry intact: the default, arbitrary bytes in every field including
// padByte and a negative superSample, and float fields holding quiet, signalling and negative NaNs.
std::vector<ParamsImage> sampleImages() {
  ParamsImage allOnes;
  allOnes.fill(0xFF);
  ParamsImage nans = toImage(defaultParams());
  nans = setU32(nans, 4, 0x7FC00000);
  nans = setU32(nans, 8, 0x7F800001);
  nans = setU32(nans, 12, 0xFFFFFFFF);
  nans[kSuperSampleOffset] = 0xF0;
  nans[kPadByteOffset] = 5;
  return {toImage(defaultParams()), ParamsImage{}, allOnes, patternImage(), nans};
}

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

TEST(SoundCode, EveryRecordEncodesTo132CharactersAndDecodesBackByteForByte) {
  for (const ParamsImage& image : sampleImages()) {
    const std::string code = encodeSoundCode(fromImage(image));
    ASSERT_EQ(code.size(), kSoundCodeLength);
    EXPECT_EQ(code.back(), '=');
    for (std::size_t i = 0; i + 1 < code.size(); ++i)
      EXPECT_TRUE(isBase64Char(code[i])) << "character " << i << " of " << code;
    EXPECT_EQ(decodedImage(code), image) << code;
  }
}

TEST(SoundCode, DefaultRecordEndsWithSuperSample8AndPadByte0) {
  const std::string code = encodeSoundCode(defaultParams());
  EXPECT_EQ(code.substr(128), "CAA=");
}

// coreutils implements RFC 4648 on its own; the two must agree on every sample record.
TEST(SoundCode, EncoderAgreesWithCoreutilsBase64) {
  if (std::system("command -v base64 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no base64 command";
  char path[] = "/tmp/chirpel-code-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  for (const ParamsImage& image : sampleImages()) {
    FILE* file = std::fopen(path, "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(image.data(), 1, image.size(), file), image.size());
    std::fclose(file);

    FILE* pipe = ::popen((std::string("base64 -w0 ") + path).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string expected;
    char buffer[256];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      expected.append(buffer, got);
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(encodeSoundCode(fromImage(image)), expected);
  }
  ::unlink(path);
}

// Text that a file or a clipboard may wrap around a code.
struct Wrapping {
  const char* name;
  std::string (*wrap)(const std::string& code);
  bool sameRecord;
};

const Wrapping kWrappings[] = {
    {"CR LF after the code", [](const std::string& c) { return c + "\r\n"; }, true},
    {"CR LF and a tab before the code", [](const std::string& c) { return "\r\n\t" + c; }, true},
    {"LF after the 64th character",
     [](const std::string& c) { return c.substr(0, 64) + "\n" + c.substr(64); }, true},
    {"CR LF TAB after the 128th character",
     [](const std::string& c) { return c.substr(0, 128) + "\r\n\t" + c.substr(128); }, true},
    {"a second code right after it",
     [](const std::string& c) { return c + encodeSoundCode(defaultParams()); }, true},
    {"LF after the 63rd character",
     [](const std::string& c) { return c.substr(0, 63) + "\n" + c.substr(63); }, false},
    {"a blank before the code", [](const std::string& c) { return " " + c; }, false},
};

TEST(SoundCode, LineBreaksCountOnlyBetweenGroups) {
  const ParamsImage image = patternImage();
  const std::string code = encodeSoundCode(fromImage(image));
  for (const Wrapping& w : kWrappings) {
    const ParamsImage decoded = decodedImage(w.wrap(code));
    if (w.sameRecord) {
      EXPECT_EQ(decoded, image) << w.name;
    } else {
      EXPECT_NE(decoded, image) << w.name;
    }
  }
}

// A character out of place shifts the groups from where it stands, and only from there.
TEST(SoundCode, MisplacedCharacterShiftsTheGroupsAfterIt) {
  const ParamsImage image = patternImage();
  const std::string code = encodeSoundCode(fromImage(image));
  const ParamsImage decoded = decodedImage(code.substr(0, 63) + "\n" + code.substr(63));
  for (std::size_t i = 0; i < 45; ++i) EXPECT_EQ(decoded[i], image[i]) << "byte " << i;
  EXPECT_NE(decoded[47], image[47]);

  // The default code starts "AAAAAJqZ": with a blank in front, the second group reads "AAJq",
  // which is 00 02 6A where the record had 00 9A 99.
  const std::string defaultCode = encodeSoundCode(defaultParams());
  const ParamsImage shifted = decodedImage(" " + defaultCode);
  EXPECT_EQ(shifted[3], 0x00);
  EXPECT_EQ(shifted[4], 0x02);
  EXPECT_EQ(shifted[5], 0x6A);
}

TEST(SoundCode, TruncatedCodeFillsTheRecordFromTheStart) {
  const ParamsImage image = patternImage();
  const std::string code = encodeSoundCode(fromImage(image));
  const ParamsImage decoded = decodedImage(code.substr(0, 131));
  ParamsImage expected = image;
  expected[96] = 0;
  expected[97] = 0;
  EXPECT_EQ(decoded, expected);
}

// Short texts worked by hand from the decoding rules ("QUJD" is the Base64 of "ABC").
struct Decoding {
  const char* text;
  std::vector<uint8_t> bytes;  // the rest of the record is 0
};

const Decoding kDecodings[] = {
    {"", {}},
    {"QUJD", {0x41, 0x42, 0x43}},
    {"QUI=", {0x41, 0x42}},
    {"QQ==", {0x41}},
    // The third character "=" ends the group after one byte, whatever the fourth.
    {"QU=D", {0x41}},
    // A padded group does not end the text: the next group's bytes follow at once.
    {"QQ==QUJD", {0x41, 0x41, 0x42, 0x43}},
    {"QUI=QUJD", {0x41, 0x42, 0x41, 0x42, 0x43}},
    // "=" in the first two places is an ordinary character of value 0.
    {"==JD", {0x00, 0x02, 0x43}},
    // Characters outside the alphabet, bytes above 127 included, have value 0.
    {"\xC1UJD", {0x01, 0x42, 0x43}},
    {"!!!B", {0x00, 0x00, 0x01}},
    // Separators are skipped before a group, but inside one they are characters of value 0.
    {"\r\n\tQUJD\nQUJD", {0x41, 0x42, 0x43, 0x41, 0x42, 0x43}},
    {"Q\nJD", {0x40, 0x02, 0x43}},
    // A blank is never skipped.
    {" QUJD", {0x01, 0x05, 0x09}},
    // One to three characters left over are ignored.
    {"QUJDQUJ", {0x41, 0x42, 0x43}},
    {"QUJD\r\nQ", {0x41, 0x42, 0x43}},
};

TEST(SoundCode, LenientDecoding) {
  for (const Decoding& d : kDecodings) {
    EXPECT_EQ(decodedImage(d.text), imageWithPrefix(d.bytes)) << '"' << d.text << '"';
  }
}

TEST(SoundCode, OnlyTheFirst1023CharactersAreDecoded) {
  // Skipped line feeds push a group to the very end of the readable text, or just past it.
  struct Case {
    std::size_t lineFeeds;
    bool decoded;
  };
  for (const Case c : {Case{1019, true}, Case{1020, false}, Case{5000, false}}) {
    const std::string text = std::string(c.lineFeeds, '\n') + "QUJD";
    const ParamsImage expected = c.decoded ? imageWithPrefix({0x41, 0x42, 0x43}) : ParamsImage{};
    EXPECT_EQ(decodedImage(text), expected) << text.size() << " characters";
  }
}

}  // namespace
}  // namespace chirpel

namespace chirpel {
namespace {

TEST(SoundCode, WellFormedMeansTheCodeAloneWithAtMostOneLineBreak) {
  SoundParams params;
  resetParams(params);
  const std::string code = encodeSoundCode(params);
  std::string outside = code;
  outside[40] = '*';
  std::string padded = code;
  padded[130] = '=';
  struct Case {
    std::string text;
    bool wellFormed;
  };
  const Case cases[] = {
      {code, true},
      {code + "\n", true},
      {code + "\r\n", true},
      {code + "\r", true},
      {code + "\n\n", false},
      {code + " ", false},
      {code + "\n" + code, false},
      {code.substr(0, 131), false},
      {code.substr(0, 100), false},
      {"", false},
      {outside, false},
      {padded, false},
      {code.substr(0, 131).append("A"), false},
      {std::string(1, ' ').append(code, 0, 131), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isWellFormedSoundCode(c.text), c.wellFormed) << "'" << c.text << "'";
}

}  // namespace
}  // namespace chirpel
