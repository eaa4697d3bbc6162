/* render-sound CODE SEED OUT.wav: the sound code's WAV image, as chirpel-cli render writes it. */
#include <chirpel/chirpel.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Decodes the code, renders the whole image into memory, then writes it in one call. It exits with
   2 for a wrong argument count, 1 for any failed step and 0 once the file has closed without
   error. */
int main(int argc, char** argv) {
  chirpel_sound sound = CHIRPEL_SOUND_INIT;
  uint8_t* wav = NULL;
  size_t size = 0;
  FILE* out;
  int status, written;
  if (argc != 4) {
    fputs("usage: render-sound CODE SEED OUT.wav\n", stderr);
    return 2;
  }
  status = chirpel_decode_strict(argv[1], strlen(argv[1]), &sound);
  if (status == CHIRPEL_OK)
    status = chirpel_render_wav_alloc(&sound, (uint32_t)strtoul(argv[2], NULL, 10), &wav, &size);
  if (status != CHIRPEL_OK) {
    fprintf(stderr, "render-sound: %s\n", chirpel_strerror(status));
    return 1;
  }
  out = fopen(argv[3], "wb");
  /* With items of one byte, a short write shows as a count below size. */
  written = out != NULL && fwrite(wav, 1, size, out) == size;
  if (out != NULL && fclose(out) != 0) written = 0;
  chirpel_free(wav);
  return written ? 0 : 1;
}
