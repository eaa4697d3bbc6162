// Field locks: which bytes of the record keepLocked carries over, and how lists of names parse.
// The expected fields are written as record members and image offsets, not through the lock
// indices, so a name or an index tied to the wrong field shows up.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "design/Locks.h"

namespace chirpel {
namespace {

using P = SoundParams;

// Two records that differ in every byte of their images, padByte included, and hold no NaN.
SoundParams recordFromBytes(uint8_t first) {
  ParamsImage image;
  // Byte b is first + b, so the records from 0x00 and 0x80 differ by 0x80 at every position. A
  // float is NaN only if its sign and exponent byte is 0x7F or 0xFF; neither value is reached
  // while the image is shorter than 128 bytes. This matters because NaN never equals itself and
  // would break the record comparisons.
  for (std::size_t b = 0; b < kParamsImageSize; ++b) image[b] = uint8_t(first + b);
  return fromImage(image);
}
SoundParams fromRecord() {
  return recordFromBytes(0x00);
}
SoundParams toRecord() {
  return recordFromBytes(0x80);
}

// The bytes of the image that lock index i covers: waveType, the floats in record order,
// superSample. padByte is no one's.
std::pair<std::size_t, std::size_t> bytesOf(std::size_t index) {
  // A float with index i begins at byte 4 i because the four-byte waveType comes first: index 1
  // covers bytes 4 to 7 and index 3 bytes 12 to 15. superSample has the last index and is one byte
  // wide, so it needs its own case; four bytes would run past the field.
  if (index == 0) return {kWaveTypeOffset, 4};
  if (index == FieldLocks::kCount - 1) return {kSuperSampleOffset, 1};
  return {4 * index, 4};
}

FieldLocks locksOf(const std::vector<std::size_t>& indices) {
  FieldLocks locks;
  for (std::size_t i : indices) locks.setLocked(i, true);
  return locks;
}

// Builds the expected image by copying bytes one at a time through bytesOf, then lets keepLocked
// do the same on a record. Whole images are compared, so a byte copied too many, padByte included,
// fails as surely as one too few. Locking each index alone catches two fields that are swapped,
// which the case with all locks could not show.
TEST(KeepLocked, CopiesExactlyTheBytesOfTheLockedFields) {
  const ParamsImage from = toImage(fromRecord());
  const ParamsImage to = toImage(toRecord());

  std::vector<std::pair<std::string, std::vector<std::size_t>>> cases = {
      {"none", {}},
      {"waveType and superSample", {0, FieldLocks::kCount - 1}},
      {"first and last float", {1, kFloatFieldCount}},
  };
  for (std::size_t i = 0; i < FieldLocks::kCount; ++i)
    cases.push_back({std::string(FieldLocks::nameOf(i)) + " alone", {i}});
  std::vector<std::size_t> all;
  for (std::size_t i = 0; i < FieldLocks::kCount; ++i) all.push_back(i);
  cases.push_back({"all", all});

  for (const auto& [name, indices] : cases) {
    SCOPED_TRACE(name);
    ParamsImage expected = to;
    for (std::size_t i : indices) {
      const auto [offset, size] = bytesOf(i);
      for (std::size_t b = offset; b < offset + size; ++b) expected[b] = from[b];
    }
    SoundParams result = toRecord();
    keepLocked(locksOf(indices), fromRecord(), result);
    EXPECT_EQ(toImage(result), expected);
  }
}

TEST(FieldLocks, AnyIsTrueOnceAFieldIsLockedAndFalseWhenItIsFreedAgain) {
  FieldLocks locks;
  EXPECT_FALSE(locks.any());
  // The last index is used because a bound or width one too small would show there.
  locks.setLocked(FieldLocks::kCount - 1, true);
  EXPECT_TRUE(locks.any());
  EXPECT_TRUE(locks.isLocked(FieldLocks::kCount - 1));
  locks.setLocked(FieldLocks::kCount - 1, false);
  EXPECT_FALSE(locks.any());
  EXPECT_EQ(locks, FieldLocks{});
}

struct GoodList {
  const char* list;
  std::function<void(const SoundParams& from, SoundParams& to)> copy;  // what the locks must copy
};

// The lists vary the order, repeat a name and put blanks and a tab around commas; only the set of
// names may matter. freqLimit named twice is locked, not toggled back to free.
TEST(ParseFieldLocks, LocksTheNamedFields) {
  const GoodList cases[] = {
      {"attack", [](const P& from, P& to) { to.attack = from.attack; }},
      {"attack,decay,waveType",
       [](const P& from, P& to) {
         to.attack = from.attack;
         to.decay = from.decay;
         to.waveType = from.waveType;
       }},
      {"superSample,baseFreq,arpAmount",
       [](const P& from, P& to) {
         to.superSample = from.superSample;
         to.baseFreq = from.baseFreq;
         to.arpAmount = from.arpAmount;
       }},
      {"freqLimit,vibratoDelay,freqLimit",
       [](const P& from, P& to) {
         to.freqLimit = from.freqLimit;
         to.vibratoDelay = from.vibratoDelay;
       }},
      {" lpfFreq ,\thpfFreq",
       [](const P& from, P& to) {
         to.lpfFreq = from.lpfFreq;
         to.hpfFreq = from.hpfFreq;
       }},
  };
  for (const GoodList& c : cases) {
    SCOPED_TRACE(c.list);
    const ParsedLocks parsed = parseFieldLocks(c.list);
    ASSERT_TRUE(parsed.locks) << parsed.error;
    EXPECT_EQ(parsed.error, "");
    SoundParams expected = toRecord();
    c.copy(fromRecord(), expected);
    SoundParams result = toRecord();
    keepLocked(*parsed.locks, fromRecord(), result);
    EXPECT_EQ(result, expected);
  }
}

TEST(ParseFieldLocks, EveryShownNameExceptPadByteParses) {
  for (std::size_t i = 0; i < FieldLocks::kCount; ++i) {
    const ParsedLocks parsed = parseFieldLocks(FieldLocks::nameOf(i));
    ASSERT_TRUE(parsed.locks) << parsed.error;
    EXPECT_EQ(*parsed.locks, locksOf({i}));
  }
}

struct BadList {
  const char* list;
  const char* named;  // what the message must point at
};

// A refusal returns no locks at all: 'attack,bogus' does not lock attack. Names are
// case-sensitive, a blank inside an item does not separate, and padByte has no lock. For an empty
// item the message quotes the whole list, as the empty item alone would not tell where to look.
TEST(ParseFieldLocks, RefusesBadItemsNamingThemAndListingTheValidNames) {
  const BadList cases[] = {
      {"attack,bogus", "'bogus'"},
      {"padByte", "'padByte'"},
      {"Attack", "'Attack'"},
      {"attack decay", "'attack decay'"},
      {"attack,,decay", "empty field name in 'attack,,decay'"},
      {"attack,", "empty field name in 'attack,'"},
      {",attack", "empty field name in ',attack'"},
      {"", "empty field name in ''"},
      {" ", "empty field name in ' '"},
  };
  for (const BadList& c : cases) {
    SCOPED_TRACE(c.list);
    const ParsedLocks parsed = parseFieldLocks(c.list);
    EXPECT_FALSE(parsed.locks);
    EXPECT_NE(parsed.error.find(c.named), std::string::npos) << parsed.error;
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
    // The name searches below start here because the refused item is quoted earlier in the
    // message. For the list "padByte" the message holds 'padByte' as the culprit, yet the valid
    // names after this point must not offer it.
    const std::size_t list = parsed.error.find("(one of: ");
    ASSERT_NE(list, std::string::npos) << parsed.error;
    for (std::size_t i = 0; i < FieldLocks::kCount; ++i) {
      const std::string name(FieldLocks::nameOf(i));
      EXPECT_NE(parsed.error.find(name, list), std::string::npos) << name;
    }
    EXPECT_EQ(parsed.error.find("padByte", list), std::string::npos);
  }
}

}  // namespace
}  // namespace chirpel
