/*
 * Takes paths apart at their last slash or dot, leaving stems and absolute paths to
 * std::filesystem.
 */
#include "io/Paths.h"

#include <filesystem>
#include <system_error>

namespace chirpel {

std::string fileName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string folderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

// The result is a view into path, so it must not outlive the caller's text.
std::string_view folderPrefix(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

std::string fileStem(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Only the last extension goes: "a.tar.gz" gives "a.tar". A leading dot starts none here, so
  // ".wav" stays whole, though fileExtension finds "wav" in it.
  return std::filesystem::path(path).stem().string();
}

std::string fileExtension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view rest = path.substr(dot + 1);
  // In "a.b/c" the last dot belongs to the folder, so there is no extension.
  if (rest.find_first_of("/\\") != std::string_view::npos) return {};
  return std::string(rest);
}

bool hasExtension(std::string_view path, std::string_view ext) {
  const std::string found = fileExtension(path);
  if (found.size() != ext.size()) return false;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const char c = found[i];
    // Folds ASCII letters of the path only; a capital in ext would never match.
    if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != ext[i]) return false;
  }
  return true;
}

std::string absolutePath(std::string_view path) {
  if (path.empty()) return {};
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? std::string(path) : absolute.lexically_normal().string();
}

std::string absoluteFolderOf(std::string_view path) {
  // Normalising keeps a trailing slash, so "/a/b/" gives "/a/b" while "/a/b" gives "/a".
  return std::filesystem::path(absolutePath(path)).parent_path().string();
}

}  // namespace chirpel
