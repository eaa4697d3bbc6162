/* The native half of bench/web_render_bench.mjs: renders each code of a file (one per line) to its
 * WAV image through libchirpel, as the WebAssembly package does, and prints the best time of a
 * render of each in nanoseconds, one line per code in the file's order.
 *   web_render_native CODES.txt REPEATS */
#include <chirpel/chirpel.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e9 + t.tv_nsec;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: web_render_native CODES.txt REPEATS\n");
    return 2;
  }
  FILE* file = fopen(argv[1], "r");
  if (!file) {
    perror(argv[1]);
    return 1;
  }
  const int repeats = atoi(argv[2]);
  static uint8_t image[CHIRPEL_MAX_WAV_SIZE];
  char line[1024];
  while (fgets(line, sizeof line, file)) {
    const size_t length = strcspn(line, "\r\n");
    if (length == 0) continue;
    chirpel_sound sound = CHIRPEL_SOUND_INIT;
    if (chirpel_decode_strict(line, length, &sound) != CHIRPEL_OK) {
      fprintf(stderr, "not a code: %.*s\n", (int)length, line);
      return 1;
    }
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
      size_t size = 0;
      const double start = now();
      if (chirpel_render_wav(&sound, 1, image, sizeof image, &size) != CHIRPEL_OK) return 1;
      const double took = now() - start;
      if (took < best) best = took;
    }
    printf("%.0f\n", best);
  }
  fclose(file);
  return 0;
}
