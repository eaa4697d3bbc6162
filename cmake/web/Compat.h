// Forced into every source of the WebAssembly build (cmake/Web.cmake): what the desktop's C++20
// library has and emscripten's older libc++ lacks. Each piece is defined only where the library
// does not define it, so a newer emscripten uses its own.
#pragma once

#include <cstring>
#include <type_traits>
#include <version>

#if !defined(__cpp_lib_bit_cast)
namespace std {
// The compiler's own bit copy, which is what the library's std::bit_cast is made of.
template <class To, class From>
requires(sizeof(To) == sizeof(From) && is_trivially_copyable_v<To> &&
         is_trivially_copyable_v<From>) constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#if !defined(__cpp_lib_to_chars)
namespace std {
// Floating-point from_chars and shortest to_chars over the C library, which emscripten's libc++
// leaves out: the digits C reads and writes in the "C" locale, the page's only one.
inline from_chars_result chirpelFromChars(const char* first, const char* last, double& value) {
  const std::string text(first, last);
  const std::size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
  // No leading blanks or '+', and no hexadecimal without chars_format::hex.
  if (text.size() == sign || text[sign] == '+' || std::isspace((unsigned char)text[sign]))
    return {first, errc::invalid_argument};
  std::string accepted = text;
  if (text.size() > sign + 1 && text[sign] == '0' &&
      (text[sign + 1] == 'x' || text[sign + 1] == 'X'))
    accepted = text.substr(0, sign + 1);
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(accepted.c_str(), &end);
  if (end == accepted.c_str()) return {first, errc::invalid_argument};
  const char* ptr = first + (end - accepted.c_str());
  // strtod says ERANGE for a subnormal too, which from_chars gives as it is.
  if (errno == ERANGE && (parsed == 0 || std::isinf(parsed)))
    return {ptr, errc::result_out_of_range};
  value = parsed;
  return {ptr, errc()};
}
inline from_chars_result from_chars(const char* first, const char* last, double& value) {
  return chirpelFromChars(first, last, value);
}
inline from_chars_result from_chars(const char* first, const char* last, float& value) {
  double wide = 0;
  const from_chars_result result = chirpelFromChars(first, last, wide);
  if (result.ec == errc()) value = float(wide);
  return result;
}
// The fewest significant digits that read back as the same value, written as the library's
// shortest form is: plain digits unless the exponent form is shorter.
inline to_chars_result to_chars(char* first, char* last, double value) {
  char scientific[64];
  int length = 0;
  for (int precision = 1; precision <= 17; ++precision) {
    length = std::snprintf(scientific, sizeof scientific, "%.*e", precision - 1, value);
    if (std::strtod(scientific, nullptr) == value) break;
  }
  std::string text(scientific, std::size_t(length));
  const std::size_t e = text.find('e');
  if (e != std::string::npos) {
    const std::size_t sign = text[0] == '-' ? 1 : 0;
    std::string digits = text.substr(sign, e - sign);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int exponent = std::atoi(text.c_str() + e + 1);
    std::string plain = sign ? "-" : "";
    if (exponent >= 0) {
      const std::size_t whole = std::size_t(exponent) + 1;
      // A whole number is written with all its digits, as exact as the double holds it.
      if (digits.size() <= whole) {
        char exact[400];
        std::snprintf(exact, sizeof exact, "%.0f", value);
        plain = exact;
      } else {
        plain += digits.substr(0, whole) + "." + digits.substr(whole);
      }
    } else {
      plain += "0." + std::string(std::size_t(-exponent - 1), '0') + digits;
    }
    if (plain.size() <= text.size()) text = plain;
  }
  if (std::ptrdiff_t(text.size()) > last - first) return {last, errc::value_too_large};
  std::memcpy(first, text.data(), text.size());
  return {first + text.size(), errc()};
}
}  // namespace std
#endif
