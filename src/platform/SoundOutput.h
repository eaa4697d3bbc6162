#pragma once
// Numbered sound slots that hold a RIFF/WAVE image each and play it in the background.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace chirpel {

class SoundOutput {
 public:
  virtual ~SoundOutput() = default;

  // Copies the image's samples into the slot, replacing (and stopping) what it held; the new
  // sound starts stopped at full volume. An image the output cannot use leaves the slot as it was.
  virtual void loadSoundSlot(int slot, const uint8_t* image, std::size_t length) = 0;
  // The same for an image this process just rendered (silentWavImage's layout: 16-bit mono at
  // the render's rate, the samples after its fixed header), which needs no reading: an output
  // that converts takes its samples as they are. Others load it as any image.
  virtual void loadRenderedSlot(int slot, const uint8_t* image, std::size_t length) {
    loadSoundSlot(slot, image, length);
  }
  // Level 0..100 (clamped): an attenuation of 20 log10(L / 100) dB, rounded down to a hundredth
  // of a decibel (60 gives -4.44 dB); 0 is silence.
  virtual void setSlotVolume(int slot, int level) = 0;
  // Stops the slot's sound and rewinds it.
  virtual void stopSlot(int slot) = 0;
  // Plays the slot's sound once from the start, in the background.
  virtual void playSlotOnce(int slot) = 0;

  // False when there is no sound device: every slot then stays silent.
  virtual bool hasDevice() const = 0;
  // While the slot's sound plays, the index of the sample of its loaded image (in the image's own
  // frames, whatever the device's rate and channels) that is heard about now. Nothing when the
  // slot is not playing, is unknown, or there is no device.
  virtual std::optional<std::size_t> playPosition(int slot) const = 0;
};

}  // namespace chirpel
