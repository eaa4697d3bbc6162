/* The same render as chirpel-cli render --code CODE -o OUT.wav, written as a plain C program
 * compiled -O2: no libraries beyond libc and libm, no dispatch, no options. The process benchmark
 * times it beside the tool, so that what the tool costs over the synthesis itself shows, and
 * checks that both write the same bytes.
 *
 * usage: plain_render CODE OUT.wav */

#define _GNU_SOURCE
#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Decodes a base64 sound code into parameters, synthesizes the sound sample by sample into a
   static buffer, and saves it as a 16-bit mono WAV. decodeCode fills Params, setupVoice turns them
   into the running state in Voice, and generateSample advances that state until the sound ends or
   the buffer is full. main then trims, scales and writes the result. Noise comes from one global
   generator, so it must be seeded before setupVoice, which already draws from it. Arithmetic runs
   in double and is rounded to float at each store, so merging or reordering steps can change the
   output bytes. */
enum { kRecordSize = 98, kMaxGenerated = 768000, kHeaderSize = 46, kMinKept = 1024 };
enum { kMaxKept = (768000 - kHeaderSize) / 2, kRate = 44100 };

typedef struct {
  int32_t waveType;
  float f[23]; /* in record order */
  int8_t superSample;
} Params;

/* Indexes into Params.f, so the order must match the record: entry i is read from byte 4 + 4 * i,
   which puts ATTACK, entry 9, at byte 40. */
enum {
  BASE_FREQ, FREQ_LIMIT, RAMP, D_RAMP, SQUARE_DUTY, DUTY_SWEEP, VIB_STRENGTH, VIB_SPEED,
  VIB_DELAY, ATTACK, SUSTAIN, DECAY, PUNCH, LPF_RESONANCE, LPF_FREQ, LPF_RAMP, HPF_FREQ,
  HPF_RAMP, PHASE_OFFSET, PHASE_RAMP, REPEAT_SPEED, ARP_SPEED, ARP_AMOUNT
};

static uint64_t pcgState;

/* The result is mixed from the state before the step. The & 31 matters when rot is 0, where a
   shift by 32 would be undefined. */
static uint32_t pcgDraw(void) {
  const uint64_t old = pcgState;
  pcgState = old * 6364136223846793005ull + 1442695040888963407ull;
  const uint32_t xorShifted = (uint32_t)(((old >> 18) ^ old) >> 27);
  const uint32_t rot = (uint32_t)(old >> 59);
  return (xorShifted >> rot) | (xorShifted << ((32 - rot) & 31));
}

static void pcgSeed(uint32_t seed) {
  pcgState = 0;
  pcgDraw();
  pcgState += seed;
  pcgDraw();
}

/* Scales a 32-bit draw to an integer from 0 to 10000 without a modulo, so both 0.0 and 1.0 can
   come out. */
static double unitDraw(void) {
  return (uint32_t)(((uint64_t)pcgDraw() * 10001u) >> 32) / 10000.0;
}

/* A plain cast of NaN or an out-of-range value is undefined in C. Both fail the range test here
   and give INT32_MIN, which later steps clamp or outrun. */
static int32_t truncateToInt(double value) {
  if (value > -2147483649.0 && value < 2147483648.0) return (int32_t)value;
  return INT32_MIN;
}

static double powerAsFloat(float x, int n) {
  return (double)(float)pow((double)x, n);
}

/* Speed 0 gives 20032 samples and speed 1 gives 32. The callers overwrite the result with 0,
   meaning disabled, at one end of their own range. */
static int32_t repeatInterval(float speed) {
  const double rest = 1.0 - (double)speed;
  return truncateToInt(pow(rest, 2) * 20000.0 + 32.0);
}

/* Rounded to float first and then widened, so these differ from the double literals 0.1, 0.0001
   and so on. Dropping the casts would change the samples. */
static const double k01 = (double)0.1f, k00001 = (double)0.0001f, k001 = (double)0.01f;
static const double k00003 = (double)0.0003f, k000005 = (double)0.00005f;
static const double kPi = (double)3.1415927f;

