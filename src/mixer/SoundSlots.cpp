/*
 * Plays a fixed set of sound slots by adding those that are playing into one float buffer. Loading
 * keeps a copy of each WAV image and, while the device is open, the samples the device converts
 * from it; deviceOpened converts the kept images again when the format changes. The control
 * methods change slot state under the device's lock, whereas mix walks the same slots without
 * taking it.
 */
#include "mixer/SoundSlots.h"

#include <algorithm>
#include <utility>

#include "mixer/VolumeLaw.h"

namespace chirpel {

class DeviceLock {
 public:
  explicit DeviceLock(MixDevice& device) : device_(device) { device_.lock(); }
  ~DeviceLock() { device_.unlock(); }
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

 private:
  MixDevice& device_;
};

SlotSoundOutput::Slot* SlotSoundOutput::find(int slot) {
  // as_const selects the const overload; without it this function would call itself without end.
  return const_cast<Slot*>(std::as_const(*this).find(slot));
}

const SlotSoundOutput::Slot* SlotSoundOutput::find(int slot) const {
  if (slot < 0 || slot >= kSlotCount) return nullptr;
  return &slots_[std::size_t(slot)];
}

// Without a device no mix runs, so there is nothing to lock against.
std::optional<DeviceLock> SlotSoundOutput::lockIfOpen() const {
  if (!device_.isOpen()) return std::nullopt;
  // The lock is built in place because DeviceLock can be neither copied nor moved.
  return std::optional<DeviceLock>(std::in_place, device_);
}

void SlotSoundOutput::loadSoundSlot(int slot, const uint8_t* image, std::size_t length) {
  if (const std::optional<WavData> sound = parseWavImage(image, length))
    load(slot, *sound, image, length);
}

void SlotSoundOutput::loadRenderedSlot(int slot, const uint8_t* image, std::size_t length) {
  if (length < kWavHeaderSize) return;
  const WavFormat format{kWavFormatPcm, 1, uint32_t(kSampleRate), 16};
  // Division rounds down, so a cut-off last frame is dropped: 7 data bytes of 16-bit mono give 3
  // frames, 6 bytes.
  const std::size_t frames = (length - kWavHeaderSize) / format.bytesPerFrame();
  load(slot, {format, {image + kWavHeaderSize, frames * format.bytesPerFrame()}}, image, length);
}

void SlotSoundOutput::load(int slot, const WavData& sound, const uint8_t* image,
                           std::size_t length) {
  Slot* target = find(slot);
  if (target == nullptr) return;
  std::vector<float> samples;
  if (device_.isOpen()) {
    std::optional<std::vector<float>> converted = device_.convert(sound);
    // A failed conversion leaves the slot's previous sound as it was, still playing if it was.
    if (!converted) return;
    samples = std::move(*converted);
  }
  std::vector<uint8_t> kept(image, image + length);
  {
    const std::optional<DeviceLock> lock = lockIfOpen();
    std::swap(target->samples, samples);
    std::swap(target->image, kept);
    target->imageFrames = sound.samples.size() / sound.format.bytesPerFrame();
    target->position = 0;
    target->heard.reset();
    // Loading resets the gain, so a slot's volume has to be set after its sound is loaded.
    target->gain = 1.0f;
    target->playing = false;
  }
  // The previous sound is freed here, outside the lock, so the device never waits on it.
}

void SlotSoundOutput::deviceOpened(bool formatChanged) {
  for (Slot& slot : slots_) {
    std::vector<float> samples;
    if (formatChanged && !slot.image.empty()) {
      const std::optional<WavData> sound = parseWavImage(slot.image.data(), slot.image.size());
      if (sound) {
        if (std::optional<std::vector<float>> converted = device_.convert(*sound))
          samples = std::move(*converted);
      }
    }
    // Declared after samples, so it is released first and the swapped-out samples are freed
    // without the lock.
    const DeviceLock lock(device_);
    if (formatChanged) std::swap(slot.samples, samples);
    slot.position = 0;
    slot.heard.reset();
    slot.playing = false;
  }
}

void SlotSoundOutput::setSlotVolume(int slot, int level) {
  Slot* target = find(slot);
  if (target == nullptr) return;
  const float gain = volumeGain(level);
  const std::optional<DeviceLock> lock = lockIfOpen();
  target->gain = gain;
}

void SlotSoundOutput::stopSlot(int slot) {
  Slot* target = find(slot);
  if (target == nullptr) return;
  const std::optional<DeviceLock> lock = lockIfOpen();
  target->playing = false;
  target->position = 0;
  target->heard.reset();
}

void SlotSoundOutput::playSlotOnce(int slot) {
  Slot* target = find(slot);
  if (target == nullptr || !device_.isOpen()) return;
  const DeviceLock lock(device_);
  target->position = 0;
  target->heard.reset();
  target->playing = !target->samples.empty();
}

std::optional<std::size_t> SlotSoundOutput::playPosition(int slot) const {
  const Slot* target = find(slot);
  if (target == nullptr || !device_.isOpen()) return std::nullopt;
  const DeviceLock lock(device_);
  // When a sound ends within a block, playing is already false but heard stays set until the next
  // mix, so the last block still reports a position.
  if (!target->heard && !target->playing) return std::nullopt;
  const std::size_t at = target->heard.value_or(target->position);
  // In proportion to the converted length rather than by the device's rate and channels: the
  // same for whole frames, and the end of the image stays the end even where a resampler rounds.
  if (target->samples.empty()) return std::nullopt;
  // For a 100-frame image converted to 400 samples, position 200 gives frame 50. The product is
  // taken in 64 bits so that it cannot wrap where size_t has 32.
  return std::size_t(uint64_t(at) * target->imageFrames / target->samples.size());
}

bool SlotSoundOutput::mix(float* out, std::size_t sampleCount) noexcept {
  std::fill(out, out + sampleCount, 0.0f);
  bool sounded = false;
  for (Slot& slot : slots_) {
    slot.heard.reset();
    if (!slot.playing) continue;
    sounded = true;
    // Position moves on below, so heard keeps where this block began.
    slot.heard = slot.position;
    // With 100 samples left and a block of 256, only 100 are added and the rest stays as it was.
    const std::size_t count = std::min(sampleCount, slot.samples.size() - slot.position);
    const float* source = slot.samples.data() + slot.position;
    for (std::size_t i = 0; i < count; ++i) out[i] += slot.gain * source[i];
    slot.position += count;
    if (slot.position == slot.samples.size()) slot.playing = false;
  }
  // Clamped only after the whole sum, so loud slots can still cancel out: 0.8 + 0.7 - 0.6 gives
  // 0.9, not 0.4.
  for (std::size_t i = 0; i < sampleCount; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
  return sounded;
}

}  // namespace chirpel
