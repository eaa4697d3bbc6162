#pragma once
// The numbered slots of a sound output, apart from any sound library: loading, volume, stop, play,
// and mixing the playing slots into the device's buffer. The device side is an interface, so the
// slots run the same against SDL and against a test double.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/SoundOutput.h"
#include "synth/WavImage.h"

namespace chirpel {

// What the slots need from the device that plays them. The device pulls interleaved float samples
// in its own format by calling SlotSoundOutput::mix with its lock held.
class MixDevice {
 public:
  virtual ~MixDevice() = default;

  // False when there is no device to play on; the slots then do nothing at all.
  virtual bool isOpen() const = 0;
  // The sound in the device's format, or nothing if it cannot be converted. May allocate, so it is
  // called outside the lock.
  virtual std::optional<std::vector<float>> convert(const WavData& sound) = 0;
  // Keeps mix() from running while the slots change.
  virtual void lock() = 0;
  virtual void unlock() = 0;
};

// Holds the device's lock for its lifetime.
class DeviceLock;

class SlotSoundOutput final : public SoundOutput {
 public:
  // Slot numbers outside 0..kSlotCount-1 are ignored.
  static constexpr int kSlotCount = 8;

  explicit SlotSoundOutput(MixDevice& device) : device_(device) {}
  SlotSoundOutput(const SlotSoundOutput&) = delete;
  SlotSoundOutput& operator=(const SlotSoundOutput&) = delete;

  // The slots keep their images and volumes while there is no device, so that what was loaded
  // plays once a device is back; without one nothing plays.
  void loadSoundSlot(int slot, const uint8_t* image, std::size_t length) override;
  void loadRenderedSlot(int slot, const uint8_t* image, std::size_t length) override;
  void setSlotVolume(int slot, int level) override;
  void stopSlot(int slot) override;
  void playSlotOnce(int slot) override;
  bool hasDevice() const override { return device_.isOpen(); }

  // A device was opened: every slot is stopped and, when the device's format is not the one the
  // samples were converted for, its image is converted again. Call it before the device starts
  // pulling the mix.
  void deviceOpened(bool formatChanged = true);
  // The start of the slot's most recent mix() block, taken as what the device plays about now:
  // the block was just handed over and is heard while the next one is mixed. So it moves in steps
  // of the device's block, still names the block that ends the sound until the next mix, and reads
  // 0 between play and the first mix. Takes the device lock.
  std::optional<std::size_t> playPosition(int slot) const override;

  // Fills out with the sum of the playing slots, clipped to -1..1, and says whether any slot's
  // sound was in it. Runs on the device's thread under its lock; never allocates.
  bool mix(float* out, std::size_t sampleCount) noexcept;

 private:
  struct Slot {
    std::vector<uint8_t> image;   // as loaded, to convert again for another device
    std::vector<float> samples;   // in the device's format; empty without a device
    std::size_t imageFrames = 0;  // frames of the image the samples were converted from
    std::size_t position = 0;
    // Where in samples the last mix() block started, while that block held this slot's sound.
    std::optional<std::size_t> heard;
    float gain = 1.0f;
    bool playing = false;
  };

  Slot* find(int slot);
  const Slot* find(int slot) const;
  std::optional<DeviceLock> lockIfOpen() const;
  // Loads the sound, which points into the image, into the slot.
  void load(int slot, const WavData& sound, const uint8_t* image, std::size_t length);

  MixDevice& device_;
  std::array<Slot, kSlotCount> slots_;
};

}  // namespace chirpel