typedef struct {
  int32_t phase;
  double period, maxPeriod, slide, deltaSlide, arpMultiplier;
  float duty, dutySlide;
  int32_t arpTime, arpLimit;
  float lpOutput, lpDelta, lpCutoff, lpCutoffSlide, lpDamping;
  float hpOutput, hpCutoff, hpCutoffSlide;
  float vibratoPhase, vibratoStep, vibratoDepth, vibratoPeriod;
  int32_t envStage, envTime, stageLength[3];
  float envVolume;
  float phaserShift, phaserShiftSlide;
  int32_t phaserPos, phaserDelay;
  float phaserBuffer[1024];
  float noise[32];
  int32_t repeatTime, repeatLimit, intPeriod;
} Voice;

static void refillNoise(Voice* s) {
  for (int i = 0; i < 32; ++i) s->noise[i] = (float)(unitDraw() * 2.0 - 1.0);
}

/* With restart set, only pitch, duty and arpeggio are reset. Phase, filters, envelope, phaser and
   noise run on, so a repeat retriggers the pitch without restarting the sound. */
static void setupVoice(Voice* s, const Params* p, int restart) {
  const float* f = p->f;
  if (!restart) s->phase = 0;
  s->period = 100.0 / ((double)f[BASE_FREQ] * (double)f[BASE_FREQ] + 0.001);
  s->maxPeriod = 100.0 / ((double)f[FREQ_LIMIT] * (double)f[FREQ_LIMIT] + 0.001);
  s->slide = 1.0 - pow((double)f[RAMP], 3) * 0.01;
  s->deltaSlide = -pow((double)f[D_RAMP], 3) * 0.000001;
  s->duty = (float)(0.5 - (double)f[SQUARE_DUTY] * 0.5);
  s->dutySlide = (float)(-(double)f[DUTY_SWEEP] * k000005);
  /* The multiplier acts on the period, so an amount of 0.5 gives 0.775 and a higher pitch, while
     -0.5 gives 3.5 and a lower one. */
  if (f[ARP_AMOUNT] >= 0.0f)
    s->arpMultiplier = 1.0 - pow((double)f[ARP_AMOUNT], 2) * 0.9;
  else
    s->arpMultiplier = 1.0 + pow((double)f[ARP_AMOUNT], 2) * 10.0;
  s->arpTime = 0;
  s->arpLimit = repeatInterval(f[ARP_SPEED]);
  if (f[ARP_SPEED] == 1.0f) s->arpLimit = 0;
  if (restart) return;

  s->lpOutput = 0;
  s->lpDelta = 0;
  s->lpCutoff = (float)(powerAsFloat(f[LPF_FREQ], 3) * k01);
  s->lpCutoffSlide = (float)(1.0 + (double)f[LPF_RAMP] * k00001);
  s->lpDamping = (float)(5.0 / (1.0 + powerAsFloat(f[LPF_RESONANCE], 2) * 20.0) *
                         (k001 + (double)s->lpCutoff));
  if (s->lpDamping > 0.8f) s->lpDamping = 0.8f;
  s->hpOutput = 0;
  s->hpCutoff = (float)(powerAsFloat(f[HPF_FREQ], 2) * k01);
  s->hpCutoffSlide = (float)(1.0 + (double)f[HPF_RAMP] * k00003);
  s->vibratoPhase = 0;
  s->vibratoStep = (float)(powerAsFloat(f[VIB_SPEED], 2) * k001);
  s->vibratoDepth = (float)((double)f[VIB_STRENGTH] * 0.5);
  s->envStage = 0;
  s->envTime = 0;
  /* Stage lengths are in samples and grow with the square of the parameter: an attack of 0.3 lasts
     9000 samples. */
  s->stageLength[0] = truncateToInt((double)f[ATTACK] * (double)f[ATTACK] * 100000.0);
  s->stageLength[1] = truncateToInt((double)f[SUSTAIN] * (double)f[SUSTAIN] * 100000.0);
  s->stageLength[2] = truncateToInt((double)f[DECAY] * (double)f[DECAY] * 100000.0);
  s->phaserShift = (float)(powerAsFloat(f[PHASE_OFFSET], 2) * 1020.0);
  /* Squaring lost the sign, so it is put back here and for the slide below. */
  if (f[PHASE_OFFSET] < 0.0f) s->phaserShift = -s->phaserShift;
  s->phaserShiftSlide = (float)powerAsFloat(f[PHASE_RAMP], 2);
  if (f[PHASE_RAMP] < 0.0f) s->phaserShiftSlide = -s->phaserShiftSlide;
  s->phaserPos = 0;
  memset(s->phaserBuffer, 0, sizeof s->phaserBuffer);
  refillNoise(s);
  s->repeatTime = 0;
  s->repeatLimit = repeatInterval(f[REPEAT_SPEED]);
  if (f[REPEAT_SPEED] == 0.0f) s->repeatLimit = 0;
}

