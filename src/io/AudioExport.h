#pragma once
// Audio files in the formats game engines take: WAV at any rate from 8 to 192 kHz in 8-bit
// unsigned, 16-bit, 24-bit or 32-bit float samples, FLAC and Ogg Vorbis, with a chosen peak level
// and a fade at the end. The default format is the renderer's own 16-bit 44.1 kHz WAV image, byte
// for byte; every other goes through a resampler and, but for float WAV, an audio file library.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/ExportFormat.h"
#include "io/Loudness.h"
#include "synth/Render.h"

namespace chirpel {

struct ExportedSound {
  std::vector<uint8_t> bytes;  // the whole file
  std::size_t frames = 0;      // samples in it, at its rate
  // The loudest sample as stored, in fractions of full scale (0 for silence): after rounding to
  // the sample format's steps, so an 8-bit peak at 0 dBFS is 127/128. For Ogg Vorbis, the loudest
  // sample handed to the encoder.
  double peak = 0;
  std::string error;  // the library's complaint when bytes is empty
  // When a loudness was asked for: the gain that reached it (or the ceiling that held it).
  std::optional<MatchGain> match;
  // When measured: the loudness and true peak of the samples as stored (for Ogg Vorbis, as
  // handed to the encoder), at the file's rate.
  std::optional<Loudness> loudness;
};

// What an export does about loudness. With a match, every format (the default one too) is scaled
// to the loudness before it is quantized, in place of the peak level; without one, the file has
// the bytes it would have anyway. measure adds the loudness of what is stored to the result (a
// second measure, after the match's own).
struct LoudnessRequest {
  std::optional<LoudnessMatch> match;
  bool measure = false;

  bool any() const { return match.has_value() || measure; }
};

// What a FLAC or Ogg Vorbis file says of its sound, in its Vorbis comments: TITLE, the sound's
// name, when it has one, and COMMENT, "chirpel:" and its code, so that the file opens again as
// the sound it was made from. WAV files carry neither, so that they stay the renderer's image.
struct SoundTags {
  std::string title;  // none when empty
  std::string code;   // none when empty
};
// "chirpel:", before the code in a COMMENT.
inline constexpr std::string_view kCodeCommentPrefix = "chirpel:";

// The file for the voice's samples (generateSamples' output at 44100 Hz): the quiet tail trimmed,
// resampled, faded, scaled so that the loudest sample sits at the peak, and encoded, with the tags
// when the container takes them. With the default format the bytes are buildWavImage's. A format
// that checkExportFormat refuses gives its formatProblemText as the error.
ExportedSound exportSound(const std::vector<float>& samples, const ExportFormat& format,
                          const SoundTags& tags = {}, const LoudnessRequest& loudness = {});
// The same bytes; the formats that change the samples do so in their storage instead of a copy.
ExportedSound exportSound(std::vector<float>&& samples, const ExportFormat& format,
                          const SoundTags& tags = {}, const LoudnessRequest& loudness = {});

// The tags of the FLAC or Ogg Vorbis file at path. The code is the COMMENT's, when that is
// "chirpel:" and a well-formed sound code; error says why a file could not be read at all.
struct ReadTags {
  std::optional<std::string> code;
  std::string title;
  std::string error;
};
ReadTags readSoundTags(const std::string& path);

// An audio file's samples (WAV, FLAC, Ogg Vorbis, whatever libsndfile reads), as floats in
// fractions of full scale, its channels interleaved; error says why it could not be read.
struct ReadSamples {
  std::vector<float> samples;
  int rate = 0;
  int channels = 0;
  std::size_t frames = 0;
  std::string error;
};
// At most maxFrames frames are read; a longer file is refused.
ReadSamples readAudioSamples(const std::string& path, std::size_t maxFrames);

// The samples that a 16-bit or 32-bit float file of the format stores, as numbers, for a program
// that plays them itself: the same trim, resampling, fade and scale as exportSound, so they equal
// the data of the file it writes. The format's container is WAV or FLAC and its sample format
// 16-bit (or the default) or 32-bit float; anything else, or a format checkExportFormat refuses,
// gives an error and no samples.
struct FinishedSamples {
  std::vector<int16_t> int16;  // for 16-bit samples
  std::vector<float> float32;  // for 32-bit float samples, in -1..1
  std::string error;
};
FinishedSamples finishedSamples(std::vector<float> samples, const ExportFormat& format);

}  // namespace chirpel
