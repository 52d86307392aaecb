/*
 * Turns paths into a stored form and back by working on their text, and creates folders. CleanPath
 * is the base: it splits a path into segments, folds them and joins them again, and the other path
 * functions build on it. StorePath and ResolvePath are a pair, the first making a path inside the
 * directory relative and the second joining it back on. The text functions do not consult the file
 * system, so symbolic links are not followed there; MakeDirs and FileExists do.
 */
#include "profile/paths.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace orvane::profile::internal {
namespace {

bool IsAbs(std::string_view p) { return !p.empty() && p.front() == '/'; }

// Empty segments are skipped, so leading, trailing and repeated slashes vanish: "/a//b/" gives "a"
// and "b". The views point into the argument, which must outlive the result.
std::vector<std::string_view> Segments(std::string_view p) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    if (end > start) out.push_back(p.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string Join(const std::vector<std::string_view>& segs, bool rooted) {
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < segs.size(); ++i) {
    if (i > 0) out += '/';
    out += segs[i];
  }
  return out;
}

// `path` relative to `base`, both cleaned lexically; nullopt when one is
// absolute and the other not, or when `base` climbs above where the two meet.
std::optional<std::string> Rel(std::string_view base, std::string_view path) {
  std::string b = CleanPath(base);
  std::string t = CleanPath(path);
  if (t == b) return ".";
  // Otherwise "." would count as a folder to climb out of, and "a/b" relative to "." would become
  // "../a/b".
  if (b == ".") b.clear();
  if (IsAbs(b) != IsAbs(t)) return std::nullopt;
  std::vector<std::string_view> bs = Segments(b);
  std::vector<std::string_view> ts = Segments(t);
  size_t common = 0;
  while (common < bs.size() && common < ts.size() && bs[common] == ts[common])
    ++common;
  std::vector<std::string_view> out;
  for (size_t i = common; i < bs.size(); ++i) {
    // The name of the folder to go back down into is unknown: from "../x" there is no way to spell
    // the path to "a".
    if (bs[i] == "..") return std::nullopt;
    out.push_back("..");
  }
  for (size_t i = common; i < ts.size(); ++i) out.push_back(ts[i]);
  return out.empty() ? "." : Join(out, false);
}

}  // namespace

std::string CleanPath(std::string_view path) {
  bool rooted = IsAbs(path);
  std::vector<std::string_view> out;
  for (std::string_view seg : Segments(path)) {
    if (seg == ".") continue;
    if (seg == "..") {
      // A ".." cancels the segment before it. With nothing to cancel it is dropped at the root, so
      // "/../a" is "/a", but kept in a relative path, so "../../a" stays as it is.
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(seg);
      }
      continue;
    }
    out.push_back(seg);
  }
  std::string cleaned = Join(out, rooted);
  return cleaned.empty() ? "." : cleaned;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty() && name.empty()) return "";
  if (dir.empty()) return CleanPath(name);
  if (name.empty()) return CleanPath(dir);
  std::string joined(dir);
  joined += '/';
  joined += name;
  return CleanPath(joined);
}

std::string StorePath(std::string_view dir, std::string_view path) {
  if (dir.empty() || path.empty()) return std::string(path);
  std::optional<std::string> rel = Rel(dir, path);
  // The slash in the test matters: a file inside dir named "..a" is not outside it.
  if (!rel || *rel == ".." || rel->starts_with("../")) return std::string(path);
  return *rel;
}

std::string ResolvePath(std::string_view dir, std::string_view path) {
  if (path.empty() || IsAbs(path) || dir.empty()) return std::string(path);
  return JoinPath(dir, path);
}

std::string CanonicalAppPath(std::string_view dir, std::string_view app_uuid) {
  return JoinPath(JoinPath(dir, "apps"), std::string(app_uuid) + ".db");
}

base::Status MakeDirs(const std::string& dir) {
  std::string cleaned = CleanPath(dir);
  std::string prefix = IsAbs(cleaned) ? "/" : "";
  for (std::string_view seg : Segments(cleaned)) {
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    prefix += seg;
    // Creating first and checking afterwards means a folder made by another process in between is
    // no error.
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    // Saved at once, as the stat call below may overwrite errno.
    int err = errno;
    struct stat st;
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode)) {
      continue;
    }
    // Something other than a folder is in the way, and "File exists" would be a misleading message
    // for that.
    if (err == EEXIST) err = ENOTDIR;
    return base::Fail(base::ErrorKind::kIo,
                      fmt::format("mkdir {}: {}", prefix, std::strerror(err)));
  }
  return base::Ok();
}

// True for folders as well, and false whenever stat fails, for instance when a parent folder may
// not be searched.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace orvane::profile::internal