/* One sample into *out, or 0 once the sound has ended. */
static int generateSample(Voice* s, const Params* p, float* out) {
  const float* f = p->f;
  /* The counter advances even when repeats are off; a limit of 0 is what disables them. */
  if (++s->repeatTime, s->repeatLimit != 0 && s->repeatTime >= s->repeatLimit) {
    s->repeatTime = 0;
    setupVoice(s, p, 1);
  }
  if (++s->arpTime, s->arpLimit != 0 && s->arpTime >= s->arpLimit) {
    /* Clearing the limit makes the pitch jump happen once; a repeat sets it again through
       setupVoice. */
    s->arpLimit = 0;
    s->period = s->period * s->arpMultiplier;
  }
  s->slide = s->slide + s->deltaSlide;
  s->period = s->period * s->slide;
  /* A longer period is a lower pitch. Reaching the limit ends the sound only if a limit was set;
     otherwise the period just stays there. */
  if (s->period > s->maxPeriod) {
    s->period = s->maxPeriod;
    if (f[FREQ_LIMIT] > 0.0f) return 0;
  }
  s->vibratoPeriod = (float)s->period;
  if (s->vibratoDepth > 0.0f) {
    s->vibratoPhase = (float)((double)s->vibratoPhase + (double)s->vibratoStep);
    s->vibratoPeriod =
        (float)(s->period * (1.0 + sin((double)s->vibratoPhase) * (double)s->vibratoDepth));
  }
  s->intPeriod = truncateToInt(s->vibratoPeriod);
  /* Also catches the INT32_MIN of a failed conversion, and keeps the divisor of the phase
     arithmetic positive. */
  if (s->intPeriod < 8) s->intPeriod = 8;
  s->duty = (float)((double)s->duty + (double)s->dutySlide);
  if (s->duty < 0.0f) s->duty = 0.0f;
  if (s->duty > 0.5f) s->duty = 0.5f;

  /* A stage of length 0 is left at once in attack, so the division below never sees 0 there.
     Sustain and decay are entered with envTime 0 and still give one sample each, hence their
     length == 0 cases. */
  if (++s->envTime > s->stageLength[s->envStage]) {
    s->envTime = 0;
    if (++s->envStage == 3) return 0;
  }
  const int32_t length = s->stageLength[s->envStage];
  if (s->envStage == 0) {
    s->envVolume = (float)((double)s->envTime / (double)length);
  } else if (s->envStage == 1) {
    /* g falls from 1 to 0 over the stage, so with a punch of 0.5 the volume starts at 2 and sinks
       to 1. */
    const float g = length == 0 ? 1.0f : (float)(1.0 - (double)s->envTime / (double)length);
    s->envVolume = (float)(1.0 + (double)g * 2.0 * (double)f[PUNCH]);
  } else {
    s->envVolume = length == 0 ? 1.0f : (float)(1.0 - (double)s->envTime / (double)length);
  }

  s->phaserShift = (float)((double)s->phaserShift + (double)s->phaserShiftSlide);
  {
    /* Widened to 64 bits because the magnitude of INT32_MIN does not fit in 32. The cap of 1023
       keeps the delay inside the 1024-entry buffer. */
    const int64_t magnitude = llabs((int64_t)truncateToInt(s->phaserShift));
    s->phaserDelay = magnitude > 1023 ? 1023 : (int32_t)magnitude;
  }
  if (s->hpCutoffSlide != 0.0f) {
    s->hpCutoff = (float)((double)s->hpCutoff * (double)s->hpCutoffSlide);
    if (s->hpCutoff < 0.00001f) s->hpCutoff = 0.00001f;
    if (s->hpCutoff > 0.1f) s->hpCutoff = 0.1f;
  }

  float accumulator = 0.0f, value = 0.0f;
  /* A superSample of 7 gives 8 sub-steps. With -1 there are none and the sample is 0 / 0, a NaN,
     which main writes as 0. */
  const int subSteps = (int)p->superSample + 1;
  for (int k = 0; k < subSteps; ++k) {
    /* Phase counts sub-steps, not samples. The modulo, rather than a reset to 0, carries over the
       excess when the period has just shrunk. */
    if (++s->phase >= s->intPeriod) {
      s->phase = s->phase % s->intPeriod;
      if (p->waveType == 3) refillNoise(s);
    }
    const float fraction = (float)((double)s->phase / (double)s->intPeriod);
    switch (p->waveType) {
      case 0: value = fraction < s->duty ? 0.5f : -0.5f; break;
      case 1: value = (float)(1.0 - (double)fraction * 2.0); break;
      case 2: value = (float)sin((double)fraction * 2.0 * kPi); break;
      /* Phase is below intPeriod, so the index stays within 0 to 31; the 64-bit product cannot
         overflow. */
      case 3: value = s->noise[(size_t)((int64_t)s->phase * 32 / s->intPeriod)]; break;
      default: break;
    }
    /* Taken before either branch below changes lpOutput, since the high-pass works on the change
       between sub-steps. */
    const float previousLp = s->lpOutput;
    s->lpCutoff = (float)((double)s->lpCutoff * (double)s->lpCutoffSlide);
    if (s->lpCutoff < 0.0f) s->lpCutoff = 0.0f;
    if (s->lpCutoff > 0.1f) s->lpCutoff = 0.1f;
    /* A cutoff parameter of exactly 1 bypasses the low-pass. Otherwise lpDelta acts as a damped
       velocity pulling the output towards the input. */
    if (f[LPF_FREQ] != 1.0f) {
      s->lpDelta = (float)((double)s->lpDelta +
                           ((double)value - (double)s->lpOutput) * (double)s->lpCutoff);
      s->lpDelta = (float)((double)s->lpDelta - (double)s->lpDelta * (double)s->lpDamping);
    } else {
      s->lpOutput = value;
      s->lpDelta = 0.0f;
    }
    s->lpOutput = (float)((double)s->lpOutput + (double)s->lpDelta);
    s->hpOutput = (float)((double)s->hpOutput + ((double)s->lpOutput - (double)previousLp));
    s->hpOutput = (float)((double)s->hpOutput - (double)s->hpOutput * (double)s->hpCutoff);
    value = s->hpOutput;
    /* Stored before it is read, so a delay of 0 adds the value to itself. Adding 1024 keeps the
       index positive: position 5 with delay 10 reads entry 1019. */
    s->phaserBuffer[s->phaserPos] = value;
    value = (float)((double)value +
                    (double)s->phaserBuffer[(s->phaserPos - s->phaserDelay + 1024) % 1024]);
    s->phaserPos = (s->phaserPos + 1) % 1024;
    accumulator = (float)((double)accumulator + (double)value * (double)s->envVolume);
  }
  *out = (float)((double)accumulator / (double)subSteps);
  return 1;
}

