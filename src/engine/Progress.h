#pragma once
// The progress line of a long batch: done and total, sounds per second and the time left, on one
// line of a terminal that rewrites itself. It shows only when standard error is a terminal and the
// batch has run for a while, so that quick runs and logs see none of it.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

namespace chirpel {

struct ProgressSettings {
  bool enabled = false;
  std::chrono::milliseconds after{1000};

  // On when standard error is a terminal and quiet is false; CHIRPEL_PROGRESS_AFTER_MS, when set,
  // replaces the second before the line shows.
  static ProgressSettings forStandardError(bool quiet);
};

// "37/300 sounds, 12.4/s, 21 s left": done of total after elapsed seconds.
std::string progressText(std::size_t done, std::optional<std::size_t> total, double elapsed);

// Not thread-safe: the caller serializes it with its other writes to the stream.
class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  ProgressLine(ProgressSettings settings, std::FILE* stream)
      : settings_(settings), stream_(stream), start_(Clock::now()) {}

  // Redraws the line when it is due.
  void update(std::size_t done, std::optional<std::size_t> total);
  // Takes the line off the terminal, so that another line can be written in its place.
  void clear();

 private:
  ProgressSettings settings_;
  std::FILE* stream_;
  Clock::time_point start_;
  Clock::time_point lastDrawn_{};
  bool shown_ = false;
};

}  // namespace chirpel
