/*
 * Chirpel: short retro sound effects for games, as a library.
 *
 * A sound is a parameter record (chirpel_sound). It travels as a 132-character sound code, renders
 * to raw float samples (at once or block by block through a streaming voice), to finished samples
 * at any rate, to a finished 16-bit mono 44100 Hz WAV image or to an audio file in memory, and can
 * be drawn at random, from a preset family or as a mutation of another sound. Everything here gives
 * the same results as the chirpel-cli tool and the desktop program: the same code renders to the
 * same bytes.
 *
 * Conventions of every function:
 * - It returns a chirpel_status; chirpel_strerror() describes it. Nothing else reports errors:
 *   no exception, no errno, no message on a stream.
 * - Pointers must not be NULL, except a buffer whose capacity is 0 (to ask for the size needed).
 *   A NULL pointer gives CHIRPEL_ERROR_NULL_ARGUMENT and changes nothing.
 * - Every chirpel_sound passed in, to read or to fill, has its size member set first (see
 *   chirpel_sound); a size the library does not take gives CHIRPEL_ERROR_BAD_SIZE and changes
 *   nothing.
 * - Buffers belong to the caller. A buffer that is too small gives CHIRPEL_ERROR_BUFFER_TOO_SMALL
 *   and the size it needs through the size parameter. The only memory the library hands over is
 *   that of the *_alloc functions, which the caller gives back with chirpel_free(), and a voice
 *   from chirpel_voice_start, which chirpel_voice_free() gives back.
 * - It is reentrant and keeps no state between calls: any number of threads may call any
 *   function at once. Results depend on the arguments alone; a seed is the seed of the random
 *   source for that one call. The one exception is a streaming voice (chirpel_voice), whose state
 *   runs on from one chirpel_voice_next to the next; it belongs to one thread at a time.
 *
 * Plain C (C89 with <stdint.h>, C99 or later) and C++.
 */
#ifndef CHIRPEL_CHIRPEL_H
#define CHIRPEL_CHIRPEL_H

#include <stddef.h>
#include <stdint.h>

#include "chirpel/chirpel_version.h"

#if defined(__GNUC__) && __GNUC__ >= 4
#define CHIRPEL_API __attribute__((visibility("default")))
#else
#define CHIRPEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Characters of a sound code, without a terminating NUL. */
#define CHIRPEL_CODE_LENGTH 132
/* The most samples a render gives; chirpel_render_into never needs a larger buffer. */
#define CHIRPEL_MAX_SAMPLES 768000
/* The largest WAV image; chirpel_render_wav never needs a larger buffer. */
#define CHIRPEL_MAX_WAV_SIZE 768000
/* Samples per second, of the raw float samples and of the WAV image. */
#define CHIRPEL_SAMPLE_RATE 44100
/* The preset families, named "coin", "laser", "explosion", "powerup", "hit", "jump", "blip". */
#define CHIRPEL_PRESET_COUNT 7

typedef enum chirpel_status {
  CHIRPEL_OK = 0,
  /* A pointer argument was NULL. */
  CHIRPEL_ERROR_NULL_ARGUMENT = 1,
  /* The buffer cannot hold the result; the size needed has been written. */
  CHIRPEL_ERROR_BUFFER_TOO_SMALL = 2,
  /* The text is not a well-formed sound code (strict functions only). */
  CHIRPEL_ERROR_NOT_A_CODE = 3,
  /* No preset family has that name. */
  CHIRPEL_ERROR_UNKNOWN_PRESET = 4,
  /* A record field holds a value that no sound record can carry (see chirpel_sound), or an index
     is past the end. */
  CHIRPEL_ERROR_OUT_OF_DOMAIN = 5,
  /* The library could not allocate the memory it needed. */
  CHIRPEL_ERROR_OUT_OF_MEMORY = 6,
  /* An unexpected failure inside the library. */
  CHIRPEL_ERROR_INTERNAL = 7,
  /* A chirpel_sound's size member is not one the library takes (see chirpel_sound). */
  CHIRPEL_ERROR_BAD_SIZE = 8,
  /* A rate, sample format or export option is outside what the call takes, or a
     chirpel_export_options' size member is not one the library takes. */
  CHIRPEL_ERROR_BAD_OPTION = 9,
  /* The audio file library could not encode the sound in the format asked for. */
  CHIRPEL_ERROR_ENCODING = 10,
  /* A file could not be read or written; the call's error_number says why (an errno value). */
  CHIRPEL_ERROR_FILE = 11
} chirpel_status;

