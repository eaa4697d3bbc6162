/*
 * Renders a code once, so the slot and the file get the same bytes; the slot is loaded first and
 * keeps the sound if writing fails.
 */
#include "ui/RenderSound.h"

#include "io/SoundCode.h"
#include "synth/Render.h"

namespace chirpel {

FileResult renderSound(std::string_view code, int soundSlot, const std::string& path,
                       SoundParams& params, RandomSource& random, SoundOutput& output) {
  params = decodeSoundCode(code);
  const WavImage image = renderWav(params, random);
  output.loadSoundSlot(soundSlot, image.data(), image.size());
  if (path.empty()) return {};
  return replaceFile(path, image.data(), image.size());
}

}  // namespace chirpel
