// The sound output's side of loadSoundSlot on arbitrary images: the parser must refuse or accept
// without reading past the image, and what it accepts must be whole frames inside the image that
// the slots can load, play and mix.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "FuzzCheck.h"
#include "mixer/SoundSlots.h"
#include "synth/WavImage.h"

namespace {

using namespace chirpel;

using fuzz::require;

// Converts every format the parser accepts by reading each of its bytes, so a span that strays
// outside the image shows under AddressSanitizer.
class ReadingDevice final : public MixDevice {
 public:
  bool isOpen() const override { return true; }
  std::optional<std::vector<float>> convert(const WavData& sound) override {
    const std::size_t frame = sound.format.bytesPerFrame();
    std::vector<float> out;
    for (std::size_t i = 0; i + frame <= sound.samples.size(); i += frame) {
      unsigned sum = 0;
      for (std::size_t b = 0; b < frame; ++b) sum += sound.samples[i + b];
      out.push_back(float(sum % 256) / 128.0f - 1.0f);
    }
    return out;
  }
  void lock() override {}
  void unlock() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<WavData> sound = parseWavImage(data, size);
  if (sound) {
    const std::size_t frame = sound->format.bytesPerFrame();
    require(frame > 0, "a frame has bytes");
    require(sound->samples.size() % frame == 0, "whole frames only");
    // The earliest a data chunk's body can start: 16 bytes of format record at 20, 8 of chunk
    // header.
    require(sound->samples.data() >= data + 44 &&
                sound->samples.data() + sound->samples.size() <= data + size,
            "the samples lie inside the image, after the format record");
  }

  ReadingDevice device;
  SlotSoundOutput slots(device);
  slots.loadSoundSlot(0, data, size);
  slots.setSlotVolume(0, 60);
  slots.playSlotOnce(0);
  float out[256];
  for (int i = 0; i < 4; ++i) slots.mix(out, 256);
  for (const float v : out) require(v >= -1.0f && v <= 1.0f, "the mix is clipped");
  return 0;
}
