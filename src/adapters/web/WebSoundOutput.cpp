/*
 * Decodes a slot's WAV image into float samples and hands them to ChirpelSound in the page, which
 * holds the slots and plays them. loadSoundSlot parses the image, converts each sample with
 * sampleAt and passes all channels over in one call. The other methods forward to the script and
 * translate its answers, and no slot state is kept on this side.
 */
#include "adapters/web/WebSoundOutput.h"

#include <emscripten.h>

#include <cstring>
#include <vector>

#include "mixer/VolumeLaw.h"
#include "synth/WavImage.h"

// clang-format off
EM_JS(void, jsLoadSlot, (int slot, const float* samples, int frames, int channels, int rate), {
  const planes = [];
  for (let c = 0; c < channels; ++c) {
    // HEAPF32 is indexed in floats, so the byte address is divided by 4. With 100 frames, channel
    // 1 starts 100 floats after channel 0. slice copies the samples, which is needed because the
    // caller's vector is gone once loadSoundSlot returns.
    const start = (samples >> 2) + c * frames;
    planes.push(HEAPF32.slice(start, start + frames));
  }
  ChirpelSound.load(slot, planes, rate);
});
EM_JS(void, jsSetVolume, (int slot, float gain), { ChirpelSound.setVolume(slot, gain); });
EM_JS(void, jsStop, (int slot), { ChirpelSound.stop(slot); });
EM_JS(void, jsPlay, (int slot), { ChirpelSound.play(slot); });
EM_JS(int, jsHasDevice, (), { return ChirpelSound.hasDevice() ? 1 : 0; });
EM_JS(int, jsPosition, (int slot), { return ChirpelSound.position(slot); });
EM_JS(int, jsPlaying, (), { return ChirpelSound.playing() ? 1 : 0; });
// clang-format on

namespace chirpel {

namespace {

// One sample of the image as Web Audio takes it: -1..1, an integer sample divided by its full
// scale, so that a 16-bit sample s arrives as exactly s / 32768.
float sampleAt(const WavFormat& format, const uint8_t* at) {
  switch (format.bitsPerSample) {
    case 8:
      // 8-bit WAV samples are unsigned with silence at 128: 0 becomes -1 and 255 becomes 127/128.
      return float(int(at[0]) - 128) / 128.0f;
    case 16: {
      // Low byte first, then read as signed: the bytes 00 80 make 0x8000, which is -32768 and so
      // -1.
      const int16_t value = int16_t(uint16_t(at[0] | (at[1] << 8)));
      return float(value) / 32768.0f;
    }
    case 32: {
      const uint32_t bits = uint32_t(at[0]) | (uint32_t(at[1]) << 8) | (uint32_t(at[2]) << 16) |
                            (uint32_t(at[3]) << 24);
      if (format.formatTag == kWavFormatFloat) {
        float value;
        // Copies the bit pattern, since the four bytes already are a float; it is passed on
        // unscaled, even beyond -1..1.
        std::memcpy(&value, &bits, sizeof value);
        return value;
      }
      // Divides in double because a float cannot hold every 32-bit integer; rounding to float
      // comes last.
      return float(double(int32_t(bits)) / 2147483648.0);
    }
    default:
      return 0.0f;
  }
}

}  // namespace

void WebSoundOutput::loadSoundSlot(int slot, const uint8_t* image, std::size_t length) {
  const std::optional<WavData> data = parseWavImage(image, length);
  // An image that does not parse leaves the slot as it was.
  if (!data) return;
  const WavFormat& format = data->format;
  const std::size_t frameBytes = format.bytesPerFrame();
  // Whole frames only: 10 bytes of 4-byte frames give 2, and the last 2 bytes are ignored.
  const std::size_t frames = data->samples.size() / frameBytes;
  const std::size_t sampleBytes = format.bitsPerSample / 8;
  // Planar, one channel after the other, as an AudioBuffer holds them.
  std::vector<float> planes(frames * format.channels);
  // Interleaved L0 R0 L1 R1 becomes L0 L1 R0 R1.
  for (std::size_t frame = 0; frame < frames; ++frame)
    for (std::size_t channel = 0; channel < format.channels; ++channel)
      planes[channel * frames + frame] =
          sampleAt(format, data->samples.data() + frame * frameBytes + channel * sampleBytes);
  jsLoadSlot(slot, planes.data(), int(frames), int(format.channels), int(format.sampleRate));
}

void WebSoundOutput::setSlotVolume(int slot, int level) {
  jsSetVolume(slot, volumeGain(level));
}

void WebSoundOutput::stopSlot(int slot) {
  jsStop(slot);
}

void WebSoundOutput::playSlotOnce(int slot) {
  jsPlay(slot);
}

bool WebSoundOutput::playing() const {
  return jsPlaying() != 0;
}

bool WebSoundOutput::hasDevice() const {
  return jsHasDevice() != 0;
}

std::optional<std::size_t> WebSoundOutput::playPosition(int slot) const {
  const int position = jsPosition(slot);
  // A negative number is the script's way of saying there is no position.
  if (position < 0) return std::nullopt;
  return std::size_t(position);
}

}  // namespace chirpel
