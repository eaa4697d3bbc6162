// The first-line reader on arbitrary file contents: it gives the bytes up to the first CR, LF or
// NUL, or to the end of the file, and never more than it was asked for, whatever the file holds
// and however its lines fall across the reader's blocks.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "io/Files.h"

namespace {

using namespace chirpel;

using fuzz::require;

// One file, rewritten for every input; in memory where the system offers it.
const std::string& scratchFile() {
  // Never destroyed, so the removal at exit can still use it.
  static const std::string& path = *[] {
    const char* dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    auto* name =
        new std::string(std::string(dir) + "/chirpel-fuzz-" + std::to_string(::getpid()) + ".bsf");
    std::atexit([] { ::unlink(scratchFile().c_str()); });
    return name;
  }();
  return path;
}

void writeScratch(const uint8_t* data, size_t size) {
  const int fd = ::open(scratchFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  require(fd >= 0, "scratch file opens");
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    require(written > 0, "scratch file takes the input");
    data += written;
    size -= std::size_t(written);
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  writeScratch(data, size);
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  std::size_t end = content.find_first_of(std::string_view("\r\n\0", 3));
  if (end == std::string_view::npos) end = size;

  // The limits Load and the command-line tool use, and others around the reader's 4096-byte block.
  for (const std::size_t maxLength :
       {std::size_t(0), std::size_t(1), std::size_t(1023), std::size_t(1024), std::size_t(4095),
        std::size_t(4096), std::size_t(4097), std::size_t(1) << 20}) {
    const FirstLine first = readFirstLine(scratchFile(), maxLength);
    require(first.line.has_value(), "a readable file gives a line");
    const std::string_view expected = content.substr(0, end < maxLength ? end : maxLength);
    require(*first.line == expected, "the first line, at most maxLength bytes");
    require(firstLineOf(content, maxLength) == expected, "the same from memory");
  }
  return 0;
}