/*
 * One sound: a size member, then the fields that `chirpel-cli show` prints, in the same order, in
 * snake case.
 *
 * size is sizeof(chirpel_sound) as the caller's header has it, set by the caller before any call
 * (CHIRPEL_SOUND_INIT does so); it lets the record grow without breaking callers built against an
 * older header. A later release only appends fields, and keeps taking the size of every earlier
 * release: it reads and writes only the bytes that size covers, and reads a field past them as the
 * value that sounds as the record did before the field existed. A size this library never had
 * (smaller than this first layout, between two layouts, or larger than its own: a header newer
 * than the library) is CHIRPEL_ERROR_BAD_SIZE. Where count records are filled, the first one's size
 * is that of each; the library writes them at that stride and sets each one's size.
 *
 * The domain is what a sound code can carry: any wave_type, any float (NaN and infinities
 * included), super_sample from -128 to 127 and pad_byte from 0 to 255. The two are wider here only
 * so that a value outside those ranges is refused with CHIRPEL_ERROR_OUT_OF_DOMAIN instead of
 * being wrapped without a word. Within the domain every record renders, exactly as the tool
 * renders the code that carries it, odd values included: a wave_type other than 0 to 3 is silent,
 * NaN samples become silence in the WAV image.
 *
 * The window's controls hold less: wave_type 0 to 3 (or -1, nothing selected), each float one of
 * -1, -0.99, ..., 1 (the float nearest k / 100), super_sample 4 to 16 and pad_byte 0.
 * chirpel_quantize brings any record in; chirpel_random, chirpel_preset and chirpel_mutate give
 * only such records.
 */
typedef struct chirpel_sound {
  uint32_t size;     /* sizeof(chirpel_sound), set by the caller */
  int32_t wave_type; /* 0 square, 1 saw, 2 sine, 3 noise */
  float base_freq;
  float freq_limit;
  float ramp;
  float d_ramp;
  float square_duty;
  float duty_sweep;
  float vibrato_strength;
  float vibrato_speed;
  float vibrato_delay; /* kept and shown, but never heard */
  float attack;
  float sustain;
  float decay;
  float punch;
  float lpf_resonance;
  float lpf_freq;
  float lpf_ramp;
  float hpf_freq;
  float hpf_ramp;
  float phase_offset;
  float phase_ramp;
  float repeat_speed;
  float arp_speed;
  float arp_amount;
  int32_t super_sample; /* sub-steps per sample, minus one */
  int32_t pad_byte;     /* the code's last byte; carries nothing, kept so codes survive */
} chirpel_sound;

/* An initializer for a record of this header's size, every field 0:
   chirpel_sound sound = CHIRPEL_SOUND_INIT;
   Every field has a value of its own, so -Wmissing-field-initializers stays quiet. */
#define CHIRPEL_SOUND_INIT                                                                       \
  {                                                                                              \
    (uint32_t)sizeof(chirpel_sound), 0, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,    \
        0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0, 0 \
  }

/* The library's version as "MAJOR.MINOR.PATCH"; compare with CHIRPEL_VERSION_STRING. */
CHIRPEL_API const char* chirpel_version(void);

/* A sentence (no final period) saying what status means; never NULL, also for unknown values. */
CHIRPEL_API const char* chirpel_strerror(int status);

/* Gives back memory that a *_alloc function handed over. NULL is allowed and does nothing. */
CHIRPEL_API void chirpel_free(void* memory);

/* The record every preset starts from. */
CHIRPEL_API chirpel_status chirpel_default_sound(chirpel_sound* out);

