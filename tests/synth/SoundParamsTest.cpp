/*
 * Checks the conversion between the sound parameters and their byte image, in both directions. The
 * expected bytes and offsets are written out by hand, so a field that moves or changes its byte
 * order fails a test. resetParams is checked through the same image, including the one byte it
 * must leave alone.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "synth/SoundParams.h"

namespace chirpel {
namespace {

TEST(SoundParams, DefaultImageHasTheDefaultsAtTheirOffsets) {
  SoundParams params;
  resetParams(params);
  ParamsImage expected{};
  // These are 0.3, 0.4 and 1 as 32-bit floats, lowest byte first. 0.3 is 0x3E99999A and goes to
  // baseFreq and sustain, 0.4 to decay and 1 to lpfFreq.
  const uint8_t point3[] = {0x9A, 0x99, 0x99, 0x3E};
  const uint8_t point4[] = {0xCD, 0xCC, 0xCC, 0x3E};
  const uint8_t one[] = {0x00, 0x00, 0x80, 0x3F};
  std::memcpy(&expected[4], point3, 4);
  std::memcpy(&expected[44], point3, 4);
  std::memcpy(&expected[48], point4, 4);
  std::memcpy(&expected[60], one, 4);
  expected[96] = 8;
  EXPECT_EQ(toImage(params), expected);
}

TEST(SoundParams, ResetKeepsPadByteAndClearsEverythingElse) {
  ParamsImage junk;
  junk.fill(0x77);
  // Byte 97 holds padByte. It gets a value unlike the 0x77 filling so that its survival can be
  // told from a field that was not cleared.
  junk[97] = 5;
  SoundParams params = fromImage(junk);
  resetParams(params);
  EXPECT_EQ(params.padByte, 5);
  SoundParams expected;
  resetParams(expected);
  expected.padByte = 5;
  EXPECT_EQ(toImage(params), toImage(expected));
}

TEST(SoundParams, ImageIsLittleEndianInRecordOrder) {
  ParamsImage image{};
  // Neighbouring bytes differ, so swapped bytes or fields show up. The first four are 03, 0A, 11
  // and 18, which read as 0x18110A03.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + 3);
  const SoundParams params = fromImage(image);
  EXPECT_EQ(uint32_t(params.waveType), 0x18110A03u);
  // Float i occupies bytes 4 + 4i .. 7 + 4i, lowest byte first.
  for (std::size_t i = 0; i < kFloatFieldCount; ++i) {
    const std::size_t at = 4 + 4 * i;
    const uint32_t bits = uint32_t(image[at]) | uint32_t(image[at + 1]) << 8 |
                          uint32_t(image[at + 2]) << 16 | uint32_t(image[at + 3]) << 24;
    // Bit patterns are compared because a float comparison would fail on NaN and would treat 0 and
    // -0 as equal.
    EXPECT_EQ(std::bit_cast<uint32_t>(params.*kFloatFields[i].member), bits)
        << kFloatFields[i].name;
  }
  EXPECT_EQ(toImage(params), image);
}

TEST(SoundParams, SuperSampleIsASignedByte) {
  ParamsImage image{};
  // 0xF0 is 240 unsigned, and 240 - 256 = -16 as a signed byte.
  image[96] = 0xF0;
  EXPECT_EQ(fromImage(image).superSample, -16);
}

// The offsets are listed here by hand and do not come from kFloatFields, so a wrong order in that
// table cannot hide itself.
TEST(SoundParams, EachFloatLandsAtItsOffset) {
  struct Case {
    float SoundParams::*member;
    std::size_t offset;
  };
  const Case cases[] = {
      {&SoundParams::baseFreq, 4},
      {&SoundParams::freqLimit, 8},
      {&SoundParams::ramp, 12},
      {&SoundParams::dRamp, 16},
      {&SoundParams::squareDuty, 20},
      {&SoundParams::dutySweep, 24},
      {&SoundParams::vibratoStrength, 28},
      {&SoundParams::vibratoSpeed, 32},
      {&SoundParams::vibratoDelay, 36},
      {&SoundParams::attack, 40},
      {&SoundParams::sustain, 44},
      {&SoundParams::decay, 48},
      {&SoundParams::punch, 52},
      {&SoundParams::lpfResonance, 56},
      {&SoundParams::lpfFreq, 60},
      {&SoundParams::lpfRamp, 64},
      {&SoundParams::hpfFreq, 68},
      {&SoundParams::hpfRamp, 72},
      {&SoundParams::phaseOffset, 76},
      {&SoundParams::phaseRamp, 80},
      {&SoundParams::repeatSpeed, 84},
      {&SoundParams::arpSpeed, 88},
      {&SoundParams::arpAmount, 92},
  };
  for (const Case& c : cases) {
    SoundParams params;
    // The two low bytes of -1 are zero, so only offsets +2 and +3 change. The comparison also
    // requires a default-constructed SoundParams to give an image of all zeros.
    params.*c.member = -1.0f;  // 0xBF800000
    const ParamsImage image = toImage(params);
    ParamsImage expected{};
    expected[c.offset + 2] = 0x80;
    expected[c.offset + 3] = 0xBF;
    EXPECT_EQ(image, expected) << "offset " << c.offset;
    EXPECT_EQ(fromImage(image), params);
  }
}

}  // namespace
}  // namespace chirpel
