/*
 * Puts a slider's value into words and turns typed text back into a slider position. For the
 * words, a voice is set up from the record and its state is converted to milliseconds or hertz,
 * with kMeanings choosing the conversion for each field. The functions that cover all sliders run
 * the voice once and share its figures. For typing, one parser serves both the position and the
 * refusal, so the two cannot disagree.
 */
#include "ui/Readouts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "synth/RandomSource.h"
#include "synth/Render.h"
#include "synth/Voice.h"

namespace chirpel {

namespace {

constexpr double kRate = kSampleRate;

enum class Meaning {
  kRaw,
  kStage,       // an envelope stage's length
  kStartPitch,  // the pitch of the first sample
  kLowestPitch,
  kVibratoRate,
  kRepeat,
  kArpeggio,
  kNoEffect,
};

struct FieldMeaning {
  float SoundParams::*field;
  Meaning meaning;
  int stage;      // kStage: attack 0, sustain 1, decay 2
  bool mirrored;  // only the square reaches the sound
};

// A field missing here shows its bare value and is not reported as sounding the same negated. The
// kRaw rows have no units to show and are listed only for their mirrored flag.
constexpr auto kMeanings = std::to_array<FieldMeaning>({
    {&SoundParams::attack, Meaning::kStage, 0, true},
    {&SoundParams::sustain, Meaning::kStage, 1, true},
    {&SoundParams::decay, Meaning::kStage, 2, true},
    {&SoundParams::baseFreq, Meaning::kStartPitch, 0, true},
    {&SoundParams::freqLimit, Meaning::kLowestPitch, 0, false},
    {&SoundParams::vibratoSpeed, Meaning::kVibratoRate, 0, true},
    {&SoundParams::vibratoDelay, Meaning::kNoEffect, 0, false},
    {&SoundParams::repeatSpeed, Meaning::kRepeat, 0, false},
    {&SoundParams::arpSpeed, Meaning::kArpeggio, 0, false},
    {&SoundParams::lpfResonance, Meaning::kRaw, 0, true},
    {&SoundParams::hpfFreq, Meaning::kRaw, 0, true},
});

// Gives nullptr for SuperSample, which is not a float field, and for fields without a row. Callers
// rely on this: a result that is not null means slider.field may be used on the record.
const FieldMeaning* meaningOf(const Control& slider) {
  for (const FieldMeaning& meaning : kMeanings)
    if (slider.binding == Binding::kFloatField && meaning.field == slider.field) return &meaning;
  return nullptr;
}

// The pattern must hold exactly one conversion for a double. Even the largest float at two
// decimals, 43 characters with its sign, fits the buffer.
std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// At 44100 samples a second, 3609 samples read "81.8 ms (3609 samples)".
std::string milliseconds(int32_t samples) {
  return format("%.1f ms", double(samples) * 1000.0 / kRate) + " (" + std::to_string(samples) +
         " samples)";
}

std::string hertz(double cyclesPerSecond) {
  return format(cyclesPerSecond < 100 ? "%.2f Hz" : "%.1f Hz", cyclesPerSecond);
}

// What the voice makes of the record: its full setup, and its first sample.
struct VoiceFigures {
  VoiceState setup;
  int32_t firstPeriod = 0;  // sub-steps per cycle at the first sample
};

// The noise source is a local one with a fixed seed, so the figures are repeatable and no draws
// are taken from the program's own source. The setup is copied before the first sample is made,
// because making it moves the voice's state on. When there is no first sample, firstPeriod stays
// 0.
VoiceFigures voiceFigures(const SoundParams& params) {
  PcgRandom noise(1);
  Voice voice(params, noise);
  voice.start();
  VoiceFigures figures{voice.state(), 0};
  if (voice.generateSample()) figures.firstPeriod = voice.state().intPeriod;
  return figures;
}

std::string meaningText(const FieldMeaning& meaning, const SoundParams& params,
                        const VoiceFigures& voice) {
  // Periods count sub-steps, and each output sample has SuperSample + 1 of them. With SuperSample
  // 7, a period of 800 and 44100 samples a second, the pitch is 44100 * 8 / 800 = 441 Hz.
  const double subSteps = double(int(params.superSample) + 1);
  switch (meaning.meaning) {
    case Meaning::kStage:
      return milliseconds(voice.setup.stageLength[std::size_t(meaning.stage)]);
    case Meaning::kStartPitch:
      // Also keeps the division below from dividing by zero.
      if (voice.firstPeriod <= 0) return "the sound ends at once";
      return "starts at " + hertz(kRate * subSteps / voice.firstPeriod) + " at SuperSample " +
             std::to_string(int(params.superSample));
    case Meaning::kLowestPitch:
      // The longest period the voice allows is its lowest pitch.
      return "lowest pitch " + hertz(kRate * subSteps / voice.setup.maxPeriod) +
             " at SuperSample " + std::to_string(int(params.superSample)) +
             (params.freqLimit > 0.0f ? "; the sound ends when it gets there"
                                      : "; the pitch stays there");
    case Meaning::kVibratoRate:
      // The step is in radians per output sample, so SuperSample plays no part: 0.001 at 44100
      // samples a second is 44.1 / 6.283, or 7.02 Hz.
      return "vibrato at " +
             hertz(double(voice.setup.vibratoStep) * kRate / (2 * std::numbers::pi));
    case Meaning::kRepeat:
      // Off is judged by the limit the voice worked out, not by the field's value, so the text
      // follows what the synthesizer does.
      if (voice.setup.repeatLimit == 0) return "repeat off";
      return "repeats every " + milliseconds(voice.setup.repeatLimit);
    case Meaning::kArpeggio:
      if (voice.setup.arpLimit == 0) return "arpeggio off";
      return "pitch jumps after " + milliseconds(voice.setup.arpLimit);
    case Meaning::kNoEffect:
      return "does not change the sound";
    case Meaning::kRaw:
      return {};
  }
  return {};
}

}  // namespace

std::string readoutText(const Control& slider, const SoundParams& params) {
  if (slider.binding == Binding::kFloatField) return format("%.2f", double(params.*slider.field));
  return std::to_string(int(params.superSample));
}

bool soundsTheSameNegated(const Control& slider) {
  const FieldMeaning* meaning = meaningOf(slider);
  // A field without effect counts too, although its mirrored flag is false.
  return meaning && (meaning->mirrored || meaning->meaning == Meaning::kNoEffect);
}

namespace {

// The readout's value and, where it has one, what it means in units: "0.35: 312.5 ms".
std::string valueWithMeaning(const Control& slider, const SoundParams& params,
                             const VoiceFigures& voice) {
  std::string text = readoutText(slider, params);
  if (const FieldMeaning* meaning = meaningOf(slider)) {
    if (const std::string words = meaningText(*meaning, params, voice); !words.empty()) {
      text += ": ";
      text += words;
    }
  }
  return text;
}

std::string toolTipWith(const Control& slider, const SoundParams& params,
                        const VoiceFigures& voice) {
  std::string tip =
      plainCaption(rowCaption(slider.number)) + " " + valueWithMeaning(slider, params, voice);
  if (const FieldMeaning* meaning = meaningOf(slider)) {
    const float value = params.*slider.field;
    // Zero has no distinct negative to offer. A field without effect gets no such line either,
    // since its meaning already says that it changes nothing.
    if (meaning->mirrored && value != 0.0f) {
      tip += '\n';
      tip += format("%.2f", double(-value));
      tip += " gives the same sound";
    }
  }
  tip += "\nDouble-click, or F2 on the slider, to type a value";
  return tip;
}

}  // namespace

std::string readoutToolTip(const Control& slider, const SoundParams& params) {
  return toolTipWith(slider, params, voiceFigures(params));
}

std::map<int, std::string> readoutToolTips(const SoundParams& params) {
  const VoiceFigures voice = voiceFigures(params);
  std::map<int, std::string> tips;
  for (const Control& control : kControls)
    if (control.kind == ControlKind::kSlider)
      tips[control.number] = toolTipWith(control, params, voice);
  return tips;
}

std::map<int, std::string> sliderDescriptions(const SoundParams& params) {
  // Same value and meaning as the tool tips, but without the lines about the negated value and
  // about typing.
  const VoiceFigures voice = voiceFigures(params);
  std::map<int, std::string> descriptions;
  for (const Control& control : kControls)
    if (control.kind == ControlKind::kSlider)
      descriptions[control.number] = valueWithMeaning(control, params, voice);
  return descriptions;
}

namespace {

// The number a typed text asks for, or why it asks for none.
std::string_view trimmedText(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // Only spaces are trimmed. A leading or trailing tab stays and makes typedNumber refuse the
  // text.
  return text;
}

// The refusal may be null when the caller wants no reason; it is written only on failure.
std::optional<double> typedNumber(std::string_view text, std::string* refusal) {
  text = trimmedText(text);
  if (text.empty()) {
    if (refusal) *refusal = "nothing was typed";
    return std::nullopt;
  }
  // std::from_chars does not accept a leading '+', so it is taken off first.
  const std::string_view number = text.front() == '+' ? text.substr(1) : text;
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  const bool whole = end == number.data() + number.size();
  // from_chars stops at the first character it cannot use, so "12abc" parses but is not whole. It
  // also reads "nan" and "inf", which the finite test turns away.
  if (error == std::errc() && whole && std::isfinite(value)) return value;
  if (!refusal) return std::nullopt;
  std::string quoted(1, '\'');
  quoted.append(text).push_back('\'');
  // "1e999" and "inf" are numbers too large to hold; "nan" falls through to the other message.
  if (whole && (error == std::errc::result_out_of_range || std::isinf(value))) {
    *refusal = quoted + " is out of range";
  } else {
    // A decimal comma, as many keyboards type it, gets a hint.
    std::string point(number);
    const std::size_t comma = point.find(',');
    if (comma != std::string::npos) point[comma] = '.';
    // Only the first comma is replaced, so "0,5" gets the hint and "1,2,3" does not. The null
    // refusal makes the inner call return before it gets here, so the recursion goes one level
    // deep.
    const bool decimalComma = comma != std::string::npos && typedNumber(point, nullptr);
    *refusal =
        quoted + (decimalComma ? " is not a number: decimals take a point" : " is not a number");
  }
  return std::nullopt;
}

}  // namespace

namespace {

// The slider position the text asks for: the nearest step, which must be one of the slider's.
std::optional<int> typedStep(std::string_view text, const Control& slider, std::string* refusal) {
  const std::optional<double> value = typedNumber(text, refusal);
  if (!value) return std::nullopt;
  const bool hundredths = slider.binding == Binding::kFloatField;
  // A float field's slider counts hundredths: 0.427 becomes 42.7 and then step 43. Halves go to
  // the even neighbour in the default rounding mode, so 2.5 typed for SuperSample gives 2.
  const double step = std::nearbyint(hundredths ? *value * 100.0 : *value);
  // The ends are tested after rounding, so 1.004 is accepted as 100 on a slider ending there. The
  // test is made on the double because a huge value would not fit an int.
  if (step >= double(slider.min) && step <= double(slider.max)) return int(step);
  if (refusal) {
    // The ends as the readout shows them, so that the user can type one of them.
    const auto shown = [hundredths](int end) {
      return hundredths ? format("%.2f", end / 100.0) : std::to_string(end);
    };
    std::string quoted(1, '\'');
    quoted.append(trimmedText(text)).push_back('\'');
    *refusal = quoted + " is out of range (" + shown(slider.min) + " to " + shown(slider.max) + ")";
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> typedPosition(std::string_view text, const Control& slider) {
  return typedStep(text, slider, nullptr);
}

std::string typedRefusal(std::string_view text, const Control& slider) {
  // Stays empty when typedStep succeeds, which is how the caller sees that the text was fine.
  std::string refusal;
  typedStep(text, slider, &refusal);
  return refusal;
}

}  // namespace chirpel
