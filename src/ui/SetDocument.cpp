/*
 * Edits a set of sounds with undo and redo. Beside the set runs a list of ids, one per row in the
 * same order, and both must change together. An edit becomes a command that push applies and puts
 * on the done list; undo and redo carry commands between that list and the undone one. Commands
 * name entries by id, not row, so they still find them after moves. A run of changes to the open
 * entry's sound is folded into one command while mayCoalesce_ is set.
 */
#include "ui/SetDocument.h"

#include <algorithm>
#include <utility>

namespace chirpel {

// One edit. Commands are undone in the reverse order they were done, so each finds the set as it
// left it; an entry is found by its id, which stays while rows move around it.
class SetDocument::Command {
 public:
  // Commands are deleted through pointers to this base, so the destructor must be virtual.
  virtual ~Command() = default;
  // Each gives the row it touched, or nothing when the set refused the edit (or, after a removal,
  // when no row is left).
  virtual std::optional<std::size_t> apply(SetDocument& document) = 0;
  // Expects the set as apply left it, so a command may be reverted only after it was applied and
  // after the later ones were reverted.
  virtual std::optional<std::size_t> revert(SetDocument& document) = 0;
  // Completes a phrase about the edit, such as "removing coin".
  virtual std::string what() const = 0;
  // The entry whose sound the command changes; 0 for none.
  virtual uint64_t soundOf() const { return 0; }
  // A later change of the same entry's sound, taken into this command (only ever the newest one,
  // while the document may coalesce).
  virtual void extend(const std::string&) {}

 protected:
  static std::optional<std::size_t> insertRow(SetDocument& document, std::size_t at,
                                              const SetEntry& entry, uint64_t id) {
    // A position equal to the size appends. The ids are touched only after the set has accepted
    // the entry, which keeps the two lists in step.
    if (at > document.set_.size() || !document.set_.insert(at, entry)) return std::nullopt;
    document.ids_.insert(document.ids_.begin() + std::ptrdiff_t(at), id);
    return at;
  }
  // The row that takes the removed one's place.
  static std::optional<std::size_t> removeRow(SetDocument& document, uint64_t id) {
    const std::optional<std::size_t> row = document.rowOf(id);
    if (!row || !document.set_.remove(*row)) return std::nullopt;
    document.ids_.erase(document.ids_.begin() + std::ptrdiff_t(*row));
    // An entry that goes can no longer be the open one. Putting it back later does not open it
    // again.
    if (document.open_ == id) document.open_.reset();
    if (document.set_.size() == 0) return std::nullopt;
    // Taking row 2 out of three leaves rows 0 and 1, so the answer is 1; taking row 0 answers 0,
    // where the next entry now stands.
    return std::min(*row, document.set_.size() - 1);
  }
  // A removal that keeps the entry's line, for the undo to put back as it was.
  static std::optional<std::size_t> takeRow(SetDocument& document, uint64_t id,
                                            SoundSet::RemovedEntry& removed) {
    const std::optional<std::size_t> row = document.rowOf(id);
    if (!row) return std::nullopt;
    std::optional<SoundSet::RemovedEntry> taken = document.set_.take(*row);
    if (!taken) return std::nullopt;
    // Kept by the command, since putBackRow needs both the entry and its index.
    removed = std::move(*taken);
    document.ids_.erase(document.ids_.begin() + std::ptrdiff_t(*row));
    if (document.open_ == id) document.open_.reset();
    if (document.set_.size() == 0) return std::nullopt;
    return std::min(*row, document.set_.size() - 1);
  }
  static std::optional<std::size_t> putBackRow(SetDocument& document,
                                               const SoundSet::RemovedEntry& removed, uint64_t id) {
    // Whether the entry went back in is read from the set's size; the id is added only if it grew.
    const std::size_t before = document.set_.size();
    document.set_.putBack(removed);
    if (document.set_.size() == before) return std::nullopt;
    // The old id returns with the entry, so other commands that name it find it again.
    document.ids_.insert(document.ids_.begin() + std::ptrdiff_t(removed.index), id);
    return removed.index;
  }
  static std::optional<std::size_t> renameRow(SetDocument& document, uint64_t id,
                                              const std::string& name) {
    const std::optional<std::size_t> row = document.rowOf(id);
    if (!row || !document.set_.rename(*row, name)) return std::nullopt;
    return row;
  }
  static std::optional<std::size_t> moveRow(SetDocument& document, uint64_t id, std::size_t to) {
    const std::optional<std::size_t> row = document.rowOf(id);
    if (!row || to >= document.set_.size() || !document.set_.move(*row, to)) return std::nullopt;
    std::vector<uint64_t>& ids = document.ids_;
    // The target is the row's place after the move, hence erase first and then insert. With ids
    // 10, 11, 12, 13, moving row 1 to 3 leaves 10, 12, 13 and then gives 10, 12, 13, 11.
    ids.erase(ids.begin() + std::ptrdiff_t(*row));
    ids.insert(ids.begin() + std::ptrdiff_t(to), id);
    return to;
  }
  static std::optional<std::size_t> setSettingsRow(SetDocument& document, uint64_t id,
                                                   const EntrySettings& settings) {
    const std::optional<std::size_t> row = document.rowOf(id);
    if (!row || !document.set_.setSettings(*row, settings)) return std::nullopt;
    return row;
  }
  static std::optional<std::size_t> setCodeRow(SetDocument& document, uint64_t id,
                                               const std::string& code) {
    const std::optional<std::size_t> row = document.rowOf(id);
    // The ids stay as they are, because the entry keeps its row and its identity.
    if (!row || !document.set_.setCode(*row, code)) return std::nullopt;
    return row;
  }
};

namespace {

// Add and Duplicate; undone, the entry goes again.
class InsertCommand final : public SetDocument::Command {
 public:
  // The id is chosen once and kept, so a redo brings the entry back under the same id and the
  // commands redone after it can still find it.
  InsertCommand(std::size_t at, SetEntry entry, uint64_t id, std::string what)
      : at_(at), entry_(std::move(entry)), id_(id), what_(std::move(what)) {}
  std::optional<std::size_t> apply(SetDocument& document) override {
    return insertRow(document, at_, entry_, id_);
  }
  std::optional<std::size_t> revert(SetDocument& document) override {
    // A plain removal is enough here: entry_ already holds all that a redo inserts.
    return removeRow(document, id_);
  }
  std::string what() const override { return what_; }

