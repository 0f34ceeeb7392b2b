#pragma once
// The file-access scope of the page: every path below the user's home folder, plus each file
// that a save dialog returned during this run; and, for one read each, the files an open dialog
// returned. Paths are normalised (symlinks resolved) before the check, so "..", links and
// relative tricks cannot leave the scope.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "error.hpp"

namespace zefko::core {

// Far beyond any real path, yet small enough that resolving one stays cheap: each part is a
// look-up of the path so far, so the work grows with length times depth.
inline constexpr std::size_t MAX_PATH_BYTES = 4096;
inline constexpr std::size_t MAX_PATH_PARTS = 256;

// bad-args when the path is longer or deeper than those bounds; `what` names it in the message.
Result<void> check_path_bounds(const std::filesystem::path& path, std::string_view what);

// The path the system would really reach, every symbolic link on the way followed (a dangling
// one too); nullopt for a relative path, a link loop, or a path beyond the bounds.
std::optional<std::filesystem::path> physical_path(const std::filesystem::path& path);

// Component-wise, so that /home/ab is not taken to be inside /home/a.
bool is_within(const std::filesystem::path& folder, const std::filesystem::path& path);

class FileScope {
 public:
  explicit FileScope(std::filesystem::path home);

  // The file picked in a save dialog stays allowed until the process ends.
  void allow_file(const std::filesystem::path& file);
  // Only absolute paths can be allowed.
  bool allows(const std::filesystem::path& path) const;

  // The file picked in an open dialog may be read once, by the import that follows the choice.
  void allow_import(const std::filesystem::path& file);
  // Whether the file was picked so, forgetting it: a second import wants a second choice.
  bool take_import(const std::filesystem::path& file);

 private:
  std::filesystem::path home_;
  mutable std::mutex mutex_;
  std::set<std::filesystem::path::string_type> files_;    // compared as key_of makes them
  std::set<std::filesystem::path::string_type> imports_;  // likewise
};

// Writes UTF-8 text without a byte-order mark, creating or truncating; refuses (forbidden) a
// path outside the scope.
Result<void> write_text_file(const FileScope& scope, const std::filesystem::path& path,
                             std::string_view contents);

}  // namespace zefko::core
