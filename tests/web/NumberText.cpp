// Numbers as the set file and the readouts write and read them (std::to_chars, std::from_chars),
// printed one per line: the desktop's C++ library and the page's (with cmake/web/Compat.h) must
// print the same lines, or a set saved in one reads back otherwise in the other.

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>

namespace {

void write(double value) {
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, value);
  *written.ptr = '\0';
  double back = 0;
  const auto read = std::from_chars(text, written.ptr, back);
  std::printf("%s %d %d\n", text, read.ec == std::errc(), back == value);
}

// By name: the errno numbers differ between the C libraries.
const char* errorName(std::errc error) {
  if (error == std::errc()) return "ok";
  if (error == std::errc::invalid_argument) return "invalid";
  if (error == std::errc::result_out_of_range) return "range";
  return "other";
}

void read(std::string_view text) {
  double value = -1;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  std::printf("'%.*s' %s %d %016" PRIx64 "\n", int(text.size()), text.data(), errorName(result.ec),
              int(result.ptr - text.data()), bits);
}

}  // namespace

int main() {
  // Any bit pattern, thousandths as a readout types them, hundredths as offsets in dB.
  uint64_t state = 88172645463325252ull;
  for (int k = 0; k < 30000; ++k) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    double value;
    if (k % 3 == 0) {
      std::memcpy(&value, &state, sizeof value);
      if (!std::isfinite(value)) continue;
    } else if (k % 3 == 1) {
      value = double(int64_t(state % 2000001) - 1000000) / 1000.0;
    } else {
      value = double(state % 100000) / 100.0 - 500;
    }
    write(value);
  }
  for (const double value :
       {0.0, -0.0, 100.0, 1e21, 1e23, 0.0001, 1e-5, 5e-324, 1.7976931348623157e308})
    write(value);
  for (const std::string_view text :
       {"1.5",    "-2",  "1e400", "-1e400",    "1e-400", "4e-320", "0x10",
        "-0x1p3", "+1",  " 1",    "",          "-",      ".5",     "5.",
        "1e",     "1e+", "inf",   "-infinity", "nan",    "12abc",  "0.1e-2x"})
    read(text);
  return 0;
}
