/*
 * Checks how SlotSoundOutput loads, plays, mixes and reports positions, with the audio device
 * played by the test on its own thread. The fixture builds the slots on a FakeDevice: a load
 * reaches the device's convert, and a pull takes the device lock and has the slots mix into a
 * buffer. Playback advances only when a test pulls or mixes, so each expected sample and position
 * is exact. Expected blocks are put together from scaled, silence and join and compared as floats
 * with no tolerance.
 */
#include <gtest/gtest.h>

#include "mixer/SoundSlots.h"
#include "mixer/VolumeLaw.h"
#include "synth/WavBuilder.h"

namespace chirpel {
namespace {

using test::WavBuilder;

// The device side, played by the test: it converts 16-bit mono only (anything else cannot be
// created), to its rate by taking the nearest earlier sample and to its channels by copying, and
// pulls the mix under its lock as a real device's thread would.
class FakeDevice final : public MixDevice {
 public:
  bool isOpen() const override { return open; }

  std::optional<std::vector<float>> convert(const WavData& sound) override {
    ++converts;
    lastSamples = sound.samples.data();
    // Conversion may be slow, so the slots must do it before they take the lock; a nonzero depth
    // here means a real device's thread would be kept waiting.
    EXPECT_EQ(depth_, 0) << "converting while the device waits on the lock";
    if (sound.format.bitsPerSample != 16 || sound.format.channels != 1) return std::nullopt;
    // Multiplies before dividing, because the integer ratio 44100 / 88200 would be 0. Two image
    // frames at 88200 Hz give 2 * 88200 / 44100 = 4 device frames.
    const std::size_t frames = sound.samples.size() / 2 * std::size_t(rate) / 44100;
    std::vector<float> out;
    for (std::size_t f = 0; f < frames; ++f) {
      // Rounds down to the nearest earlier sample, then doubles it into a byte offset. At 88200 Hz
      // frames 0 to 3 read samples 0, 0, 1, 1.
      const std::size_t i = 2 * (f * 44100 / std::size_t(rate));
      // The samples are little-endian, and the cast brings the sign back: bytes 0x30 0xF8 make
      // 0xF830, which is 63536 as an int and -2000 as int16_t.
      const float value = int16_t(sound.samples[i] | (sound.samples[i + 1] << 8)) / 32768.0f;
      out.insert(out.end(), std::size_t(channels), value);
    }
    return out;
  }

  // Only counts, so a second lock before the unlock fails the test instead of hanging it.
  void lock() override {
    EXPECT_EQ(depth_, 0) << "the device lock is not recursive";
    ++depth_;
    ++locks;
  }
  void unlock() override { --depth_; }

  std::vector<float> pull(SlotSoundOutput& slots, std::size_t count) {
    // Filled with 99, which no mix can produce, so a sample that mix leaves unwritten fails even
    // where silence is expected.
    std::vector<float> out(count, 99.0f);
    lock();
    slots.mix(out.data(), out.size());
    unlock();
    return out;
  }

  int depth() const { return depth_; }

  bool open = true;
  int rate = 44100;
  int channels = 1;
  int converts = 0;
  int locks = 0;
  // Kept for comparison only. It must not be read through, since the image it points into may be
  // gone once the load returns.
  const uint8_t* lastSamples = nullptr;  // where the last converted sound's samples were

