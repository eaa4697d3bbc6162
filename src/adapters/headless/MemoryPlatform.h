#pragma once
// In-memory clipboard and clock, and a sound output that records what it is asked to do: what the
// application's tests run on.

#include <optional>
#include <string>
#include <vector>

#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/SoundOutput.h"

namespace chirpel {

class MemoryClipboard final : public Clipboard {
 public:
  std::string readClipboardText() override { return text; }
  void writeClipboardText(std::string_view value) override { text = value; }

  std::string text;
};

// Time stands still except when a test moves it, or each tick reading when step is set.
class ManualClock final : public Clock {
 public:
  uint32_t tickCount() override {
    ++reads;
    return ticks += step;
  }
  int64_t unixMilliseconds() override { return unixTime; }

  uint32_t ticks = 0;
  int64_t unixTime = 1'797'930'000'000;  // 2026-12-22 09:00 UTC
  uint32_t step = 0;
  int reads = 0;
};

class RecordingSoundOutput final : public SoundOutput {
 public:
  struct Call {
    enum class Kind { kLoad, kVolume, kStop, kPlay } kind;
    int slot = 0;
    int level = 0;  // kVolume
    bool operator==(const Call&) const = default;
  };

  void loadSoundSlot(int slot, const uint8_t* image, std::size_t length) override {
    calls.push_back({Call::Kind::kLoad, slot, 0});
    lastImage.assign(image, image + length);
  }
  void setSlotVolume(int slot, int level) override {
    calls.push_back({Call::Kind::kVolume, slot, level});
  }
  void stopSlot(int slot) override { calls.push_back({Call::Kind::kStop, slot, 0}); }
  void playSlotOnce(int slot) override { calls.push_back({Call::Kind::kPlay, slot, 0}); }
  // Whatever the test has set, for any slot; queries are not recorded as calls.
  bool hasDevice() const override { return device; }
  std::optional<std::size_t> playPosition(int) const override { return position; }

  std::vector<Call> calls;
  std::vector<uint8_t> lastImage;
  bool device = true;
  std::optional<std::size_t> position;
};

}  // namespace chirpel
