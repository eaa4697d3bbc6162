/*
 * Translates between lock indices and field names, copies locked fields between records, and turns
 * a comma-separated list into a lock set. Parsing trims each item, looks up its index and sets
 * that bit, stopping at the first bad item. The copy uses the same indices, so a name locks
 * exactly the field it names.
 */
#include "design/Locks.h"

namespace chirpel {

namespace {

constexpr std::size_t kWaveTypeIndex = 0;
constexpr std::size_t kSuperSampleIndex = FieldLocks::kCount - 1;

std::string validNames() {
  std::string names;
  for (std::size_t i = 0; i < FieldLocks::kCount; ++i) {
    if (i > 0) names += ' ';
    names += FieldLocks::nameOf(i);
  }
  return names;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::optional<std::size_t> FieldLocks::indexOf(std::string_view name) {
  for (std::size_t i = 0; i < kCount; ++i)
    if (nameOf(i) == name) return i;
  return std::nullopt;
}

std::string_view FieldLocks::nameOf(std::size_t index) {
  if (index == kWaveTypeIndex) return "waveType";
  if (index == kSuperSampleIndex) return "superSample";
  // Index 1 is the first entry of kFloatFields, hence the minus one; an index past superSample
  // throws std::out_of_range.
  return kFloatFields.at(index - 1).name;
}

void keepLocked(const FieldLocks& locks, const SoundParams& from, SoundParams& to) {
  if (locks.isLocked(kWaveTypeIndex)) to.waveType = from.waveType;
  for (std::size_t i = 0; i < kFloatFieldCount; ++i) {
    const auto member = kFloatFields[i].member;
    if (locks.isLocked(i + 1)) to.*member = from.*member;
  }
  if (locks.isLocked(kSuperSampleIndex)) to.superSample = from.superSample;
}

ParsedLocks parseFieldLocks(std::string_view list) {
  FieldLocks locks;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
    // At the last item comma is npos, and substr clamps the oversized length to the end. After a
    // trailing comma start equals the list's length, giving an empty item and so an error.
    const std::string_view item = list.substr(start, comma - start);
    const std::string_view name = trimmed(item);
    if (name.empty())
      return {std::nullopt,
              "empty field name in '" + std::string(list) + "' (one of: " + validNames() + ")"};
    const std::optional<std::size_t> index = FieldLocks::indexOf(name);
    if (!index)
      return {std::nullopt,
              "unknown field '" + std::string(name) + "' (one of: " + validNames() + ")"};
    locks.setLocked(*index, true);
    if (comma == std::string_view::npos) return {locks, {}};
    start = comma + 1;
  }
}

}  // namespace chirpel
