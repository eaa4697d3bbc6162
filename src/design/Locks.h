#pragma once
// Fields the user has locked, so that Random and Mutate leave them as they were. The operations
// still take all their draws and the locked fields are put back afterwards: the same seed then
// gives the same unlocked fields whether or not anything is locked.

#include <bitset>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "synth/SoundParams.h"

namespace chirpel {

class FieldLocks {
 public:
  // Every field but padByte, named as `chirpel-cli show` prints them: 0 is waveType, 1 to 23 the
  // floats in record order, 24 superSample.
  static constexpr std::size_t kCount = kFloatFieldCount + 2;

  // The index of the field called name, or nothing when no lockable field has that name.
  static std::optional<std::size_t> indexOf(std::string_view name);
  static std::string_view nameOf(std::size_t index);

  void setLocked(std::size_t index, bool locked) { locked_.set(index, locked); }
  bool isLocked(std::size_t index) const { return locked_.test(index); }
  bool any() const { return locked_.any(); }

  // Locks every field that other locks as well.
  FieldLocks& operator|=(const FieldLocks& other) {
    locked_ |= other.locked_;
    return *this;
  }
  bool operator==(const FieldLocks&) const = default;

 private:
  std::bitset<kCount> locked_;
};

// Copies each field that locks holds from from into to.
void keepLocked(const FieldLocks& locks, const SoundParams& from, SoundParams& to);

// A list of field names such as "attack,decay,waveType": the locks, or else a one-line error that
// names the bad item and lists the valid names. Blanks around a name are allowed; an empty item is
// an error, as a stray comma more likely hides a lost name than means nothing.
struct ParsedLocks {
  std::optional<FieldLocks> locks;
  std::string error;
};
ParsedLocks parseFieldLocks(std::string_view list);

}  // namespace chirpel
