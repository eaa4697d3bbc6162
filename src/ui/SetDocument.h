#pragma once
// A sound set as the window edits it: the set, the entry open in the controls, and one undo stack
// of its edits. Each edit is a command that knows how to do and undo itself; Ctrl+Z and
// Ctrl+Shift+Z in the list walk that stack in order, whatever kind the edits were.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/SoundSet.h"

namespace chirpel {

class SetDocument {
 public:
  SetDocument();
  ~SetDocument();
  SetDocument(const SetDocument&) = delete;
  SetDocument& operator=(const SetDocument&) = delete;

  // A set read or started afresh: no entry open, nothing to undo.
  void reset(SoundSet set);

  const SoundSet& set() const { return set_; }
  // Not an edit of the sounds, and so not on the stack.
  void setExportSettings(std::optional<SetExport> settings);

  // The edits; each is false, and nothing changes, when the set refuses it.
  bool add(std::size_t at, SetEntry entry);
  bool duplicate(std::size_t row, std::string name);
  bool rename(std::size_t row, std::string name);
  bool remove(std::size_t row);
  bool move(std::size_t from, std::size_t to);
  bool replace(std::size_t row, std::string code);
  // The entry's own settings (its variations, their locks, its loudness offset).
  bool setSettings(std::size_t row, EntrySettings settings);
  // The open entry's sound changed: a run of such changes, with no other edit between, is one
  // command, so that one undo takes back a whole session of slider work.
  bool changeOpenSound(std::string code);

  std::optional<std::size_t> openEntry() const;
  void open(std::size_t row);
  void close();

  // What an undo or redo did, for the status line and the list.
  struct Stepped {
    std::string what;                // "removing laser"
    std::optional<std::size_t> row;  // the row it touched, where it is now
    bool openSound = false;          // the open entry's sound changed
  };
  std::optional<Stepped> undo();
  std::optional<Stepped> redo();

  // One edit on the stack; its kinds live in the implementation.
  class Command;

 private:
  std::optional<std::size_t> rowOf(uint64_t id) const;
  bool push(std::unique_ptr<Command> command);

  SoundSet set_;
  std::vector<uint64_t> ids_;  // each entry's, in row order; they outlive moves and removals
  uint64_t nextId_ = 1;
  std::optional<uint64_t> open_;
  std::vector<std::unique_ptr<Command>> done_, undone_;  // newest last
  // The newest command changes the open sound, and the next change of it joins that command.
  bool mayCoalesce_ = false;
};

}  // namespace chirpel