 private:
  std::size_t at_;
  SetEntry entry_;
  uint64_t id_;
  std::string what_;
};

// The name is stored beside the id because the description is still needed once the entry has left
// the set.
class RemoveCommand final : public SetDocument::Command {
 public:
  RemoveCommand(uint64_t id, std::string name) : id_(id), name_(std::move(name)) {}
  std::optional<std::size_t> apply(SetDocument& document) override {
    return takeRow(document, id_, removed_);
  }
  std::optional<std::size_t> revert(SetDocument& document) override {
    return putBackRow(document, removed_, id_);
  }
  std::string what() const override { return "removing " + name_; }

 private:
  uint64_t id_;
  std::string name_;
  // Filled by apply, and filled afresh by each redo; revert has nothing to put back before that.
  SoundSet::RemovedEntry removed_;
};

// Holds both names, so that undo and redo each set a full value and neither has to work out the
// other.
class RenameCommand final : public SetDocument::Command {
 public:
  RenameCommand(uint64_t id, std::string from, std::string to)
      : id_(id), from_(std::move(from)), to_(std::move(to)) {}
  std::optional<std::size_t> apply(SetDocument& document) override {
    return renameRow(document, id_, to_);
  }
  std::optional<std::size_t> revert(SetDocument& document) override {
    return renameRow(document, id_, from_);
  }
  std::string what() const override { return "renaming " + from_ + " to " + to_; }

 private:
  uint64_t id_;
  std::string from_, to_;
};

class MoveCommand final : public SetDocument::Command {
 public:
  MoveCommand(uint64_t id, std::size_t from, std::size_t to, std::string name)
      : id_(id), from_(from), to_(to), name_(std::move(name)) {}
  std::optional<std::size_t> apply(SetDocument& document) override {
    return moveRow(document, id_, to_);
  }
  std::optional<std::size_t> revert(SetDocument& document) override {
    return moveRow(document, id_, from_);
  }
  // Rows count from the top, so a smaller target is a move up.
  std::string what() const override { return "moving " + name_ + (to_ < from_ ? " up" : " down"); }