/*
 * Sound codes. text holds length bytes, need not be NUL-terminated and may hold anything.
 *
 * chirpel_decode is lenient, as the window's paste is: it never fails, and what it makes of
 * imperfect text is fixed (every byte of the record that the text does not yield is 0; only the
 * first 1023 characters count). chirpel_check_code says whether the text is a code as written:
 * CHIRPEL_OK, or CHIRPEL_ERROR_NOT_A_CODE. chirpel_decode_strict decodes only a well-formed code
 * and otherwise leaves *out as it was.
 */
CHIRPEL_API chirpel_status chirpel_decode(const char* text, size_t length, chirpel_sound* out);
CHIRPEL_API chirpel_status chirpel_check_code(const char* text, size_t length);
CHIRPEL_API chirpel_status chirpel_decode_strict(const char* text, size_t length,
                                                 chirpel_sound* out);

/*
 * Writes the sound's code and a terminating NUL: CHIRPEL_CODE_LENGTH + 1 bytes, which is also what
 * *size is set to (on success and when capacity is too small).
 */
CHIRPEL_API chirpel_status chirpel_encode(const chirpel_sound* sound, char* out, size_t capacity,
                                          size_t* size);

/*
 * The finished WAV image, byte for byte what `chirpel-cli render --code CODE --seed SEED -o
 * FILE.wav` writes for the sound's code: the quiet tail trimmed, the loudest sample scaled to
 * +-32000. Noise draws from a random source seeded with seed. *size is set to the image's size; a
 * buffer of CHIRPEL_MAX_WAV_SIZE bytes always suffices. When capacity is too small the buffer is
 * left as it was (the render has run all the same, to learn the size).
 */
CHIRPEL_API chirpel_status chirpel_render_wav(const chirpel_sound* sound, uint32_t seed,
                                              uint8_t* out, size_t capacity, size_t* size);

/* The same image in memory the library allocates; give it back with chirpel_free(). */
CHIRPEL_API chirpel_status chirpel_render_wav_alloc(const chirpel_sound* sound, uint32_t seed,
                                                    uint8_t** out, size_t* size);

/*
 * Runs the synthesizer straight into the caller's buffer, for an audio thread: it allocates
 * nothing, takes no lock and makes no system call.
 *
 * The samples are the voice's own output at CHIRPEL_SAMPLE_RATE, every one it generates: before
 * the quiet tail is trimmed and before scaling, so they are roughly within -1..1 but not bounded
 * (a record outside the controls' ranges may even give NaN). chirpel_render_wav builds its image
 * from exactly these samples.
 *
 * *count is set to the number of samples of the whole sound, at most CHIRPEL_MAX_SAMPLES. When it
 * exceeds capacity, the first capacity samples are written and CHIRPEL_ERROR_BUFFER_TOO_SMALL is
 * returned. The whole sound is generated either way, so its time does not depend on capacity.
 */
CHIRPEL_API chirpel_status chirpel_render_into(const chirpel_sound* sound, uint32_t seed,
                                               float* out, size_t capacity, size_t* count);

/*
 * Finished samples: exactly the samples that the exported WAV file holds, for a program that plays
 * them itself. The quiet tail is trimmed, the sound resampled to rate (CHIRPEL_MIN_RATE to
 * CHIRPEL_MAX_RATE, through the same resampler as `chirpel-cli render --rate`) and scaled as the
 * export scales it, so that they equal, sample for sample, the data of
 * `chirpel-cli render --code CODE --seed SEED --rate RATE --bits 16` (CHIRPEL_INT16, int16_t) or
 * `--bits 32f` (CHIRPEL_FLOAT32, float). out holds capacity samples of that type.
 *
 * *needed is set to the number of samples (on success and when capacity is too small, when out is
 * left as it was). The _alloc form hands over memory the caller gives back with chirpel_free().
 * A rate outside the range or a type other than these two gives CHIRPEL_ERROR_BAD_OPTION.
 */
