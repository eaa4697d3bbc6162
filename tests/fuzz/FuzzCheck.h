#pragma once
// The fuzz targets' own checks: a broken property aborts, so libFuzzer keeps the input.

#include <cstdio>
#include <cstdlib>

namespace chirpel::fuzz {

inline void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

}  // namespace chirpel::fuzz
