#include "platform/sdl/SdlSoundOutput.h"

#include <SDL.h>
#include <dlfcn.h>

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

void SDLCALL mixCallback(void* userdata, Uint8* stream, int length) {
  static_cast<SlotSoundOutput*>(userdata)->mix(reinterpret_cast<float*>(stream),
                                               std::size_t(length) / sizeof(float));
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

SdlSoundOutput::SdlSoundOutput() {
  // SDL would otherwise install its own SIGINT/SIGTERM handlers and swallow them.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // What sound servers and their mixers show for the program and its stream; SDL's default stream
  // name is "Audio Stream". Read when the audio subsystem starts.
  SDL_SetHint(SDL_HINT_APP_NAME, kProgramName);
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, kProgramName);
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, kProgramName);
  alsa_ = silenceAlsaMessages();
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

void SdlSoundOutput::stopWithoutDevice() {
  // A play starts the subsystem afresh anyway; until then its driver's threads (ALSA's looks for
  // new cards ten times a second) would only wake an idle window.
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  sdlStarted_ = false;
}

bool SdlSoundOutput::openDevice() {
  SDL_AudioSpec wanted{};
  wanted.freq = 44100;
  wanted.format = AUDIO_F32SYS;
  wanted.channels = 1;
  wanted.samples = kDeviceBufferFrames;
  wanted.callback = mixCallback;
  wanted.userdata = &slots_;
  SDL_AudioSpec obtained{};
  // The sample format stays float, which the mixer writes; SDL converts to the hardware's.
  const SDL_AudioDeviceID device =
      SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained,
                          SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE |
                              SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (device == 0) return false;
  rate_ = obtained.freq;
  channels_ = obtained.channels;
  device_ = device;
  // The device may take another format than the last one did; nothing is pulled until it runs.
  slots_.deviceOpened();
  // Runs from now on, playing silence while no slot plays, so a play starts without opening
  // anything.
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void SdlSoundOutput::reconnect() {
  if (device_ != 0) {
    if (SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_STOPPED) return;
    // The server went away under the device, which will not come back by itself.
    std::fprintf(stderr, "chirpel: sound device lost, continuing without sound\n");
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    lastAttempt_ = 0;
  }
  const uint64_t now = SDL_GetTicks64();
  if (lastAttempt_ != 0 && now - lastAttempt_ < kRetryMilliseconds) return;
  lastAttempt_ = now;
  // A fresh start of the audio subsystem picks its driver again: the sound server may be the one
  // that was missing.
  if (sdlStarted_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  sdlStarted_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (!sdlStarted_) return;
  if (openDevice())
    std::fprintf(stderr, "chirpel: sound is back\n");
  else
    stopWithoutDevice();
}

SdlSoundOutput::~SdlSoundOutput() {
  // Closing joins the device's thread, so the slots are no longer mixed when they are destroyed.
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  if (sdlStarted_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  if (alsa_ != nullptr) dlclose(alsa_);
}

std::optional<std::vector<float>> SdlSoundOutput::convert(const WavData& sound) {
  return convertToFloatSamples(sound, rate_, channels_);
}

void SdlSoundOutput::lock() {
  if (device_ != 0) SDL_LockAudioDevice(device_);
}
void SdlSoundOutput::unlock() {
  if (device_ != 0) SDL_UnlockAudioDevice(device_);
}

void SdlSoundOutput::loadSoundSlot(int slot, const uint8_t* image, std::size_t length) {
  slots_.loadSoundSlot(slot, image, length);
}

void SdlSoundOutput::setSlotVolume(int slot, int level) {
  slots_.setSlotVolume(slot, level);
}

void SdlSoundOutput::stopSlot(int slot) {
  slots_.stopSlot(slot);
}

void SdlSoundOutput::playSlotOnce(int slot) {
  reconnect();
  slots_.playSlotOnce(slot);
}

}  // namespace chirpel
