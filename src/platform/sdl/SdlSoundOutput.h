#pragma once
// The sound output on SDL2's audio subsystem: one device, opened at start-up and kept running, into
// which the slots are mixed. A device that is lost, or was never there, is opened again on a
// later play, at most once a second, so that a sound server that restarts or starts late brings
// the sound back. Without a device nothing plays, and the slots keep what they were given.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/SoundOutput.h"
#include "platform/sdl/SoundSlots.h"
#include "platform/sdl/WavImageReader.h"

namespace chirpel {

// Converts a sound to interleaved floats at the given rate and channel count with SDL's converter.
// Needs no open device. Nothing if SDL cannot convert that format.
std::optional<std::vector<float>> convertToFloatSamples(const WavData& sound, int rate,
                                                        int channels);

// One per process: it owns SDL's audio subsystem from construction to destruction.
class SdlSoundOutput final : public SoundOutput, private MixDevice {
 public:
  // Initialises SDL audio only and opens the default output device. If either fails, one line
  // on standard error says so and the output stays silent.
  SdlSoundOutput();
  ~SdlSoundOutput() override;
  SdlSoundOutput(const SdlSoundOutput&) = delete;
  SdlSoundOutput& operator=(const SdlSoundOutput&) = delete;

  void loadSoundSlot(int slot, const uint8_t* image, std::size_t length) override;
  void setSlotVolume(int slot, int level) override;
  void stopSlot(int slot) override;
  void playSlotOnce(int slot) override;
  bool hasDevice() const override { return device_ != 0; }
  // Lags the mix by one device block (1024 frames asked for, about 23 ms); see SlotSoundOutput.
  std::optional<std::size_t> playPosition(int slot) const override {
    return slots_.playPosition(slot);
  }

 private:
  bool isOpen() const override { return device_ != 0; }
  std::optional<std::vector<float>> convert(const WavData& sound) override;
  void lock() override;
  void unlock() override;

  static constexpr uint64_t kRetryMilliseconds = 1000;

  bool openDevice();
  // Before a play: a lost device is closed and said so once; a missing one is tried again, at
  // most once every kRetryMilliseconds, and its return said so once.
  void reconnect();
  // No device opened: the audio subsystem is shut down until the next try.
  void stopWithoutDevice();

  void* alsa_ = nullptr;  // kept loaded so its messages stay off
  bool sdlStarted_ = false;
  uint32_t device_ = 0;  // SDL_AudioDeviceID; 0 when there is none
  int rate_ = 0;
  int channels_ = 0;
  uint64_t lastAttempt_ = 0;  // SDL ticks of the last try to open a device
  SlotSoundOutput slots_{*this};
};

}  // namespace chirpel