#define CHIRPEL_MIN_RATE 8000
#define CHIRPEL_MAX_RATE 192000
typedef enum chirpel_sample_type { CHIRPEL_INT16 = 0, CHIRPEL_FLOAT32 = 1 } chirpel_sample_type;
CHIRPEL_API chirpel_status chirpel_render_samples(const chirpel_sound* sound, uint32_t seed,
                                                  uint32_t rate, int type, void* out,
                                                  size_t capacity, size_t* needed);
CHIRPEL_API chirpel_status chirpel_render_samples_alloc(const chirpel_sound* sound, uint32_t seed,
                                                        uint32_t rate, int type, void** out,
                                                        size_t* count);

/*
 * A streaming voice, for synthesis inside an audio callback: it gives the raw samples of
 * chirpel_render_into block by block, and blocks of any sizes, one after another, equal the whole
 * raw render bit for bit. A block costs time in proportion to its length.
 *
 * The samples are raw: neither trimmed nor scaled, since scaling needs the whole sound.
 * chirpel_render_scale gives the factor and the trimmed length that the finished render uses.
 *
 * chirpel_voice_start allocates the voice; chirpel_voice_start_in places it in memory the caller
 * provides, of at least chirpel_voice_size() bytes aligned to chirpel_voice_alignment() (memory
 * smaller or not so aligned gives CHIRPEL_ERROR_BAD_OPTION, and nothing is placed there). The
 * start itself generates the first sample. The sound and seed are copied: the caller's record may
 * change or go away after the start. chirpel_voice_next, chirpel_voice_done and ending a placed
 * voice allocate nothing, take no lock and make no system call. A voice is not itself safe to use
 * from two threads at once; different voices are independent.
 *
 * Like chirpel_render_into, a voice gives at most CHIRPEL_MAX_SAMPLES samples in all.
 */
typedef struct chirpel_voice chirpel_voice;
CHIRPEL_API size_t chirpel_voice_size(void);
CHIRPEL_API size_t chirpel_voice_alignment(void);
CHIRPEL_API chirpel_status chirpel_voice_start(const chirpel_sound* sound, uint32_t seed,
                                               chirpel_voice** voice);
CHIRPEL_API chirpel_status chirpel_voice_start_in(const chirpel_sound* sound, uint32_t seed,
                                                  void* memory, size_t size, chirpel_voice** voice);
/* Up to n samples into out; *written is less than n only once the sound has ended, and 0 for
   every call after that. out may be NULL when n is 0. */
CHIRPEL_API chirpel_status chirpel_voice_next(chirpel_voice* voice, float* out, size_t n,
                                              size_t* written);
/* *done is 1 once the voice has given its last sample, else 0. The voice generates one sample
   ahead, so this is known as soon as the last one has been written, not only at the next call. */
CHIRPEL_API chirpel_status chirpel_voice_done(const chirpel_voice* voice, int* done);
/* Ends a voice. One from chirpel_voice_start is freed; the memory of one from
   chirpel_voice_start_in stays the caller's. NULL is allowed and does nothing. */
CHIRPEL_API void chirpel_voice_free(chirpel_voice* voice);

/*
 * What the WAV image (chirpel_render_wav, and chirpel_render_samples at 44100 Hz as CHIRPEL_INT16)
 * does to the raw samples, worked out as they are generated and without storing them:
 * - *trimmed is the number of raw samples the image keeps once the quiet tail is trimmed;
 * - *scale is 32000 / (32768 * peak), rounded to float, where peak is the largest magnitude of
 *   any raw sample of the whole render (NaN samples aside): raw * scale is then the sample as a
 *   fraction of full scale, the loudest at 32000 / 32768. It is 0 for a sound that has no sample
 *   other than 0 or whose peak is infinite, which the image writes as silence.
 * The image's sample k (k < *trimmed) is raw[k] / peak * 32000 rounded to the nearest integer,
 * ties to even; raw[k] * scale * 32768, rounded so, is that same integer except where the product
 * falls within a float's rounding of a half, where it may be one step off. NaN raw samples are
 * written as 0. It renders the sound once, at the cost of chirpel_render_into.
 */