 private:
  int depth_ = 0;
};

std::vector<uint8_t> image(const std::vector<int16_t>& values) {
  return WavBuilder::pcm16(values).build();
}

// Dividing a 16-bit value by 32768 is exact in float, so only the gain can round. That is what
// lets the tests compare with plain equality.
std::vector<float> scaled(const std::vector<int16_t>& values, float gain = 1.0f) {
  std::vector<float> out;
  for (int16_t v : values) out.push_back(gain * (v / 32768.0f));
  return out;
}

std::vector<float> silence(std::size_t count) {
  return std::vector<float>(count, 0.0f);
}

std::vector<float> join(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class SoundSlots : public testing::Test {
 protected:
  // Runs after each test, so an operation that returns without unlocking is caught even where the
  // test does not look at the lock.
  void TearDown() override { EXPECT_EQ(device_.depth(), 0) << "the lock was left held"; }

  void load(int slot, const std::vector<int16_t>& values) {
    // The image lives only for this call, so the later pulls also show that the slot does not
    // depend on the caller's bytes.
    const std::vector<uint8_t> bytes = image(values);
    slots_.loadSoundSlot(slot, bytes.data(), bytes.size());
  }
  std::vector<float> pull(std::size_t count) { return device_.pull(slots_, count); }

  const std::vector<int16_t> first_{1000, -2000, 3000, -4000};
  const std::vector<int16_t> second_{7, 8};
  // Declared before slots_, which is constructed from it: members are built in this order and
  // destroyed in reverse, so the device outlives the slots.
  FakeDevice device_;
  SlotSoundOutput slots_{device_};
};

TEST_F(SoundSlots, PlaysOnceFromTheStartAndThenFallsSilent) {
  load(0, first_);
  EXPECT_EQ(pull(3), silence(3)) << "a loaded sound waits for play";
  slots_.playSlotOnce(0);
  EXPECT_EQ(pull(3), scaled({1000, -2000, 3000}));
  EXPECT_EQ(pull(3), join(scaled({-4000}), silence(2))) << "continues across pulls, no loop";
  EXPECT_EQ(pull(4), silence(4));
  slots_.playSlotOnce(0);
  EXPECT_EQ(pull(4), scaled(first_)) << "an ended sound plays again from the start";
}

// A sound this process rendered is taken as the render laid it out, its samples read where they
// are in the image, and plays as the same image loaded as any other would.
TEST_F(SoundSlots, ARenderedImageIsTakenAsLaidOut) {
  WavImage rendered = silentWavImage(first_.size());
  for (std::size_t k = 0; k < first_.size(); ++k) putSample16(rendered, k, first_[k]);
  slots_.loadRenderedSlot(1, rendered.data(), rendered.size());
  // Equal addresses, not just equal values, show that the samples were not copied before
  // conversion.
  EXPECT_EQ(device_.lastSamples, rendered.data() + kWavHeaderSize);
  load(0, first_);
  for (const int slot : {0, 1}) {
    slots_.playSlotOnce(slot);
    EXPECT_EQ(pull(first_.size() + 1), join(scaled(first_), silence(1))) << slot;
  }
  // Ten bytes cannot hold a header, so slot 1 must keep the sound it already has.
  const std::vector<uint8_t> header(10, 0);
  slots_.loadRenderedSlot(1, header.data(), header.size());
  slots_.playSlotOnce(1);
  EXPECT_EQ(pull(2), scaled({1000, -2000})) << "an image shorter than the header is refused";
}

TEST_F(SoundSlots, PlayRestartsAndStopRewinds) {
  load(0, first_);
  slots_.playSlotOnce(0);
  pull(2);
  slots_.playSlotOnce(0);
  EXPECT_EQ(pull(4), scaled(first_)) << "play while playing restarts";
  slots_.playSlotOnce(0);
  pull(1);
  slots_.stopSlot(0);
  EXPECT_EQ(pull(4), silence(4));
  slots_.playSlotOnce(0);
  EXPECT_EQ(pull(4), scaled(first_)) << "stop rewound to the start";
}

TEST_F(SoundSlots, VolumeScalesUntilTheNextLoad) {
  load(0, first_);
  slots_.setSlotVolume(0, 60);
  // Stop and play come between setting the volume and hearing it, to show that neither resets it.
  slots_.stopSlot(0);
  slots_.playSlotOnce(0);
  EXPECT_EQ(pull(2), scaled({1000, -2000}, volumeGain(60)));
  slots_.setSlotVolume(0, 0);
  EXPECT_EQ(pull(2), silence(2)) << "a change applies to a playing sound";
  slots_.setSlotVolume(0, 60);
  load(0, first_);
  slots_.playSlotOnce(0);
  EXPECT_EQ(pull(4), scaled(first_)) << "a new sound starts at level 100";
}

TEST_F(SoundSlots, LoadStopsAndReplacesTheSound) {
  load(0, first_);
  slots_.playSlotOnce(0);
  pull(1);
  load(0, second_);
  EXPECT_EQ(pull(4), silence(4)) << "the playing sound stopped and the new one waits";
  slots_.playSlotOnce(0);
  EXPECT_EQ(pull(4), join(scaled(second_), silence(2)));
}

TEST_F(SoundSlots, AnImageThatCannotBeUsedLeavesTheSlotAsItWas) {
  WavBuilder eightBit = WavBuilder::pcm16(second_);
  eightBit.bitsPerSample = 8;
  // One byte short of the length the image was built with, so the last sample is incomplete.
  std::vector<uint8_t> truncated = image(second_);
  truncated.pop_back();
  const std::vector<uint8_t> refused[] = {truncated, eightBit.build(), {}};
  for (const std::vector<uint8_t>& bytes : refused) {
    load(0, first_);
    slots_.setSlotVolume(0, 50);
    slots_.playSlotOnce(0);
    // Moves one sample in, so the pull after the refused load tells a sound that carried on (-2000
    // next) from one that restarted (1000 next).
    pull(1);
    slots_.loadSoundSlot(0, bytes.data(), bytes.size());
    EXPECT_EQ(pull(3), scaled({-2000, 3000, -4000}, volumeGain(50)))
        << "still playing the old sound at its volume";
  }
  // Three good loads of first_ plus the 8-bit image make 4. The truncated and the empty image are
  // turned down before the device is asked to convert.
  EXPECT_EQ(device_.converts, 3 + 1) << "the 8-bit image reached the device and was refused there";
}

TEST_F(SoundSlots, ImagesOfNoSampleOrOneReplaceTheSound) {
  load(0, first_);
  // A valid image with no samples is not a refused one: it replaces first_, so playing the slot
  // gives silence rather than the old sound.
  load(0, {});
  slots_.playSlotOnce(0);
  EXPECT_EQ(pull(4), silence(4));
  load(0, first_);
  load(0, {-3000});
  slots_.playSlotOnce(0);
  EXPECT_EQ(pull(4), join(scaled({-3000}), silence(3)));
}

TEST_F(SoundSlots, SlotsMixIndependentlyAndClip) {
  load(0, first_);
  load(SlotSoundOutput::kSlotCount - 1, {32767, -32768, 100});
  slots_.playSlotOnce(0);
  slots_.playSlotOnce(SlotSoundOutput::kSlotCount - 1);
  // Stopping slot 0 must leave the last slot playing from its start.
  slots_.stopSlot(0);
  EXPECT_EQ(pull(3), scaled({32767, -32768, 100}));
  load(0, {32767, -32768, 100});
  slots_.playSlotOnce(0);
  slots_.playSlotOnce(SlotSoundOutput::kSlotCount - 1);
  // The same sound in two slots adds up: 32767 twice is just under 2.0 and clips to 1.0, -32768
  // twice is -2.0 and clips to -1.0, and 100 twice stays 200.
  EXPECT_EQ(pull(3), join(std::vector<float>{1.0f, -1.0f}, scaled({200})));
}

TEST_F(SoundSlots, SlotNumbersOutOfRangeAreIgnored) {
  load(0, first_);
  // Just below the range, just above it, and far beyond it. None may reach a neighbouring slot or
  // stop the program.
  for (int slot : {-1, SlotSoundOutput::kSlotCount, 1 << 30}) {
    load(slot, second_);
    slots_.setSlotVolume(slot, 0);
    slots_.playSlotOnce(slot);
    slots_.stopSlot(slot);
  }
  EXPECT_EQ(pull(2), silence(2));
  slots_.playSlotOnce(0);
  EXPECT_EQ(pull(4), scaled(first_)) << "slot 0 untouched";
}

TEST_F(SoundSlots, NoPositionUnlessPlaying) {
  EXPECT_EQ(slots_.playPosition(0), std::nullopt) << "never loaded";
  load(0, first_);
  EXPECT_EQ(slots_.playPosition(0), std::nullopt) << "loaded, not played";
  slots_.playSlotOnce(0);
  EXPECT_EQ(slots_.playPosition(0), 0u) << "played, before the device pulls";
  pull(1);
  slots_.stopSlot(0);
  EXPECT_EQ(slots_.playPosition(0), std::nullopt) << "stopped";
  slots_.playSlotOnce(0);
  pull(1);
  load(0, second_);
  EXPECT_EQ(slots_.playPosition(0), std::nullopt) << "a load stops the sound";
  slots_.playSlotOnce(0);
  slots_.playSlotOnce(1);  // nothing loaded there
  EXPECT_EQ(slots_.playPosition(1), std::nullopt);
  for (int slot : {-1, SlotSoundOutput::kSlotCount})
    EXPECT_EQ(slots_.playPosition(slot), std::nullopt);
  EXPECT_EQ(slots_.playPosition(0), 0u) << "slot 0 untouched";
}

TEST_F(SoundSlots, PositionIsTheStartOfTheBlockLastMixedUntilThatBlockIsPlayed) {
  load(0, first_);
  slots_.playSlotOnce(0);
  pull(1);
  EXPECT_EQ(slots_.playPosition(0), 0u);
  // This block covers samples 1 and 2, so the position is 1, its start, and not 3, where the next
  // block begins.
  pull(2);
  EXPECT_EQ(slots_.playPosition(0), 1u);
  // Sample 3 and two frames of silence. The slot has run out of samples but still has a position,
  // because this block is the one being heard.
  pull(3);
  EXPECT_EQ(slots_.playPosition(0), 3u) << "the last sample is in the block being heard";
  pull(3);
  EXPECT_EQ(slots_.playPosition(0), std::nullopt) << "ended";
  slots_.playSlotOnce(0);
  pull(4);
  EXPECT_EQ(slots_.playPosition(0), 0u) << "a block that ends the sound exactly";
  pull(4);
  EXPECT_EQ(slots_.playPosition(0), std::nullopt);
}

TEST_F(SoundSlots, PositionCountsSamplesOfTheImageWhateverTheDevicesFormat) {
  // 100 ms, pulled in blocks of 20 ms of the device's frames: block k starts at 20 (k - 1) ms,
  // which is sample 882 (k - 1) of the image.
  const std::vector<int16_t> tenthOfASecond(4410, 1000);
  const struct {
    int rate;
    int channels;
  } devices[] = {{44100, 1}, {48000, 2}, {88200, 2}, {22050, 1}, {96000, 6}};
  for (const auto& d : devices) {
    SCOPED_TRACE(testing::Message() << d.rate << " Hz, " << d.channels << " channels");
    device_.rate = d.rate;
    device_.channels = d.channels;
    load(0, tenthOfASecond);
    slots_.playSlotOnce(0);
    // Counted in floats, not frames: 20 ms at 48000 Hz stereo is 960 frames, or 1920 floats, and
    // stands for 882 samples of the image.
    const std::size_t block = std::size_t(d.rate / 50 * d.channels);
    for (std::size_t k = 1; k <= 5; ++k) {
      pull(block);
      EXPECT_EQ(slots_.playPosition(0), 882 * (k - 1)) << "block " << k;
    }
    pull(block);
    EXPECT_EQ(slots_.playPosition(0), std::nullopt);
  }
}

TEST_F(SoundSlots, PositionIsReadUnderTheDeviceLock) {
  load(0, first_);
  slots_.playSlotOnce(0);
  // Taken after the load and the play, so the difference counts only the lock of playPosition.
  const int before = device_.locks;
  EXPECT_EQ(slots_.playPosition(0), 0u);
  EXPECT_EQ(device_.locks, before + 1);
}

TEST_F(SoundSlots, WithoutADeviceNothingPlaysButTheSlotsKeepWhatTheyAreGiven) {
  EXPECT_TRUE(slots_.hasDevice());
  device_.open = false;
  EXPECT_FALSE(slots_.hasDevice());
  load(0, first_);
  slots_.setSlotVolume(0, 60);
  slots_.playSlotOnce(0);
  EXPECT_EQ(slots_.playPosition(0), std::nullopt);
  slots_.stopSlot(0);
  EXPECT_EQ(device_.converts, 0);
  EXPECT_EQ(device_.locks, 0) << "no mix runs, so nothing is locked";

  // The device comes back: what was loaded plays, at the volume that was set.
  device_.open = true;
  // Nothing was converted while the device was closed, so this call has to convert the loaded
  // sound before it can be heard.
  slots_.deviceOpened();
  EXPECT_EQ(pull(4), silence(4)) << "a device comes back silent";
  slots_.playSlotOnce(0);
  EXPECT_EQ(pull(6), join(scaled(first_, volumeGain(60)), silence(2)));
}

TEST_F(SoundSlots, AReopenedDeviceInAnotherFormatGetsEverySoundConvertedAgain) {
  load(0, first_);
  load(3, second_);
  slots_.playSlotOnce(0);
  device_.rate = 88200;
  device_.channels = 2;
  const int converts = device_.converts;
  slots_.deviceOpened();
  // Two slots hold a sound, so there are two conversions; the empty slots cost none.
  EXPECT_EQ(device_.converts, converts + 2);
  EXPECT_EQ(slots_.playPosition(0), std::nullopt) << "the reopened device plays nothing yet";
  slots_.playSlotOnce(3);
  // Each of the two frames of second_ twice (88200 Hz), in both channels.
  const std::vector<float> expected = {7 / 32768.0f, 7 / 32768.0f, 7 / 32768.0f, 7 / 32768.0f,
                                       8 / 32768.0f, 8 / 32768.0f, 8 / 32768.0f, 8 / 32768.0f};
  EXPECT_EQ(pull(8), expected);
  EXPECT_EQ(slots_.playPosition(3), 0u);
}

// A device put aside while idle and opened again in the same format: the samples still fit, so
// the play that reopens it converts nothing, and nothing is left playing from before.
TEST_F(SoundSlots, AReopenedDeviceInTheSameFormatKeepsTheSamplesAndStopsEverySlot) {
  load(0, first_);
  slots_.setSlotVolume(0, 60);
  slots_.playSlotOnce(0);
  pull(2);
  const int converts = device_.converts;
  // Passing false keeps the converted samples, which is right only while the device's rate and
  // channels are unchanged, as here.
  slots_.deviceOpened(false);
  EXPECT_EQ(device_.converts, converts);
  EXPECT_EQ(slots_.playPosition(0), std::nullopt);
  EXPECT_EQ(pull(4), silence(4));
  slots_.playSlotOnce(0);
  EXPECT_EQ(pull(4), scaled(first_, volumeGain(60)));
}

// What the device is kept open for: a block says it carried sound exactly while some slot's sound
// was in it, its last samples included.
TEST_F(SoundSlots, MixSaysWhetherTheBlockCarriedSound) {
  load(0, first_);
  load(1, second_);
  // Three samples per block: the first holds three of first_ and all of second_, the second holds
  // only the last of first_, and the third holds nothing.
  std::vector<float> block(3);
  EXPECT_FALSE(slots_.mix(block.data(), block.size())) << "loaded is not playing";
  slots_.playSlotOnce(0);
  slots_.playSlotOnce(1);
  EXPECT_TRUE(slots_.mix(block.data(), block.size()));
  EXPECT_TRUE(slots_.mix(block.data(), block.size())) << "the last sample of first_";
  EXPECT_FALSE(slots_.mix(block.data(), block.size()));
  slots_.playSlotOnce(0);
  slots_.stopSlot(0);
  EXPECT_FALSE(slots_.mix(block.data(), block.size())) << "a stopped sound is not mixed";
}

}  // namespace
}  // namespace chirpel
