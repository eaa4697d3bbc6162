/* finish-sound CODE SEED OUT.raw OUT.flac: the finished samples at 48 kHz, 16-bit, as
   chirpel-cli render --rate 48000 stores them, and a 24-bit 48 kHz FLAC file made in memory. */
#include <chirpel/chirpel.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Decodes the code once, then makes both outputs from the same record and seed, each held whole in
   memory before any file is opened. The status carries the first failure past the later steps.
   save returns 1 only if open, write and close all succeed; zero bytes skip fwrite, which would
   return 0 items. */
static int save(const char* path, const void* data, size_t size) {
  FILE* out = fopen(path, "wb");
  int written = out != NULL && (size == 0 || fwrite(data, size, 1, out) == 1);
  /* Buffered bytes may reach the disk only at fclose, so its failure counts too. */
  if (out != NULL && fclose(out) != 0) written = 0;
  return written;
}

int main(int argc, char** argv) {
  chirpel_sound sound = CHIRPEL_SOUND_INIT;
  chirpel_export_options options = CHIRPEL_EXPORT_OPTIONS_INIT;
  uint32_t seed;
  void* samples = NULL;
  uint8_t* flac = NULL;
  size_t count = 0, size = 0;
  int status, saved;
  if (argc != 5) {
    fputs("usage: finish-sound CODE SEED OUT.raw OUT.flac\n", stderr);
    return 2;
  }
  seed = (uint32_t)strtoul(argv[2], NULL, 10);
  options.container = CHIRPEL_FLAC;
  options.rate = 48000;
  options.sample_format = CHIRPEL_SAMPLE_S24;
  status = chirpel_decode_strict(argv[1], strlen(argv[1]), &sound);
  if (status == CHIRPEL_OK)
    status = chirpel_render_samples_alloc(&sound, seed, 48000, CHIRPEL_INT16, &samples, &count);
  if (status == CHIRPEL_OK) status = chirpel_export_alloc(&sound, seed, &options, &flac, &size);
  if (status != CHIRPEL_OK) {
    fprintf(stderr, "finish-sound: %s\n", chirpel_strerror(status));
    chirpel_free(samples);
    return 1;
  }
  /* count is in samples: 48000 of them are 96000 bytes. If the first save fails, the second file
     is not opened. */
  saved = save(argv[3], samples, count * sizeof(int16_t)) && save(argv[4], flac, size);
  chirpel_free(samples);
  chirpel_free(flac);
  return saved ? 0 : 1;
}
