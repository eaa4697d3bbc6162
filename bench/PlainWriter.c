/*
 * Writes each buffer to a numbered .wav file in one folder, with the work shared among threads. A
 * thread claims the next index from a shared counter, writes that buffer under a temporary name
 * and, once it holds perSync files, syncs them and renames them as a group. A failure does not
 * stop the run: the first error recorded is returned after the threads are joined.
 */
#define _GNU_SOURCE
#include "PlainWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

struct Shared {
  const char* folder;
  int folderFd;
  const uint8_t* const* data;
  const size_t* sizes;
  size_t count;
  size_t perSync;
  atomic_size_t next;
  atomic_int error;
};

static void fail(struct Shared* shared, int err) {
  int none = 0;
  /* Swaps only while error is still 0, so a later failure from any thread cannot replace the
     first. */
  atomic_compare_exchange_strong(&shared->error, &none, err);
}

/* Syncs the file system, renames the written temporaries into place, then syncs the folder. */
static void putInPlace(struct Shared* shared, const size_t* files, size_t held) {
  char temp[64];
  char target[64];
  if (held == 0) return;
  /* Must come before the renames, so that a final name does not reach the disk ahead of its data. */
  if (syncfs(shared->folderFd) != 0) fail(shared, errno);
  for (size_t i = 0; i < held; ++i) {
    snprintf(temp, sizeof temp, ".plain-%zu.tmp", files[i]);
    snprintf(target, sizeof target, "%zu.wav", files[i]);
    if (renameat(shared->folderFd, temp, shared->folderFd, target) != 0) fail(shared, errno);
  }
  if (fsync(shared->folderFd) != 0) fail(shared, errno);
}

static void* work(void* argument) {
  struct Shared* shared = argument;
  size_t* held = malloc(shared->perSync * sizeof *held);
  size_t holding = 0;
  char temp[64];
  if (held == NULL) {
    fail(shared, ENOMEM);
    return NULL;
  }
  for (;;) {
    const size_t i = atomic_fetch_add(&shared->next, 1);
    if (i >= shared->count) break;
    snprintf(temp, sizeof temp, ".plain-%zu.tmp", i);
    const int fd = openat(shared->folderFd, temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      fail(shared, errno);
      continue;
    }
    if (write(fd, shared->data[i], shared->sizes[i]) != (ssize_t)shared->sizes[i])
      fail(shared, errno != 0 ? errno : EIO);
    close(fd);
    held[holding++] = i;
    if (holding == shared->perSync) {
      putInPlace(shared, held, holding);
      holding = 0;
    }
  }
  /* The last, partial group: one thread with 600 files and perSync 256 has 88 left here. */
  putInPlace(shared, held, holding);
  free(held);
  return NULL;
}

int plainWriteFiles(const char* folder, const uint8_t* const* data, const size_t* sizes,
                    size_t count, unsigned threads, size_t perSync) {
  struct Shared shared = {folder, -1, data, sizes, count, perSync > 0 ? perSync : 1, 0, 0};
  shared.folderFd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (shared.folderFd < 0) return errno;
  pthread_t* running = calloc(threads, sizeof *running);
  if (running == NULL) {
    close(shared.folderFd);
    return ENOMEM;
  }
  unsigned started = 0;
  while (started < threads && pthread_create(&running[started], NULL, work, &shared) == 0)
    ++started;
  /* With no thread started, the caller does all the work itself. */
  if (started == 0) work(&shared);
  /* The workers use shared, which lives on this stack frame, so they must end before the return. */
  for (unsigned t = 0; t < started; ++t) pthread_join(running[t], NULL);
  free(running);
  close(shared.folderFd);
  return atomic_load(&shared.error);
}