static int base64Value(char c) {
  static const char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  /* strchr would match the terminator for a NUL, hence the test. Padding and foreign characters
     count as 0. */
  const char* at = c ? strchr(alphabet, c) : NULL;
  return at ? (int)(at - alphabet) : 0;
}

static uint32_t readU32(const uint8_t* b) {
  return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

/* Bytes the text does not supply stay 0, an incomplete last group is ignored, and anything past 98
   bytes is dropped. */
static void decodeCode(const char* code, Params* p) {
  uint8_t image[kRecordSize] = {0};
  size_t produced = 0, length = strlen(code);
  for (size_t pos = 0; pos + 4 <= length && produced < kRecordSize; pos += 4) {
    const int a = base64Value(code[pos]), b = base64Value(code[pos + 1]);
    const int c = base64Value(code[pos + 2]), d = base64Value(code[pos + 3]);
    /* For the group AQAA the values are 0, 16, 0, 0, giving bytes 1, 0, 0. The modulo drops bits
       that belong to the previous byte. */
    const int bytes[3] = {(a * 4 + b / 16) % 256, (b * 16 + c / 4) % 256, (c * 64 + d) % 256};
    const int count = code[pos + 2] == '=' ? 1 : code[pos + 3] == '=' ? 2 : 3;
    for (int i = 0; i < count && produced < kRecordSize; ++i) image[produced++] = (uint8_t)bytes[i];
  }
  p->waveType = (int32_t)readU32(image);
  for (int i = 0; i < 23; ++i) {
    const uint32_t bits = readU32(image + 4 + 4 * i);
    memcpy(&p->f[i], &bits, sizeof bits);
  }
  p->superSample = (int8_t)image[96];
}

static void putU32(uint8_t* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = (uint8_t)(v >> (8 * i));
}

static int isQuiet(float s) {
  return isnan(s) || fabs((double)s) <= 0.001;
}

static float samples[kMaxGenerated];
static uint8_t wav[kHeaderSize + 2 * kMaxKept];
static Voice voice;

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: plain_render CODE OUT.wav\n");
    return 2;
  }
  Params p;
  decodeCode(argv[1], &p);
  pcgSeed(1);
  setupVoice(&voice, &p, 0);
  /* The loop tests the count first, so generateSample is never given a slot past the buffer. */
  size_t count = 0;
  while (count < kMaxGenerated && generateSample(&voice, &p, &samples[count])) ++count;

  /* NaN fails both comparisons and is passed over. The scan covers all samples, before trimming,
     so a peak in the cut part still sets the scale. */
  float max = -999999.0f, min = 999999.0f;
  for (size_t k = 0; k < count; ++k) {
    if (samples[k] > max) max = samples[k];
    if (samples[k] < min) min = samples[k];
  }
  size_t kept = count;
  while (kept > kMinKept && isQuiet(samples[kept - 1])) --kept;
  if (kept > kMaxKept) kept = kMaxKept;
  float peak = fabsf(max);
  if (fabsf(min) > peak) peak = fabsf(min);

  const uint32_t dataSize = (uint32_t)(2 * kept);
  memcpy(wav, "RIFF", 4);
  /* The RIFF size leaves out its own first 8 bytes: 46 - 8 = 38 header bytes plus the data. */
  putU32(wav + 4, dataSize + 38);
  memcpy(wav + 8, "WAVEfmt ", 8);
  putU32(wav + 16, 18);
  putU32(wav + 20, 1 | 1u << 16); /* PCM, mono */
  putU32(wav + 24, kRate);
  putU32(wav + 28, kRate * 2);
  putU32(wav + 32, 2 | 16u << 16); /* block align, bits */
  wav[36] = wav[37] = 0;
  memcpy(wav + 38, "data", 4);
  putU32(wav + 42, dataSize);
  for (size_t k = 0; k < kept; ++k) {
    /* This is 1.5 * 2^52, where doubles are whole numbers, so adding and subtracting it rounds to
       the nearest integer, ties to even: 2.5 becomes 2. It needs strict double arithmetic; a
       compiler allowed to simplify would cancel it. */
    const double shift = 6755399441055744.0;
    const double scaled = ((double)samples[k] / (double)peak * 32000.0 + shift) - shift;
    /* A NaN, including 0 / 0 from an all-zero sound, fails the range test and becomes silence. */
    const int16_t code = scaled >= -32768.0 && scaled <= 32767.0 ? (int16_t)scaled : 0;
    wav[kHeaderSize + 2 * k] = (uint8_t)code;
    wav[kHeaderSize + 2 * k + 1] = (uint8_t)((uint16_t)code >> 8);
  }

  /* Saved as the tool saves: a temporary file synced, renamed over, the folder synced. */
  char temporary[4096];
  snprintf(temporary, sizeof temporary, "%s.tmp", argv[2]);
  const int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return 1;
  const size_t size = kHeaderSize + 2 * kept;
  /* A short write counts as failure. Syncing before the rename keeps the final name from pointing
     at data not yet on disk. */
  if (write(fd, wav, size) != (ssize_t)size || fsync(fd) != 0 || close(fd) != 0) return 1;
  if (rename(temporary, argv[2]) != 0) return 1;
  char folder[4096];
  snprintf(folder, sizeof folder, "%s", argv[2]);
  char* slash = strrchr(folder, '/');
  if (slash) *slash = 0;
  const int dir = open(slash ? folder : ".", O_RDONLY | O_DIRECTORY);
  /* Syncing the folder makes the rename itself durable; a failure here does not change the exit
     status. */
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return 0;
}
