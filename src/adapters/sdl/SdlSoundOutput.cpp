#include "adapters/sdl/SdlSoundOutput.h"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace chirpel {
namespace {

// About 23 ms at 44100 Hz: short enough that a play is heard at once; with half of it a
// PulseAudio stream now and then ran dry and dropped a few milliseconds in the middle of a sound.
constexpr Uint16 kDeviceBufferFrames = 1024;

constexpr const char* kProgramName = "Chirpel FX Generator";

std::optional<SDL_AudioFormat> sdlFormat(const WavFormat& format) {
  if (format.formatTag == kWavFormatFloat && format.bitsPerSample == 32) return AUDIO_F32LSB;
  if (format.formatTag != kWavFormatPcm) return std::nullopt;
  switch (format.bitsPerSample) {
    case 8:
      return AUDIO_U8;
    case 16:
      return AUDIO_S16LSB;
    case 32:
      return AUDIO_S32LSB;
    default:
      return std::nullopt;
  }
}

extern "C" void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// Without a sound server SDL falls back to ALSA, whose library prints a screenful of lookup errors
// when there is no card. SDL reports the failure itself, so ALSA's own messages are switched off
// in the same library SDL will load. Returns the handle to close at shutdown, or null.
void* silenceAlsaMessages() {
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (alsa == nullptr) return nullptr;
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);
  if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) {
    set(ignoreAlsaMessage);
  }
  return alsa;
}

}  // namespace

std::optional<std::vector<float>> convertToFloatSamples(const WavData& sound, int rate,
                                                        int channels) {
  const std::optional<SDL_AudioFormat> format = sdlFormat(sound.format);
  if (!format) return std::nullopt;
  if (sound.samples.empty()) return std::vector<float>{};
  // The one-shot converter rather than SDL_AudioStream: in SDL 2.26 the stream's resampler loses
  // about two frames in a thousand, and more when fed in one piece, so sounds end early.
  SDL_AudioCVT cvt;
  if (SDL_BuildAudioCVT(&cvt, *format, Uint8(sound.format.channels), int(sound.format.sampleRate),
                        AUDIO_F32SYS, Uint8(channels), rate) < 0) {
    return std::nullopt;
  }
  const uint64_t bufferBytes = uint64_t(sound.samples.size()) * uint64_t(cvt.len_mult);
  if (bufferBytes > uint64_t(std::numeric_limits<int>::max())) return std::nullopt;
  // Floats, so the buffer is aligned for the result; SDL converts in place.
  std::vector<float> samples((bufferBytes + sizeof(float) - 1) / sizeof(float));
  std::memcpy(samples.data(), sound.samples.data(), sound.samples.size());
  cvt.buf = reinterpret_cast<Uint8*>(samples.data());
  cvt.len = int(sound.samples.size());
  if (SDL_ConvertAudio(&cvt) != 0) return std::nullopt;
  samples.resize(std::size_t(cvt.len_cvt) / sizeof(float));
  samples.shrink_to_fit();
  return samples;
}

SdlSoundOutput::SdlSoundOutput(std::chrono::milliseconds idleClose) : idleClose_(idleClose) {
  // SDL would otherwise install its own SIGINT/SIGTERM handlers and swallow them.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // What sound servers and their mixers show for the program and its stream; SDL's default stream
  // name is "Audio Stream". Read when the audio subsystem starts.
  SDL_SetHint(SDL_HINT_APP_NAME, kProgramName);
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, kProgramName);
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, kProgramName);
  alsa_ = silenceAlsaMessages();
  const std::lock_guard held(state_);
  lastAttempt_ = SDL_GetTicks64();
  if (SDL_Init(SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "chirpel: no sound output, continuing without sound (%s)\n",
                 SDL_GetError());
    return;
  }
  sdlStarted_ = true;
  if (!openDevice()) {
    std::fprintf(stderr, "chirpel: no sound device, continuing without sound (%s)\n",
                 SDL_GetError());
    stopWithoutDevice();
  }
}

void SdlSoundOutput::mixInto(void* self, uint8_t* stream, int length) {
  auto& output = *static_cast<SdlSoundOutput*>(self);
  const std::lock_guard held(output.mix_);
  if (output.leadIn_) {
    // A PulseAudio stream that began with a sound lost its first fraction of a millisecond at the
    // null sink's monitor, most likely where the server rewrites what its sink had already
    // rendered to fit the new stream in. So a new stream starts with one block of silence, and
    // the sounds follow in the next block, as soon as they would on a stream that was running.
    output.leadIn_ = false;
    std::memset(stream, 0, std::size_t(length));
    return;
  }
  if (output.slots_.mix(reinterpret_cast<float*>(stream), std::size_t(length) / sizeof(float)))
    output.lastSounded_ = Clock::now();
}

void SdlSoundOutput::stopWithoutDevice() {
  // A play starts the subsystem afresh anyway; until then its driver's threads (ALSA's looks for
  // new cards ten times a second) would only wake an idle window. The shutdown waits for that
  // thread to notice, up to 100 ms, so it runs on a thread of its own and not in the window's
  // start; whatever starts the subsystem again waits for it first.
  waitForStop();
  sdlStarted_ = false;
  stopper_ = std::thread([] { SDL_QuitSubSystem(SDL_INIT_AUDIO); });
}

void SdlSoundOutput::waitForStop() {
  if (stopper_.joinable()) stopper_.join();
}

