#pragma once
// The sound slots on Web Audio (web-sound.js): a slot's samples go to the page as they are, at
// the image's own rate, and play from there as the desktop's do.

#include "platform/SoundOutput.h"

namespace chirpel {

class WebSoundOutput final : public SoundOutput {
 public:
  void loadSoundSlot(int slot, const uint8_t* image, std::size_t length) override;
  void setSlotVolume(int slot, int level) override;
  void stopSlot(int slot) override;
  void playSlotOnce(int slot) override;
  bool hasDevice() const override;
  std::optional<std::size_t> playPosition(int slot) const override;
  // Whether any slot is playing now.
  bool playing() const;
};

}  // namespace chirpel
