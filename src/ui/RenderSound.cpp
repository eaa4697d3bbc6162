/*
 * Renders a sound once and uses that one image for both the slot and the file, so what is heard
 * and what is saved agree.
 */
#include "ui/RenderSound.h"

#include "synth/Render.h"

namespace chirpel {

RenderedSound renderSound(const SoundParams& params, int soundSlot, const std::string& path,
                          RandomSource& random, SoundOutput& output) {
  RenderedWav rendered = renderWavWithSamples(params, random);
  output.loadRenderedSlot(soundSlot, rendered.image.data(), rendered.image.size());
  RenderedSound sound{std::move(rendered.image), std::move(rendered.samples), {}};
  // The image has been moved into sound, so it is read from there.
  if (!path.empty()) sound.written = replaceFile(path, sound.image.data(), sound.image.size());
  return sound;
}

}  // namespace chirpel
