#pragma once
// The key sound names are told apart by, as the file systems and repositories they travel to do.

#include <string>
#include <string_view>

namespace chirpel {

// The name's canonical form with every case difference gone: Unicode full case folding of its
// canonical decomposition, composed again (libunistring). So "café" typed composed or decomposed
// is one name, as on macOS, and so are "ﬁre" and "FIRE", or "Straße" and "STRASSE". Bytes that
// are not UTF-8 are their own key.
std::string nameKey(std::string_view name);

}  // namespace chirpel