 private:
  uint64_t id_;
  std::size_t from_, to_;
  std::string name_;
};

// Replace, and the open entry's sound as the controls change it.
class SoundCommand final : public SetDocument::Command {
 public:
  SoundCommand(uint64_t id, std::string before, std::string after, std::string what)
      : id_(id), before_(std::move(before)), after_(std::move(after)), what_(std::move(what)) {}
  std::optional<std::size_t> apply(SetDocument& document) override {
    return setCodeRow(document, id_, after_);
  }
  std::optional<std::size_t> revert(SetDocument& document) override {
    return setCodeRow(document, id_, before_);
  }
  std::string what() const override { return what_; }
  // Lets the document tell whether a command concerns the open entry's sound, both for folding
  // changes together and for the openSound flag of a step.
  uint64_t soundOf() const override { return id_; }
  // Only the later code changes. The first one stays, so an undo goes back to the sound from
  // before the whole run.
  void extend(const std::string& code) override { after_ = code; }

 private:
  uint64_t id_;
  std::string before_, after_;
  std::string what_;
};

// Leaves soundOf at 0: settings are not the sound, so undoing them does not report the open sound
// as changed.
class SettingsCommand final : public SetDocument::Command {
 public:
  SettingsCommand(uint64_t id, EntrySettings before, EntrySettings after, std::string what)
      : id_(id), before_(std::move(before)), after_(std::move(after)), what_(std::move(what)) {}
  std::optional<std::size_t> apply(SetDocument& document) override {
    return setSettingsRow(document, id_, after_);
  }
  std::optional<std::size_t> revert(SetDocument& document) override {
    return setSettingsRow(document, id_, before_);
  }
  std::string what() const override { return what_; }

