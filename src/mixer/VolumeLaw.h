#pragma once
// How a slot's volume level (0..100) becomes an amplitude factor.

namespace chirpel {

// The attenuation of level 1..100 in hundredths of a decibel, 20 * log10(level / 100) rounded
// down: 60 gives -444. Levels outside 1..100 are clamped into it.
int volumeAttenuationCentibels(int level);

// The amplitude factor of a level: 10^(dB / 20) of the rounded attenuation, so 100 gives exactly 1
// and 60 a little under 0.6. Levels are clamped to 0..100, and 0 is silence.
float volumeGain(int level);

}  // namespace chirpel
