#pragma once
// The numbers beside the sliders: the value the record holds, what it means in the synthesizer
// (worked out by running the voice's own setup on the record, so the figures cannot drift from
// the sound), and the value a typed text asks for.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "synth/SoundParams.h"
#include "ui/Controls.h"

namespace chirpel {

// Two decimals for a float field's slider ("-0.42"), the integer for SuperSample ("8").
std::string readoutText(const Control& slider, const SoundParams& params);

// What the slider's value does, in units where it has some: stage lengths in ms, pitches in Hz at
// the record's SuperSample, the vibrato rate, repeat and arpeggio intervals. Says so where the
// negated value gives the same sound.
std::string readoutToolTip(const Control& slider, const SoundParams& params);
// The same for every slider, by slider number: the voice's setup runs once for all of them.
std::map<int, std::string> readoutToolTips(const SoundParams& params);

// What assistive technology says of each slider beyond its name, by slider number: the readout's
// value with its unit where it has one ("-0.19: 81.8 ms (3609 samples)").
std::map<int, std::string> sliderDescriptions(const SoundParams& params);

// The slider position a typed value asks for: the nearest step. Nothing for text that is not a
// finite number (letters, empty, "nan", "1e999") or whose step lies beyond the slider's ends.
std::optional<int> typedPosition(std::string_view text, const Control& slider);
// Why typedPosition gives nothing for the text, in words for the status line ("'abc' is not a
// number", "'5' is out of range (0.00 to 1.00)"); empty when it gives a position.
std::string typedRefusal(std::string_view text, const Control& slider);

// Whether the slider's field sounds the same at v and -v: the synthesizer uses only its square,
// or does not use it at all.
bool soundsTheSameNegated(const Control& slider);

}  // namespace chirpel