 private:
  uint64_t id_;
  EntrySettings before_, after_;
  std::string what_;
};

}  // namespace

SetDocument::SetDocument() = default;
// Defined here, after Command, because destroying the lists of owned commands needs the complete
// type.
SetDocument::~SetDocument() = default;

void SetDocument::reset(SoundSet set) {
  set_ = std::move(set);
  ids_.resize(set_.size());
  // The counter runs on from the old set instead of restarting, so an id of the old set does not
  // name an entry of the new one.
  for (uint64_t& id : ids_) id = nextId_++;
  open_.reset();
  // The old commands name entries that are gone, so neither list can be kept.
  done_.clear();
  undone_.clear();
  mayCoalesce_ = false;
}

void SetDocument::setExportSettings(std::optional<SetExport> settings) {
  // Goes straight to the set without a command, so undo does not bring the earlier export settings
  // back.
  set_.setExportSettings(std::move(settings));
}

std::optional<std::size_t> SetDocument::rowOf(uint64_t id) const {
  const auto found = std::find(ids_.begin(), ids_.end(), id);
  if (found == ids_.end()) return std::nullopt;
  return std::size_t(found - ids_.begin());
}

bool SetDocument::push(std::unique_ptr<Command> command) {
  // Any pushed edit ends a run of sound changes; changeOpenSound sets the flag again after its own
  // push.
  mayCoalesce_ = false;
  if (!command->apply(*this)) return false;
  done_.push_back(std::move(command));
  // The undone commands expect the set as it was before this edit, so they cannot be redone on top
  // of it.
  undone_.clear();
  return true;
}

bool SetDocument::add(std::size_t at, SetEntry entry) {
  // Built before the entry is moved into the command, which takes its name away. The position is
  // checked later, in insertRow.
  std::string what = "adding " + entry.name;
  return push(std::make_unique<InsertCommand>(at, std::move(entry), nextId_++, std::move(what)));
}

bool SetDocument::duplicate(std::size_t row, std::string name) {
  // Checked here because the row is read to build the command, before the set itself gets a chance
  // to refuse.
  if (row >= set_.size()) return false;
  std::string what = "duplicating " + set_[row].name + " as " + name;
  // A copy asks for what its entry asks: its variations and loudness too.
  return push(std::make_unique<InsertCommand>(
      row + 1, SetEntry{std::move(name), set_[row].code, set_[row].settings}, nextId_++,
      std::move(what)));
}

bool SetDocument::rename(std::size_t row, std::string name) {
  if (row >= set_.size()) return false;
  return push(std::make_unique<RenameCommand>(ids_[row], set_[row].name, std::move(name)));
}

bool SetDocument::remove(std::size_t row) {
  if (row >= set_.size()) return false;
  return push(std::make_unique<RemoveCommand>(ids_[row], set_[row].name));
}

bool SetDocument::move(std::size_t from, std::size_t to) {
  // A move to the same row is turned down so that it does not leave an undo step that changes
  // nothing.
  if (from >= set_.size() || to >= set_.size() || from == to) return false;
  return push(std::make_unique<MoveCommand>(ids_[from], from, to, set_[from].name));
}

bool SetDocument::replace(std::size_t row, std::string code) {
  // Makes a step of its own even for the open entry, and a change from the controls afterwards
  // starts another.
  if (row >= set_.size() || set_[row].code == code) return false;
  return push(std::make_unique<SoundCommand>(ids_[row], set_[row].code, std::move(code),
                                             "replacing the sound of " + set_[row].name));
}

bool SetDocument::setSettings(std::size_t row, EntrySettings settings) {
  if (row >= set_.size() || set_[row].settings == settings ||
      !whyNotEntrySettings(settings).empty())
    return false;
  return push(std::make_unique<SettingsCommand>(ids_[row], set_[row].settings, std::move(settings),
                                                "changing the settings of " + set_[row].name));
}

bool SetDocument::changeOpenSound(std::string code) {
  const std::optional<std::size_t> row = openEntry();
  if (!row || set_[*row].code == code) return false;
  const uint64_t id = ids_[*row];
  // All three must hold: the run is unbroken, there is a command to extend, and it changes this
  // entry's sound. From code A, changes to B, C and D leave one command from A to D, and one undo
  // returns to A.
  if (mayCoalesce_ && !done_.empty() && done_.back()->soundOf() == id) {
    // Extending the command does not touch the set, so the code is set here. The undone list needs
    // no clearing: the push that began the run emptied it, and an undo would have ended the run.
    if (!set_.setCode(*row, code)) return false;
    done_.back()->extend(code);
    return true;
  }
  if (!push(std::make_unique<SoundCommand>(id, set_[*row].code, std::move(code),
                                           "changing the sound of " + set_[*row].name)))
    return false;
  // Must follow the push, which clears the flag.
  mayCoalesce_ = true;
  return true;
}

std::optional<std::size_t> SetDocument::openEntry() const {
  // Worked out from the id each time, so the open entry is followed when rows move around it.
  return open_ ? rowOf(*open_) : std::nullopt;
}

void SetDocument::open(std::size_t row) {
  if (row >= set_.size()) return;
  open_ = ids_[row];
  // Opening ends the run even when the same row is opened again, so the next change gets its own
  // undo step.
  mayCoalesce_ = false;
}

void SetDocument::close() {
  open_.reset();
  mayCoalesce_ = false;
}

std::optional<SetDocument::Stepped> SetDocument::undo() {
  // After an undo, the next change of the open sound must become a new command and not alter one
  // that was made earlier.
  mayCoalesce_ = false;
  if (done_.empty()) return std::nullopt;
  std::unique_ptr<Command> command = std::move(done_.back());
  done_.pop_back();
  Stepped stepped{command->what(), command->revert(*this), false};
  // True only when the step changed the sound of the entry that is open now.
  stepped.openSound = open_ && command->soundOf() == *open_;
  // Moved over whatever row came back: undoing the add of a lone entry leaves no row to report,
  // yet redo still needs the command.
  undone_.push_back(std::move(command));
  return stepped;
}

std::optional<SetDocument::Stepped> SetDocument::redo() {
  mayCoalesce_ = false;
  if (undone_.empty()) return std::nullopt;
  std::unique_ptr<Command> command = std::move(undone_.back());
  undone_.pop_back();
  // Applied directly and not through push, which would throw away the commands still waiting to be
  // redone.
  Stepped stepped{command->what(), command->apply(*this), false};
  stepped.openSound = open_ && command->soundOf() == *open_;
  done_.push_back(std::move(command));
  return stepped;
}

}  // namespace chirpel