bool SdlSoundOutput::openDevice() {
  SDL_AudioSpec wanted{};
  wanted.freq = kDeviceRate;
  wanted.format = AUDIO_F32SYS;
  wanted.channels = 1;
  wanted.samples = kDeviceBufferFrames;
  wanted.callback = mixInto;
  wanted.userdata = this;
  SDL_AudioSpec obtained{};
  // The sample format stays float, which the mixer writes; SDL converts to the hardware's.
  const SDL_AudioDeviceID device =
      SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained,
                          SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE |
                              SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (device == 0) return false;
  const bool sameFormat = obtained.freq == rate_ && obtained.channels == channels_;
  rate_ = obtained.freq;
  channels_ = obtained.channels;
  device_ = device;
  idle_ = false;
  // The device may take another format than the last one did; nothing is pulled until it runs.
  // In the same format the slots' samples still fit, which keeps a play after a pause prompt.
  slots_.deviceOpened(!sameFormat);
  lastBusy_ = Clock::now();
  {
    const std::lock_guard held(mix_);
    leadIn_ = true;
  }
  SDL_PauseAudioDevice(device_, 0);
  if (!closer_.joinable()) closer_ = std::thread([this] { closeWhenIdle(); });
  wake_.notify_one();
  return true;
}

void SdlSoundOutput::waitForClose(std::unique_lock<std::mutex>& held) {
  closed_.wait(held, [this] { return !closing_; });
}

void SdlSoundOutput::reconnect(std::unique_lock<std::mutex>& held) {
  lastBusy_ = Clock::now();
  if (idle_) {
    // Opened again beside the one the closer may still be draining, which SDL allows: each device
    // has a thread and a lock of its own.
    if (openDevice()) return;
    idle_ = false;
    lost_ = true;
  }
  if (device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) {
    // The server went away under the device, which will not come back by itself.
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    lost_ = true;
  }
  if (device_ != 0) return;
  if (lost_) {
    std::fprintf(stderr, "chirpel: sound device lost, continuing without sound\n");
    lost_ = false;
    lastAttempt_ = 0;
  }
  const uint64_t now = SDL_GetTicks64();
  if (lastAttempt_ != 0 && now - lastAttempt_ < kRetryMilliseconds) return;
  lastAttempt_ = now;
  // A fresh start of the audio subsystem picks its driver again: the sound server may be the one
  // that was missing. Nothing of the old one may be in use meanwhile.
  waitForClose(held);
  waitForStop();
  if (sdlStarted_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  sdlStarted_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (!sdlStarted_) return;
  if (openDevice())
    std::fprintf(stderr, "chirpel: sound is back\n");
  else
    stopWithoutDevice();
}

void SdlSoundOutput::closeWhenIdle() {
  std::unique_lock held(state_);
  while (!ending_) {
    if (device_ == 0) {
      wake_.wait(held);
      continue;
    }
    const bool lost = SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
    if (!lost) {
      Clock::time_point sounded;
      {
        const std::lock_guard mixing(mix_);
        sounded = lastSounded_;
      }
      // From the last play, or from the last block with sound in it, whose end may still be on
      // its way to the speaker.
      const Clock::time_point due = std::max(lastBusy_, sounded) + idleClose_;
      if (Clock::now() < due) {
        wake_.wait_until(held, due);
        continue;
      }
    }
    // Once paused the device never calls the mix again, so a device opened from here on has the
    // slots to itself even while this one drains.
    const uint32_t device = device_;
    SDL_PauseAudioDevice(device, 1);
    device_ = 0;
    idle_ = !lost;
    lost_ = lost;
    closing_ = true;
    held.unlock();
    SDL_CloseAudioDevice(device);
    held.lock();
    closing_ = false;
    closed_.notify_all();
  }
}

SdlSoundOutput::~SdlSoundOutput() {
  {
    std::unique_lock held(state_);
    ending_ = true;
    wake_.notify_one();
  }
  if (closer_.joinable()) closer_.join();
  waitForStop();
  // Closing joins the device's thread, so the slots are no longer mixed when they are destroyed.
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  if (sdlStarted_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  if (alsa_ != nullptr) dlclose(alsa_);
}

bool SdlSoundOutput::hasDevice() const {
  const std::lock_guard held(state_);
  return isOpen();
}

std::optional<std::size_t> SdlSoundOutput::playPosition(int slot) const {
  const std::lock_guard held(state_);
  return slots_.playPosition(slot);
}

std::optional<std::vector<float>> SdlSoundOutput::convert(const WavData& sound) {
  return convertToFloatSamples(sound, rate_, channels_);
}

void SdlSoundOutput::lock() {
  mix_.lock();
}
void SdlSoundOutput::unlock() {
  mix_.unlock();
}

void SdlSoundOutput::loadSoundSlot(int slot, const uint8_t* image, std::size_t length) {
  const std::lock_guard held(state_);
  slots_.loadSoundSlot(slot, image, length);
}

void SdlSoundOutput::loadRenderedSlot(int slot, const uint8_t* image, std::size_t length) {
  const std::lock_guard held(state_);
  slots_.loadRenderedSlot(slot, image, length);
}

void SdlSoundOutput::setSlotVolume(int slot, int level) {
  const std::lock_guard held(state_);
  slots_.setSlotVolume(slot, level);
}

void SdlSoundOutput::stopSlot(int slot) {
  const std::lock_guard held(state_);
  slots_.stopSlot(slot);
}

void SdlSoundOutput::playSlotOnce(int slot) {
  std::unique_lock held(state_);
  reconnect(held);
  slots_.playSlotOnce(slot);
}

}  // namespace chirpel
