#pragma once
// Writing where data says, kept beneath a folder. A set file names the folder its sounds are
// exported into and the names of the files there, and a set comes from anyone: with a link in
// the right place (which git and tar keep) those names could lead anywhere the user may write.
// So a folder and the files in it that data names are resolved beneath a base folder (the set's),
// and no component on the way, folder or file, link or "..", may leave it. A link that stays
// beneath is followed, as the kernel's RESOLVE_BENEATH follows it; where the kernel has no
// openat2 the same checks are made one component at a time.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "io/Files.h"

namespace chirpel {

// Set by tests to take the way of a kernel without openat2, which checks each component here.
// Production code never sets it.
extern bool beneathWithoutOpenat2;

// The path relative to base when folder lies beneath it by its words alone: a relative folder
// that no ".." takes above its start, or an absolute one inside base (which is absolute). Nothing
// for one outside. This is the check a message can explain; the resolution checks the links.
std::optional<std::string> pathBeneath(const std::string& base, const std::string& folder);

class BeneathFolder {
 public:
  // The base: folder as the user named it, links followed. baseWords names it in messages
  // ("the set's folder").
  static std::optional<BeneathFolder> open(const std::string& folder, std::string baseWords,
                                           FileResult& failure);

  // The folder at relative beneath this one, its missing folders made (with the umask's mode)
  // when create is set. shown names it in messages. Refused ("it leads out of the set's
  // folder") when it, or a link on the way, would leave the base.
  std::optional<BeneathFolder> folder(const std::string& relative, std::string shown, bool create,
                                      FileResult& failure) const;

  // Whether the file name in this folder is, through links that stay beneath the base, a regular
  // file holding exactly these bytes.
  // seen, when given, gets the stamp of the file that was read when it holds them.
  bool holds(const std::string& name, const uint8_t* data, std::size_t size,
             FileStamp* seen = nullptr) const;
  // replaceFile for the file name in this folder: a new file, synced, renamed over it, then the
  // folder synced. A link is followed only while it stays beneath the base; one that leads out,
  // dangling or not, is refused. A FIFO or device beneath is written into, as replaceFile does.
  // The result's placed stamp is taken as replaceFile takes it.
  FileResult replace(const std::string& name, const uint8_t* data, std::size_t size) const;
  // replace, unless holds already.
  UpdateResult update(const std::string& name, const uint8_t* data, std::size_t size) const;
  // Sets the modification time of the regular file name in this folder to now, through links
  // that stay beneath the base, so that a build tool sees it as made after its sources. The
  // result's placed stamp is the file as the touch left it.
  FileResult touch(const std::string& name) const;
  // Removes name from this folder when it is a regular file (not a link to one) whose status
  // mayGo accepts; false, with failure untouched, when it is not there or may not go.
  bool removeIf(const std::string& name, const std::function<bool(const struct stat&)>& mayGo,
                FileResult& failure) const;

  const std::string& shown() const { return shown_; }

 private:
  friend class BeneathGroup;
  struct Descriptor {
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
  };
  // Where a write of a name goes: the folder and name that are no link, or why not.
  struct Target {
    std::shared_ptr<Descriptor> folder;
    std::string name;
    int type = 0;  // S_IFREG and so on; 0 when nothing is there yet
  };
  BeneathFolder(std::shared_ptr<Descriptor> base, std::shared_ptr<Descriptor> self,
                std::string fromBase, std::string shown, std::string baseWords)
      : base_(std::move(base)),
        self_(std::move(self)),
        fromBase_(std::move(fromBase)),
        shown_(std::move(shown)),
        baseWords_(std::move(baseWords)) {}
  // Without look, only the name itself is checked, and it is taken for new.
  std::optional<Target> target(const std::string& name, FileResult& failure,
                               bool look = true) const;
  FileResult failure(const std::string& shown, int err) const;
  std::string shownFile(const std::string& name) const;

  std::shared_ptr<Descriptor> base_;
  std::shared_ptr<Descriptor> self_;
  std::string fromBase_;  // this folder's path from the base, as written ("." for the base)
  std::string shown_;
  std::string baseWords_;
};

// Many BeneathFolder replacements made durable together, as a FileGroup makes its own: each file
// written at once beside its target, then every `batch` files one sync before the renames, and
// one sync of each folder after them. Safe to use from several threads.
class BeneathGroup {
 public:
  // placed, when set, hears of each file put in place, under the path its replace gave, once its
  // folder is synced.
  BeneathGroup(std::size_t batch, std::function<void(const FileResult&)> report,
               FileGroup::Placed placed = nullptr);
  ~BeneathGroup();
  BeneathGroup(const BeneathGroup&) = delete;
  BeneathGroup& operator=(const BeneathGroup&) = delete;

  // placedAs names the file to placed (its shown path when empty). committed, when set, hears the
  // file's end exactly once, as a FileGroup's replace tells it.
  FileResult replace(const BeneathFolder& folder, const std::string& name, const uint8_t* data,
                     std::size_t size, const std::string& placedAs = {},
                     FileGroup::Committed committed = nullptr);
  void commit();

 private:
  // replace, which takes committed along with a file it leaves pending.
  FileResult hold(const BeneathFolder& folder, const std::string& name, const uint8_t* data,
                  std::size_t size, const std::string& placedAs, FileGroup::Committed& committed);
  struct Pending {
    std::shared_ptr<BeneathFolder::Descriptor> folder;
    std::string temp;  // empty while the file has no name
    int fd;
    std::string name;
    std::string shown;
    FileStamp written;  // the temporary file as its write left it
    std::string placedAs;
    bool existed;  // a regular file was at name: then it is renamed over, else linked new
    FileGroup::Committed committed;
  };
  // Whether folder held name when this group first wrote into it (or could not be listed).
  bool wasListed(const BeneathFolder& folder, const std::string& name);

  std::size_t batch_;
  std::function<void(const FileResult&)> report_;
  FileGroup::Placed placed_;
  std::mutex mutex_;
  std::vector<Pending> pending_;
  // The names each folder held when this group first wrote into it, by its descriptor (kept, so
  // that no other folder's takes its address): one listing instead of a look at every name, which
  // waited on the folder's lock behind each commit's links. Nothing for a folder that could not
  // be listed, where every name is looked at.
  struct Listing {
    std::shared_ptr<BeneathFolder::Descriptor> folder;
    std::optional<std::unordered_set<std::string>> names;
  };
  std::mutex listedMutex_;
  std::map<const BeneathFolder::Descriptor*, Listing> listed_;
};

}  // namespace chirpel
