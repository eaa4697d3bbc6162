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

#include <cerrno>
#include <charconv>
#include <clocale>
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
  if (text.size() > sign + 1 && text[sign] == '0' && (text[sign + 1] == 'x' || text[sign + 1] == 'X'))
    accepted = text.substr(0, sign + 1);
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(accepted.c_str(), &end);
  if (end == accepted.c_str()) return {first, errc::invalid_argument};
  const char* ptr = first + (end - accepted.c_str());
  if (errno == ERANGE) return {ptr, errc::result_out_of_range};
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
// The fewest significant digits that read back as the same value.
inline to_chars_result to_chars(char* first, char* last, double value) {
  char buffer[64];
  int length = 0;
  for (int precision = 1; precision <= 17; ++precision) {
    length = std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  if (length > last - first) return {last, errc::value_too_large};
  std::memcpy(first, buffer, std::size_t(length));
  return {first + length, errc()};
}
}  // namespace std
#endif