CHIRPEL_API chirpel_status chirpel_render_scale(const chirpel_sound* sound, uint32_t seed,
                                                float* scale, size_t* trimmed);

/*
 * A whole audio file in memory, in the formats and with the options of `chirpel-cli render`: the
 * bytes that `chirpel-cli render --code CODE --seed SEED --format ... --rate ... --bits ... --peak
 * ... --fade ...` writes. Options a format refuses (a sample format Ogg Vorbis does not store, or
 * 32-bit float in FLAC; a rate out of range; a peak above 0 dBFS, below CHIRPEL_MIN_PEAK_DBFS or
 * not finite; a negative or infinite fade), a value outside its enum, has_peak other than 0 or 1,
 * or a size member other than sizeof(chirpel_export_options) give CHIRPEL_ERROR_BAD_OPTION. A
 * failure of the audio file library gives CHIRPEL_ERROR_ENCODING. *size and the buffer behave as
 * chirpel_render_wav's.
 *
 * CHIRPEL_MIN_PEAK_DBFS, -96 dBFS, is the lowest peak taken (`chirpel-cli --peak` takes the same):
 * there a 16-bit file's loudest sample is still 1, and below it the file would be all silence.
 * (An 8-bit file is silent below about -48 dBFS already.)
 */
#define CHIRPEL_MIN_PEAK_DBFS (-96.0)
typedef enum chirpel_container {
  CHIRPEL_WAV = 0,
  CHIRPEL_FLAC = 1,
  CHIRPEL_OGG = 2
} chirpel_container;
typedef enum chirpel_export_sample {
  CHIRPEL_SAMPLE_DEFAULT = -1, /* the container's own: 16-bit for WAV and FLAC, none for Ogg */
  CHIRPEL_SAMPLE_U8 = 0,
  CHIRPEL_SAMPLE_S16 = 1,
  CHIRPEL_SAMPLE_S24 = 2,
  CHIRPEL_SAMPLE_F32 = 3
} chirpel_export_sample;
typedef struct chirpel_export_options {
  uint32_t size;         /* sizeof(chirpel_export_options), set by the caller */
  int32_t container;     /* a chirpel_container */
  uint32_t rate;         /* CHIRPEL_MIN_RATE to CHIRPEL_MAX_RATE */
  int32_t sample_format; /* a chirpel_export_sample */
  int32_t has_peak;      /* 0: the format's usual peak; 1: peak_dbfs */
  double peak_dbfs;      /* the loudest sample in dBFS, CHIRPEL_MIN_PEAK_DBFS to 0 */
  double fade_ms;        /* the last fade_ms milliseconds fade to silence, 0 or more */
} chirpel_export_options;
/* The default file: WAV, 44100 Hz, 16-bit, the usual peak, no fade (chirpel_render_wav's). */
#define CHIRPEL_EXPORT_OPTIONS_INIT                                             \
  {                                                                             \
    (uint32_t)sizeof(chirpel_export_options), CHIRPEL_WAV, CHIRPEL_SAMPLE_RATE, \
        CHIRPEL_SAMPLE_DEFAULT, 0, 0.0, 0.0                                     \
  }
/* The containers by name, for a program that takes a format from its user or a file's name:
   chirpel_container_named takes "wav", "flac" or "ogg" in any case; chirpel_container_for_path the
   extension of a NUL-terminated path (".wav", ".flac", ".ogg" or ".oga", in any case). Any other
   gives CHIRPEL_ERROR_BAD_OPTION and leaves *container as it was. chirpel_container_name gives
   container index's name and its extensions, the one written first, separated by spaces
   (".ogg .oga"); the strings are static. An index past the last gives
   CHIRPEL_ERROR_OUT_OF_DOMAIN. */
CHIRPEL_API chirpel_status chirpel_container_named(const char* name, int* container);
CHIRPEL_API chirpel_status chirpel_container_for_path(const char* path, int* container);
CHIRPEL_API chirpel_status chirpel_container_name(size_t index, const char** name,
                                                  const char** extensions);
