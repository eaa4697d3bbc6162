#pragma once
// The sound output on SDL2's audio subsystem: one device, opened at start-up, into which the slots
// are mixed. An open device feeds the sound server all the time, silence included, so once nothing
// has played for a while it is put aside: closed on a thread of its own (SDL's close waits for the
// stream to drain, up to a second and more) and opened again, in a millisecond or two, by the next
// play. A device that is lost, or was never there, is opened again on a later play, at most once a
// second, so that a sound server that restarts or starts late brings the sound back. Without a
// device nothing plays, and the slots keep what they were given.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "mixer/SoundSlots.h"
#include "platform/SoundOutput.h"
#include "synth/WavImage.h"

namespace chirpel {

// Converts a sound to interleaved floats at the given rate and channel count with SDL's converter.
// Needs no open device. Nothing if SDL cannot convert that format.
std::optional<std::vector<float>> convertToFloatSamples(const WavData& sound, int rate,
                                                        int channels);

// One per process: it owns SDL's audio subsystem from construction to destruction.
class SdlSoundOutput final : public SoundOutput, private MixDevice {
 public:
  // How long the device stays open after the last sound has ended.
  static constexpr std::chrono::milliseconds kDefaultIdleClose{2000};
  // The device plays at the rate of the images it is given; this adapter sees no synth header, so
  // the program, which sees both, checks that the two agree.
  static constexpr int kDeviceRate = 44100;

  // Initialises SDL audio only and opens the default output device. If either fails, one line
  // on standard error says so and the output stays silent. The device is put aside once no slot
  // has played for idleClose.
  explicit SdlSoundOutput(std::chrono::milliseconds idleClose = kDefaultIdleClose);
  ~SdlSoundOutput() override;
  SdlSoundOutput(const SdlSoundOutput&) = delete;
  SdlSoundOutput& operator=(const SdlSoundOutput&) = delete;

  void loadSoundSlot(int slot, const uint8_t* image, std::size_t length) override;
  void loadRenderedSlot(int slot, const uint8_t* image, std::size_t length) override;
  void setSlotVolume(int slot, int level) override;
  void stopSlot(int slot) override;
  void playSlotOnce(int slot) override;
  // True while a device is open or put aside for idleness.
  bool hasDevice() const override;
  // Lags the mix by one device block (1024 frames asked for, about 23 ms); see SlotSoundOutput.
  std::optional<std::size_t> playPosition(int slot) const override;

 private:
  using Clock = std::chrono::steady_clock;

  // Called with state_ held, as every use of the slots is.
  bool isOpen() const override { return device_ != 0 || idle_; }
  std::optional<std::vector<float>> convert(const WavData& sound) override;
  void lock() override;
  void unlock() override;

  static constexpr uint64_t kRetryMilliseconds = 1000;

  static void mixInto(void* self, uint8_t* stream, int length);

  // The rest is called with state_ held.
  bool openDevice();
  // Before a play: a device put aside is opened again; a lost one is closed and said so once; a
  // missing one is tried again, at most once every kRetryMilliseconds, and its return said so
  // once.
  void reconnect(std::unique_lock<std::mutex>& held);
  // No device opened: the audio subsystem is shut down until the next try, on the stopper.
  void stopWithoutDevice();
  // Waits for the stopper to finish shutting the subsystem down, if it is at it.
  void waitForStop();
  // Waits for the closer to finish with the device it is closing, if any.
  void waitForClose(std::unique_lock<std::mutex>& held);
  // The closer thread: puts the device aside once it has been idle for idleClose_, and closes a
  // lost one, both without holding state_ while SDL drains it.
  void closeWhenIdle();

  const std::chrono::milliseconds idleClose_;
  void* alsa_ = nullptr;  // kept loaded so its messages stay off

  // Guards everything below and the slots' state outside the mix; never held while SDL drains.
  mutable std::mutex state_;
  // Held by the mix and by whoever changes the slots; taken after state_.
  std::mutex mix_;
  bool leadIn_ = false;             // under mix_: the device's first block is still to come
  std::condition_variable wake_;    // the closer: a device opened, a play, or the end
  std::condition_variable closed_;  // the closer is done with a device
  bool sdlStarted_ = false;
  uint32_t device_ = 0;   // SDL_AudioDeviceID; 0 when there is none
  bool idle_ = false;     // no device because it was put aside; the next play opens one at once
  bool lost_ = false;     // the device was lost and closed; the next play says so
  bool closing_ = false;  // the closer is closing a device, without state_
  bool ending_ = false;
  Clock::time_point lastBusy_;     // the last play
  Clock::time_point lastSounded_;  // under mix_: the last mixed block that had sound in it
  int rate_ = 0;
  int channels_ = 0;
  uint64_t lastAttempt_ = 0;  // SDL ticks of the last try to open a device
  SlotSoundOutput slots_{*this};
  std::thread closer_;   // started with the first device
  std::thread stopper_;  // shuts the audio subsystem down after a start that found no device
};

}  // namespace chirpel
