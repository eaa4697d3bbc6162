/* stream-sound CODE SEED OUT.f32: plays the sound through an audio callback as SDL2 calls one
   (mono float samples, 512 frames a call), pulling the voice block by block, and writes what the
   device was given: the raw samples at the WAV image's level, then silence. */
#include <chirpel/chirpel.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct player {
  chirpel_voice* voice; /* placed in memory of the player's own */
  float scale;
};

/* SDL_AudioCallback's shape: no allocation, lock or system call in here. */
static void fill(void* userdata, uint8_t* stream, int len) {
  struct player* player = userdata;
  float* out = (float*)stream;
  size_t frames = (size_t)len / sizeof(float), written = 0, k;
  chirpel_voice_next(player->voice, out, frames, &written);
  for (k = 0; k < written; ++k) out[k] *= player->scale;
  memset(out + written, 0, (frames - written) * sizeof(float));
}

int main(int argc, char** argv) {
  chirpel_sound sound = CHIRPEL_SOUND_INIT;
  struct player player = {NULL, 0.0f};
  size_t trimmed = 0;
  uint32_t seed;
  void* memory;
  float block[512];
  int status, done = 0, failed = 0;
  FILE* out;
  if (argc != 4) {
    fputs("usage: stream-sound CODE SEED OUT.f32\n", stderr);
    return 2;
  }
  seed = (uint32_t)strtoul(argv[2], NULL, 10);
  status = chirpel_decode_strict(argv[1], strlen(argv[1]), &sound);
  /* The scale is worked out before playing, on the thread that starts the sound. */
  if (status == CHIRPEL_OK) status = chirpel_render_scale(&sound, seed, &player.scale, &trimmed);
  memory = aligned_alloc(chirpel_voice_alignment(),
                         (chirpel_voice_size() + chirpel_voice_alignment() - 1) /
                             chirpel_voice_alignment() * chirpel_voice_alignment());
  if (status == CHIRPEL_OK && memory == NULL) status = CHIRPEL_ERROR_OUT_OF_MEMORY;
  if (status == CHIRPEL_OK)
    status = chirpel_voice_start_in(&sound, seed, memory, chirpel_voice_size(), &player.voice);
  if (status != CHIRPEL_OK) {
    fprintf(stderr, "stream-sound: %s\n", chirpel_strerror(status));
    free(memory);
    return 1;
  }
  out = fopen(argv[3], "wb");
  if (out == NULL) failed = 1;
  /* The device's side: a callback per period until the voice is done. */
  while (!failed && !done) {
    fill(&player, (uint8_t*)block, (int)sizeof block);
    chirpel_voice_done(player.voice, &done);
    failed = fwrite(block, sizeof block, 1, out) != 1;
  }
  if (out != NULL && fclose(out) != 0) failed = 1;
  chirpel_voice_free(player.voice); /* ends it; the memory is ours to free */
  free(memory);
  return failed ? 1 : 0;
}
