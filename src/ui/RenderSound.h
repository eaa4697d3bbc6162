#pragma once
// The road from a sound code to what is heard and kept: decode, render, load the sound output's
// slot, and write the file. The synthesizer below knows nothing of codes, files or outputs.

#include <string>
#include <string_view>

#include "io/Files.h"
#include "platform/SoundOutput.h"
#include "synth/RandomSource.h"
#include "synth/SoundParams.h"

namespace chirpel {

// Decodes the code into params, renders it, loads the image into the slot and, when path is not
// empty, replaces the file at path with it. The file is written whole or not at all.
FileResult renderSound(std::string_view code, int soundSlot, const std::string& path,
                       SoundParams& params, RandomSource& random, SoundOutput& output);

}  // namespace chirpel
