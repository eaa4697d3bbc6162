// Each spelling of an include that climbs, for layers.climbing_includes_found.
// clang-format off
#include "../io/SoundCode.h"
  #  include <../synth/Render.h>
#include "synth/../io/Files.h"
#include "io\..\io\SetLock.h"
#include "synth/..Voice.h"
#include "synth/Voice..h"
