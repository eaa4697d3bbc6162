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