CHIRPEL_API chirpel_status chirpel_export(const chirpel_sound* sound, uint32_t seed,
                                          const chirpel_export_options* options, uint8_t* out,
                                          size_t capacity, size_t* size);
CHIRPEL_API chirpel_status chirpel_export_alloc(const chirpel_sound* sound, uint32_t seed,
                                                const chirpel_export_options* options,
                                                uint8_t** out, size_t* size);

/*
 * Which export option is wrong, and what is wrong with it, for a program that tells its own user:
 * chirpel_export and chirpel_export_alloc refuse exactly the options this refuses. On
 * CHIRPEL_ERROR_BAD_OPTION *option is the member at fault (a chirpel_option) and complaint holds
 * what is wrong with its value, to follow the value as the caller names it: "is outside 8000 to
 * 192000", "cannot be stored in FLAC (it takes 8 16 24)", "is above 0 dBFS". On CHIRPEL_OK
 * *option is CHIRPEL_OPTION_NONE and complaint is "". complaint and *size behave as
 * chirpel_encode's out and *size; CHIRPEL_COMPLAINT_SIZE bytes always suffice.
 *
 * chirpel_render_samples takes the options of a WAV file at its rate whose sample format is
 * CHIRPEL_SAMPLE_S16 for CHIRPEL_INT16 or CHIRPEL_SAMPLE_F32 for CHIRPEL_FLOAT32, so this
 * words its refusals too.
 */
#define CHIRPEL_COMPLAINT_SIZE 256
typedef enum chirpel_option {
  CHIRPEL_OPTION_NONE = 0,
  CHIRPEL_OPTION_SIZE = 1,
  CHIRPEL_OPTION_CONTAINER = 2,
  CHIRPEL_OPTION_RATE = 3,
  CHIRPEL_OPTION_SAMPLE_FORMAT = 4,
  CHIRPEL_OPTION_HAS_PEAK = 5,
  CHIRPEL_OPTION_PEAK = 6,
  CHIRPEL_OPTION_FADE = 7
} chirpel_option;
CHIRPEL_API chirpel_status chirpel_check_export_options(const chirpel_export_options* options,
                                                        int* option, char* complaint,
                                                        size_t capacity, size_t* size);

/*
 * Sound design, each as the window's controls show the result. count sounds, one after another
 * from a random source seeded once with seed, are written to out[0] .. out[count - 1]; the same
 * as `chirpel-cli random|preset NAME|mutate --seed SEED --count COUNT` prints, in order. A count of
 * 0 writes nothing, and out may then be NULL; the other arguments are checked all the same.
 */
CHIRPEL_API chirpel_status chirpel_random(uint32_t seed, chirpel_sound* out, size_t count);
/* name is NUL-terminated, one of the preset families in any case ("coin", "Coin", "COIN"), as
   chirpel-cli takes it. */
CHIRPEL_API chirpel_status chirpel_preset(const char* name, uint32_t seed, chirpel_sound* out,
                                          size_t count);
/* Each result a variation of input itself (shown in the controls first), not of the one before.
   input may be one of the records of out. */
CHIRPEL_API chirpel_status chirpel_mutate(const chirpel_sound* input, uint32_t seed,
                                          chirpel_sound* out, size_t count);

/*
 * Random and Mutate with locked fields, as the window's locks and `chirpel-cli random|mutate
 * --lock LIST` keep them. Bit i of locks stands for the i-th field of chirpel_sound after size, in
 * order: wave_type is bit 0, arp_amount bit 23, super_sample bit 24 (chirpel_lock_mask gives the
 * bits by name). pad_byte, which carries nothing, cannot be locked: a bit at or past
 * CHIRPEL_LOCKABLE_FIELDS gives CHIRPEL_ERROR_BAD_OPTION. The draws are taken whole and each
 * locked field is then put back as the controls show it (chirpel_quantize's value), so a seed gives
 * the same unlocked fields with locks or without. chirpel_random_locked's locked fields come from
 * keep; chirpel_mutate_locked's from input. With locks 0 they equal chirpel_random and
 * chirpel_mutate. keep or input may be one of the records of out.
 */
