#pragma once
// The road from a sound record to what is heard and kept: render, load the sound output's slot,
// and write the file. The synthesizer below knows nothing of codes, files or outputs.

#include <string>
#include <vector>

#include "io/Files.h"
#include "platform/SoundOutput.h"
#include "synth/RandomSource.h"
#include "synth/SoundParams.h"
#include "synth/WavImage.h"

namespace chirpel {

// What a render made and where it went: the image loaded into the slot, its samples for the
// waveform, and the file written (a success when none was asked for).
struct RenderedSound {
  WavImage image;
  std::vector<int16_t> samples;
  FileResult written;
};

// Renders the record as it is, loads the image into the slot and, when path is not empty,
// replaces the file at path with it. The file is written whole or not at all.
RenderedSound renderSound(const SoundParams& params, int soundSlot, const std::string& path,
                          RandomSource& random, SoundOutput& output);

}  // namespace chirpel
