#pragma once
// The file-access scope of the page: every path below the user's home folder, plus each file
// that a save dialog returned during this run. Paths are normalised (symlinks resolved) before
// the check, so "..", links and relative tricks cannot leave the scope.

#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>

#include "error.hpp"

namespace zefko::core {

class FileScope {
 public:
  explicit FileScope(std::filesystem::path home);

  // The file picked in a save dialog stays allowed until the process ends.
  void allow_file(const std::filesystem::path& file);
  // Only absolute paths can be allowed.
  bool allows(const std::filesystem::path& path) const;

 private:
  std::filesystem::path home_;
  mutable std::mutex mutex_;
  std::set<std::filesystem::path::string_type> files_;  // compared as key_of makes them
};

// Writes UTF-8 text without a byte-order mark, creating or truncating; refuses (forbidden) a
// path outside the scope.
Result<void> write_text_file(const FileScope& scope, const std::filesystem::path& path,
                             std::string_view contents);

}  // namespace zefko::core