#define CHIRPEL_LOCKABLE_FIELDS 25
CHIRPEL_API chirpel_status chirpel_random_locked(uint32_t seed, const chirpel_sound* keep,
                                                 uint32_t locks, chirpel_sound* out,
                                                 size_t count);
CHIRPEL_API chirpel_status chirpel_mutate_locked(const chirpel_sound* input, uint32_t seed,
                                                 uint32_t locks, chirpel_sound* out,
                                                 size_t count);
/* The lock bits of names, NUL-terminated and comma-separated members of chirpel_sound
   ("attack,decay,wave_type"; blanks around a name allowed). An empty item or a name that is not a
   lockable field gives CHIRPEL_ERROR_BAD_OPTION and leaves *mask as it was. */
CHIRPEL_API chirpel_status chirpel_lock_mask(const char* names, uint32_t* mask);

/*
 * Writes size bytes to the file at path (NUL-terminated) as the program saves: to a new file beside
 * it, synced, renamed over the old one and the folder synced, so the old content survives any
 * failure. A symbolic link is followed and stays a link; a device or FIFO is written into, never
 * created or renamed over; a new file gets the mode of the process's umask and an existing one
 * keeps its own. The temporary file is named as the program's, so that one left behind by a killed
 * process is removed by the next save into the folder. A failure gives CHIRPEL_ERROR_FILE and its
 * errno in *error_number (0 on success). data may be NULL when size is 0.
 */
CHIRPEL_API chirpel_status chirpel_write_file(const char* path, const void* data, size_t size,
                                              int* error_number);

/*
 * The entries of a sound set (a .bsfset file: CODE, a tab and NAME per line), in order, as the
 * window and `chirpel-cli render --codes` read it. entry hears of each good entry, its name
 * NUL-terminated UTF-8 and its sound; problem, of each line that is not one (a bad code, a bad or
 * repeated name), its line number from 1 and why, NUL-terminated ("the name 'coin' is already
 * used on line 3"). Notes, blank lines and the export header are neither. Either callback may be
 * NULL. The strings and the record live for the callback's call only.
 *
 * chirpel_set_parse reads length bytes of text; chirpel_set_read the regular file at path (through
 * links; at most 64 MiB), and a file it cannot read gives CHIRPEL_ERROR_FILE and the errno in
 * *error_number (EISDIR, or EINVAL for a device or FIFO, EFBIG for a larger file; 0 on success),
 * without a callback.
 */
typedef void (*chirpel_set_entry_fn)(void* context, const char* name, const chirpel_sound* sound);
typedef void (*chirpel_set_problem_fn)(void* context, size_t line, const char* why);
CHIRPEL_API chirpel_status chirpel_set_parse(const char* text, size_t length,
                                             chirpel_set_entry_fn entry,
                                             chirpel_set_problem_fn problem, void* context);
CHIRPEL_API chirpel_status chirpel_set_read(const char* path, chirpel_set_entry_fn entry,
                                            chirpel_set_problem_fn problem, void* context,
                                            int* error_number);

/* The name of preset family index (0 to CHIRPEL_PRESET_COUNT - 1, in the window's button order);
   the string is static. */
CHIRPEL_API chirpel_status chirpel_preset_name(size_t index, const char** name);

/*
 * Brings a record into the values the designs give: each float quantized to its step and clamped
 * (NaN goes to -1, the lowest end), an unknown wave_type to -1, super_sample into 4 to 16 and
 * pad_byte to 0, exactly as loading the sound into the desktop program does. A record already
 * within comes back unchanged. in and out may be the same record.
 */
CHIRPEL_API chirpel_status chirpel_quantize(const chirpel_sound* in, chirpel_sound* out);

/* The former name of chirpel_quantize, kept through 0.x; new code calls chirpel_quantize. */
CHIRPEL_API chirpel_status chirpel_to_controls(const chirpel_sound* in, chirpel_sound* out);

#ifdef __cplusplus
}
#endif

#endif /* CHIRPEL_CHIRPEL_H */
