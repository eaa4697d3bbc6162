// A library that is not chirpel's, under its soname, as anything downloaded beside a game might
// be. Loading it is enough to run code, so its constructor leaves the file named in
// CHIRPEL_STRANGER_MARKER for the test to find.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

__attribute__((constructor)) static void leaveMarker() {
  if (const char* path = std::getenv("CHIRPEL_STRANGER_MARKER")) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
}
