#include "engine/Progress.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace chirpel {

namespace {

// Often enough to look alive, seldom enough to cost nothing.
constexpr std::chrono::milliseconds kRedrawEvery{100};
// A day: no batch waits that long for its first line.
constexpr std::chrono::milliseconds kLongestWait = std::chrono::hours(24);

std::string duration(double seconds) {
  const long whole = std::lround(std::ceil(seconds));
  if (whole < 60) return std::to_string(whole) + " s";
  if (whole < 3600) return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
  return std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min";
}

}  // namespace

ProgressSettings ProgressSettings::forStandardError(bool quiet) {
  ProgressSettings settings;
  settings.enabled = !quiet && ::isatty(STDERR_FILENO) == 1;
  // Decimal, clamped: a wait as long as kLongestWait is never, and a longer one would overflow
  // the clock's nanoseconds when compared. Anything else is ignored.
  if (const char* after = std::getenv("CHIRPEL_PROGRESS_AFTER_MS")) {
    const std::string_view text(after);
    long long ms = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (!text.empty() && end == text.data() + text.size()) {
      if (error == std::errc::result_out_of_range)
        ms = text[0] == '-' ? 0 : std::numeric_limits<long long>::max();
      settings.after =
          std::chrono::milliseconds(std::clamp<long long>(ms, 0, kLongestWait.count()));
    }
  }
  return settings;
}

std::string progressText(std::size_t done, std::optional<std::size_t> total, double elapsed) {
  std::string text = std::to_string(done);
  if (total) {
    text += '/';
    text += std::to_string(*total);
  }
  text += " sounds";
  if (done == 0 || elapsed <= 0) return text;
  const double rate = double(done) / elapsed;
  char shown[32];
  std::snprintf(shown, sizeof shown, rate < 100 ? ", %.1f/s" : ", %.0f/s", rate);
  text += shown;
  if (total && *total >= done) {
    text += ", ";
    text += duration(double(*total - done) / rate);
    text += " left";
  }
  return text;
}

void ProgressLine::update(std::size_t done, std::optional<std::size_t> total) {
  if (!settings_.enabled) return;
  const Clock::time_point now = Clock::now();
  if (now - start_ < settings_.after || (shown_ && now - lastDrawn_ < kRedrawEvery)) return;
  const std::string text =
      progressText(done, total, std::chrono::duration<double>(now - start_).count());
  // Back to the line's start and clear it, so that a shorter text leaves nothing behind.
  std::fprintf(stream_, "\r\033[K%s", text.c_str());
  std::fflush(stream_);
  shown_ = true;
  lastDrawn_ = now;
}

void ProgressLine::clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stream_);
  std::fflush(stream_);
  shown_ = false;
}

}  // namespace chirpel
