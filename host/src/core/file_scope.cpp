#include "file_scope.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "paths.hpp"

namespace zefko::core {

namespace {

namespace fs = std::filesystem;

// Linux gives up after 40 links on one lookup as well.
constexpr int MAX_LINKS = 40;

std::size_t part_count(const fs::path& path) {
  return static_cast<std::size_t>(std::distance(path.begin(), path.end()));
}

}  // namespace

Result<void> check_path_bounds(const fs::path& path, std::string_view what) {
  if (path.native().size() > MAX_PATH_BYTES) {
    return fail(code::bad_args, std::string(what) + " is longer than " + std::to_string(MAX_PATH_BYTES) +
                                    " characters");
  }
  if (part_count(path) > MAX_PATH_PARTS) {
    return fail(code::bad_args,
                std::string(what) + " has more than " + std::to_string(MAX_PATH_PARTS) + " parts");
  }
  return {};
}

// Every symbolic link on the way is followed, a dangling one too (creating a file through it
// would create its target), and ".." applies to what a link led to. std::filesystem's
// weakly_canonical stops resolving at the first missing part, which would let
// "home/missing/../link-out/x" or a dangling link in home pass as inside.
std::optional<fs::path> physical_path(const fs::path& path) {
  if (!path.is_absolute() || !check_path_bounds(path, "the path")) return std::nullopt;
  std::vector<fs::path> pending;  // the parts still to walk, the next one last
  const auto push_parts = [&pending](const fs::path& p) {
    const fs::path relative = p.relative_path();
    std::vector<fs::path> parts(relative.begin(), relative.end());
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
  };
  push_parts(path);
  fs::path result = path.root_path();
  int links = 0;
  while (!pending.empty()) {
    const fs::path part = std::move(pending.back());
    pending.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      result = result.parent_path();
      continue;
    }
    fs::path next = result / part;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(next, ec)) && !ec) {
      if (++links > MAX_LINKS) return std::nullopt;
      const fs::path target = fs::read_symlink(next, ec);
      if (ec) return std::nullopt;
      push_parts(target);
      // Links may lengthen the walk only so far: 40 of them, each within the bounds.
      if (pending.size() > MAX_PATH_PARTS * 2) return std::nullopt;
      if (target.is_absolute()) result = target.root_path();
      continue;
    }
    result = std::move(next);
  }
  return result;
}

namespace {

// Where paths are wide (Windows), they name the same file whatever the letter case and whichever
// separator they use: the key folds both. A letter the C library cannot fold keeps its case,
// which can only refuse a path, never let one in.
template <class Char = fs::path::value_type>
std::basic_string<Char> key_of(const fs::path& path) {
  if constexpr (std::is_same_v<Char, wchar_t>) {
    std::wstring key = path.generic_wstring();
    for (wchar_t& c : key) c = static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(c)));
    return key;
  } else {
    return path.native();
  }
}

}  // namespace

// Parts compared by their keys.
bool is_within(const fs::path& folder, const fs::path& path) {
  const auto [folder_end, path_at] = std::ranges::mismatch(
      folder, path, [](const fs::path& a, const fs::path& b) { return key_of(a) == key_of(b); });
  return folder_end == folder.end();
}

FileScope::FileScope(fs::path home) {
  // An empty or relative home would make every path "inside"; then only picked files count.
  if (auto resolved = physical_path(home)) home_ = std::move(*resolved);
}

void FileScope::allow_file(const fs::path& file) {
  auto resolved = physical_path(file);
  if (!resolved) return;
  std::scoped_lock lock(mutex_);
  files_.insert(key_of(*resolved));
}

bool FileScope::allows(const fs::path& path) const {
  const auto resolved = physical_path(path);
  if (!resolved) return false;
  if (!home_.empty() && is_within(home_, *resolved)) return true;
  std::scoped_lock lock(mutex_);
  return files_.contains(key_of(*resolved));
}

void FileScope::allow_import(const fs::path& file) {
  auto resolved = physical_path(file);
  if (!resolved) return;
  std::scoped_lock lock(mutex_);
  imports_.insert(key_of(*resolved));
}

bool FileScope::take_import(const fs::path& file) {
  const auto resolved = physical_path(file);
  if (!resolved) return false;
  std::scoped_lock lock(mutex_);
  return imports_.erase(key_of(*resolved)) > 0;
}

Result<void> write_text_file(const FileScope& scope, const fs::path& path, std::string_view contents) {
  constexpr std::string_view op = "fs.writeTextFile";
  if (auto bounded = check_path_bounds(path, std::string(op) + ": the path"); !bounded) return bounded;
  if (!path.is_absolute()) {
    return fail(code::forbidden, std::string(op) + ": the path must be absolute: " + path_to_utf8(path));
  }
  // Written where the check looked, so a link cannot send the text elsewhere.
  const auto target = physical_path(path);
  if (!target || !scope.allows(*target)) {
    return fail(code::forbidden, std::string(op) + ": path outside the allowed scope: " + path_to_utf8(path));
  }
  const auto os_error = [&]() {
    return fail(std::string(op) + ": cannot write " + path_to_utf8(path) + ": " + std::strerror(errno));
  };
  errno = 0;
  // The file streams take the system's own path type, so any name the system allows opens.
  std::ofstream file(*target, std::ios::binary | std::ios::trunc);
  if (!file.is_open()) return os_error();
  file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  // A full disk may only show when the buffer is flushed or the file closed.
  file.flush();
  if (!file) return os_error();
  file.close();
  if (file.fail()) return os_error();
  return {};
}

}  // namespace zefko::core
