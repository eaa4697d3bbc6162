#pragma once
// A sound output that plays nothing: for the command-line tool and for machines without sound.

#include "platform/SoundOutput.h"

namespace chirpel {

class SilentSoundOutput final : public SoundOutput {
 public:
  void loadSoundSlot(int, const uint8_t*, std::size_t) override {}
  void setSlotVolume(int, int) override {}
  void stopSlot(int) override {}
  void playSlotOnce(int) override {}
  bool hasDevice() const override { return false; }
  std::optional<std::size_t> playPosition(int) const override { return std::nullopt; }
};

}  // namespace chirpel
