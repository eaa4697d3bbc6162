// chirpel_render_into and a placed streaming voice allocate nothing, so an audio thread may call
// them. This program replaces the
// global operator new and delete and, outside the sanitizers (which own malloc), malloc, calloc
// and realloc, and counts what the calling thread allocates while a render runs. Calls from the
// shared library reach these replacements too, since the program's definitions come first.

#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "chirpel/chirpel.h"

#if defined(__SANITIZE_ADDRESS__)
#define CHIRPEL_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CHIRPEL_COUNT_MALLOC 0
#endif
#endif
#ifndef CHIRPEL_COUNT_MALLOC
#define CHIRPEL_COUNT_MALLOC 1
#endif

namespace {

// Per thread, so that nothing another thread does is counted; plain values, so that reading them
// allocates nothing either.
thread_local bool counting = false;
thread_local long newCalls = 0;
thread_local long mallocCalls = 0;

void* allocate(std::size_t size, std::size_t alignment) {
  if (counting) ++newCalls;
  if (size == 0) size = 1;
  void* memory = alignment > alignof(std::max_align_t)
                     ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                     : std::malloc(size);
  if (!memory) throw std::bad_alloc();
  return memory;
}

struct Counts {
  long newCalls;
  long mallocCalls;
};

template <typename Body>
Counts countDuring(Body&& body) {
  newCalls = 0;
  mallocCalls = 0;
  counting = true;
  body();
  counting = false;
  return {newCalls, mallocCalls};
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size, 0);
}
void* operator new[](std::size_t size) {
  return allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate(size, std::size_t(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate(size, std::size_t(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
  std::free(memory);
}

#if CHIRPEL_COUNT_MALLOC
// glibc's own entry points, behind its malloc.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* memory, std::size_t size);

extern "C" void* malloc(std::size_t size) {
  if (counting) ++mallocCalls;
  return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
  if (counting) ++mallocCalls;
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* memory, std::size_t size) {
  if (counting) ++mallocCalls;
  return __libc_realloc(memory, size);
}
#endif

namespace {

chirpel_sound soundOf(const char* preset, uint32_t seed) {
  chirpel_sound sound = CHIRPEL_SOUND_INIT;
  EXPECT_EQ(chirpel_preset(preset, seed, &sound, 1), CHIRPEL_OK);
  return sound;
}

// First in the program, so that the first render of all is among those counted.
TEST(ApiAllocations, RenderIntoAllocatesNothing) {
  std::vector<chirpel_sound> sounds;
  for (const char* preset : {"coin", "laser", "explosion", "powerup", "hit", "jump", "blip"})
    sounds.push_back(soundOf(preset, 3));
  for (int32_t wave = 0; wave < 5; ++wave) {
    chirpel_sound vibrato = sounds[0];
    vibrato.wave_type = wave;
    vibrato.vibrato_strength = 0.5f;
    vibrato.vibrato_speed = 0.3f;
    vibrato.repeat_speed = 0.4f;
    vibrato.lpf_freq = 0.4f;
    sounds.push_back(vibrato);
  }
  std::vector<float> buffer(CHIRPEL_MAX_SAMPLES);
  for (std::size_t i = 0; i < sounds.size(); ++i) {
    std::size_t count = 0;
    chirpel_status whole = CHIRPEL_ERROR_INTERNAL;
    chirpel_status part = CHIRPEL_ERROR_INTERNAL;
    const Counts counts = countDuring([&] {
      whole = chirpel_render_into(&sounds[i], 9, buffer.data(), buffer.size(), &count);
      part = chirpel_render_into(&sounds[i], 9, buffer.data(), 64, &count);
    });
    EXPECT_EQ(whole, CHIRPEL_OK) << i;
    EXPECT_EQ(part, CHIRPEL_ERROR_BUFFER_TOO_SMALL) << i;
    EXPECT_EQ(counts.newCalls, 0) << i;
    EXPECT_EQ(counts.mallocCalls, 0) << i;
  }
}

// A voice placed in the caller's memory: neither its start, its blocks nor its end allocate.
TEST(ApiAllocations, APlacedVoiceAllocatesNothing) {
  std::vector<chirpel_sound> sounds;
  for (const char* preset : {"coin", "laser", "explosion", "powerup", "hit", "jump", "blip"})
    sounds.push_back(soundOf(preset, 4));
  std::vector<unsigned char> memory(chirpel_voice_size() + chirpel_voice_alignment());
  const std::size_t alignment = chirpel_voice_alignment();
  void* place = memory.data() + (alignment - std::uintptr_t(memory.data()) % alignment) % alignment;
  std::vector<float> block(512);
  for (std::size_t i = 0; i < sounds.size(); ++i) {
    chirpel_voice* voice = nullptr;
    std::size_t total = 0;
    bool ok = true;
    const Counts counts = countDuring([&] {
      ok &=
          chirpel_voice_start_in(&sounds[i], 9, place, chirpel_voice_size(), &voice) == CHIRPEL_OK;
      std::size_t written = 0;
      int done = 0;
      std::size_t n = 1;
      while (ok && !done) {
        ok &= chirpel_voice_next(voice, block.data(), n, &written) == CHIRPEL_OK;
        ok &= chirpel_voice_done(voice, &done) == CHIRPEL_OK;
        total += written;
        n = (n * 7 + 61) % block.size() + 1;  // sizes that vary
      }
      chirpel_voice_free(voice);
    });
    EXPECT_TRUE(ok) << i;
    EXPECT_GT(total, 1000u) << i;
    EXPECT_EQ(counts.newCalls, 0) << i;
    EXPECT_EQ(counts.mallocCalls, 0) << i;
  }
}

// The voice's blocks make no system call: a child process pulls a whole sound under seccomp's
// strict mode, where any system call but read, write and exit kills it.
TEST(ApiSystemCalls, AVoicesBlocksMakeNoSystemCall) {
  const chirpel_sound sound = soundOf("explosion", 5);
  std::vector<unsigned char> memory(chirpel_voice_size() + chirpel_voice_alignment());
  const std::size_t alignment = chirpel_voice_alignment();
  void* place = memory.data() + (alignment - std::uintptr_t(memory.data()) % alignment) % alignment;
  std::vector<float> block(512);
  chirpel_voice* voice = nullptr;
  ASSERT_EQ(chirpel_voice_start_in(&sound, 9, place, chirpel_voice_size(), &voice), CHIRPEL_OK);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) syscall(SYS_exit, 2);
    std::size_t total = 0;
    std::size_t written = 0;
    int done = 0;
    while (!done) {
      if (chirpel_voice_next(voice, block.data(), block.size(), &written) != CHIRPEL_OK)
        syscall(SYS_exit, 3);
      chirpel_voice_done(voice, &done);
      total += written;
    }
    chirpel_voice_free(voice);
    // exit_group, which _exit calls, is not among the calls strict mode allows.
    syscall(SYS_exit, total > 1000 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status)
                                 << ": a system call was made";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  chirpel_voice_free(voice);
}

// The counts above could not be anything but zero if the replacements never saw the library.
TEST(ApiAllocations, TheCountsSeeTheLibrarysAllocations) {
  const chirpel_sound sound = soundOf("coin", 3);
  std::vector<uint8_t> image(CHIRPEL_MAX_WAV_SIZE);
  std::size_t size = 0;
  uint8_t* allocated = nullptr;
  const Counts render =
      countDuring([&] { chirpel_render_wav(&sound, 9, image.data(), image.size(), &size); });
  EXPECT_GT(render.newCalls, 0);
  chirpel_voice* voice = nullptr;
  const Counts start = countDuring([&] { chirpel_voice_start(&sound, 9, &voice); });
  EXPECT_GT(start.newCalls, 0);
  chirpel_voice_free(voice);
  [[maybe_unused]] const Counts alloc =
      countDuring([&] { chirpel_render_wav_alloc(&sound, 9, &allocated, &size); });
  chirpel_free(allocated);
#if CHIRPEL_COUNT_MALLOC
  EXPECT_GT(alloc.mallocCalls, 0);
#endif
}

}  // namespace
