#include "io/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace chirpel {

namespace {

std::string failure(const char* verb, const std::string& path, int err) {
  return std::string("cannot ") + verb + " '" + path + "': " + std::strerror(err);
}

FileResult writeFailure(const std::string& path, int err) {
  return {false, failure("write", path, err), std::strerror(err)};
}

FirstLine readFailure(const std::string& path, int err) {
  return {std::nullopt, failure("read", path, err), std::strerror(err)};
}

bool writeAll(int fd, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= std::size_t(written);
  }
  return true;
}

mode_t modeForNewFile(const std::string& path) {
  struct stat existing;
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
    return existing.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

bool isLineEnd(char c) {
  return c == '\r' || c == '\n' || c == '\0';
}

}  // namespace

FileResult replaceFile(const std::string& path, const uint8_t* data, std::size_t size) {
  struct stat existing;
  if (::stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))
    return writeFailure(path, EISDIR);

  // A short name beside the target: the target's own name plus a suffix could exceed the
  // longest name the folder allows.
  const std::size_t slash = path.rfind('/');
  std::string temp =
      (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".chirpel-XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return writeFailure(path, errno);
  temp.assign(name.data());

  const mode_t mode = modeForNewFile(path);
  int err = 0;
  if (::fchmod(fd, mode) != 0 || !writeAll(fd, data, size) || ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return writeFailure(path, err);
  }
  return {};
}

FileResult replaceFile(const std::string& path, std::string_view text) {
  return replaceFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

bool pathExists(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

FirstLine readFirstLine(const std::string& path, std::size_t maxLength) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return readFailure(path, errno);
  std::string line;
  char buffer[4096];
  bool done = false;
  while (!done && line.size() < maxLength) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return readFailure(path, err);
    }
    if (got == 0) break;
    for (ssize_t i = 0; i < got && line.size() < maxLength; ++i) {
      if (isLineEnd(buffer[i])) {
        done = true;
        break;
      }
      line += buffer[i];
    }
  }
  ::close(fd);
  return {std::move(line), {}, {}};
}

std::optional<std::string> readFileStart(const std::string& path, std::size_t maxLength) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(maxLength, '\0');
  std::size_t got = 0;
  while (got < maxLength) {
    const ssize_t n = ::read(fd, text.data() + got, maxLength - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) {
        ::close(fd);
        return std::nullopt;
      }
      break;
    }
    got += std::size_t(n);
  }
  ::close(fd);
  text.resize(got);
  return text;
}

std::string firstLineOf(std::string_view text, std::size_t maxLength) {
  std::size_t end = 0;
  while (end < text.size() && end < maxLength && !isLineEnd(text[end])) ++end;
  return std::string(text.substr(0, end));
}

}  // namespace chirpel
