// The shell's file routes: the native file choosers, which this build does
// not have, and saving into the user's Downloads folder, through the one
// writer of user-facing files there (also used by the exports).
//
// A saved file is only for the user (mode 0600): it holds the user's data. It
// is written whole under a hidden name beside its target and then renamed to
// the first free name, never over a file that is there (a name taken a
// moment before moves on to the next numbered variant), so that a save cut
// short never leaves a truncated file under a name a person sees.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/ascii.h"
#include "base/base64.h"
#include "fmt/format.h"
#include "runtime/api/api_backup.h"
#include "runtime/api/api_records.h"
#include "runtime/http/respond.h"

namespace orvane::runtime {
namespace {

using base::ErrorKind;

// The body limit of "/shell/save": 64 MiB of content in base64, plus room
// for the rest of the object.
constexpr size_t kMaxSaveBody = 89'482'581;

// The saved-file answer.
void WriteSaved(ResponseWriter& w, const std::string& path) {
  size_t slash = path.rfind('/');
  (void)WriteJSON(w, 200,
                  json::Object{{"path", path},
                               {"filename", path.substr(slash + 1)},
                               {"dir", path.substr(0, slash)}});
}

void WritePickError(ResponseWriter& w, const base::Error& err) {
  WriteError(w, 500, "choose file: " + err.message());
}

base::Result<std::string> (*pick_file)(const base::CancelToken&,
                                       std::string_view) = PlatformPickFile;

std::string BodyText(const json::Value& body, std::string_view key) {
  const json::Value* v = body.Find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

std::optional<json::Value> Body(ResponseWriter& w, Request& r,
                                size_t cap = kMaxJSONBody) {
  auto body = DecodeBody(r, cap);
  if (!body) {
    WriteError(w, 400, body.error().message());
    return std::nullopt;
  }
  if (!body->is_object()) {
    WriteError(w, 400, "invalid JSON body: expected an object");
    return std::nullopt;
  }
  return std::move(*body);
}

void HandleShellPickImport(ApiHost&, ResponseWriter& w, Request& r) {
  auto path = pick_file(r.cancel(), "Choose a file to import");
  if (!path) return WritePickError(w, path.error());
  WriteError(w, 500, "choose file: no file chosen");
}

void HandleShellPickAttachment(ApiHost& s, ResponseWriter& w, Request& r) {
  auto body = Body(w, r);
  if (!body) return;
  auto app = s.OpenAppByUUID(w, BodyText(*body, "app"));
  if (!app) return;
  auto path = pick_file(r.cancel(), "Choose a file to attach");
  if (!path) return WritePickError(w, path.error());
  WriteError(w, 500, "choose file: no file chosen");
}

void HandleShellPickVersion(ApiHost& s, ResponseWriter& w, Request& r) {
  auto body = Body(w, r);
  if (!body) return;
  auto app = s.OpenAppByUUID(w, BodyText(*body, "app"));
  if (!app) return;
  auto files = attachments::NewLocalStore(app->db, app->CurrentIdentity());
  if (auto m = files.Manifest(BodyText(*body, "att")); !m) {
    return WriteAttachmentError(w, m.error());
  }
  auto path = pick_file(r.cancel(), "Choose a new version of this file");
  if (!path) return WritePickError(w, path.error());
  WriteError(w, 500, "choose file: no file chosen");
}

void HandleShellSaveAttachment(ApiHost& s, ResponseWriter& w, Request& r) {
  auto body = Body(w, r);
  if (!body) return;
  auto app = s.OpenAppByUUID(w, BodyText(*body, "app"));
  if (!app) return;
  auto files = attachments::NewLocalStore(app->db, app->CurrentIdentity());
  auto opened = files.Open(BodyText(*body, "att"));
  if (!opened) return WriteAttachmentError(w, opened.error());
  auto saved = SaveToDownloads(opened->attachment.filename, *opened->content);
  if (!saved) {
    return WriteError(w, 500, "save attachment: " + saved.error().message());
  }
  WriteSaved(w, *saved);
}

class BytesSource : public attachments::ContentSource {
 public:
  explicit BytesSource(std::string_view bytes) : rest_(bytes) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    n = std::min(n, rest_.size());
    std::memcpy(buf, rest_.data(), n);
    rest_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view rest_;
};

void HandleShellSaveFile(ApiHost&, ResponseWriter& w, Request& r) {
  auto body = Body(w, r, kMaxSaveBody);
  if (!body) return;
  const std::string filename = BodyText(*body, "filename");
  if (base::TrimAsciiSpace(filename).empty()) {
    return WriteError(w, 400, "a file name is required");
  }
  auto bytes = base::Base64Decode(BodyText(*body, "contentBase64"));
  if (!bytes) {
    return WriteError(w, 400,
                      "content is not base64: " + bytes.error().message());
  }
  BytesSource source(*bytes);
  auto saved = SaveToDownloads(filename, source);
  if (!saved)
    return WriteError(w, 500, "save file: " + saved.error().message());
  WriteSaved(w, *saved);
}

}  // namespace

base::Result<std::string> PlatformPickFile(const base::CancelToken&,
                                           std::string_view) {
  return base::Fail(
      ErrorKind::kUnsupported,
      "choosing a file is not supported on this platform's build");
}

base::Result<std::string> DownloadsDir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return base::Fail(ErrorKind::kIo,
                      "locate home directory: $HOME is not defined");
  }
  std::string dir(home);
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir + "/Downloads";
}

namespace {

// The longest file name most file systems take, in bytes.
constexpr size_t kMaxNameBytes = 255;
// An extension longer than this is taken as part of the name when a name must
// be shortened.
constexpr size_t kMaxKeptExtension = 32;

// A saved file is written under a hidden name of this shape beside the
// target and renamed when complete, so that no name a person sees ever holds
// half a file.
constexpr std::string_view kPartPrefix = ".orvaneforms-";
constexpr std::string_view kPartSuffix = ".part";
// A part file older than this is taken for one an ended process left.
constexpr auto kStalePart = std::chrono::hours(1);

// The UTF-8 sequence length of the character starting with `lead`.
size_t SequenceLength(unsigned char lead) {
  return lead < 0x80           ? 1
         : (lead >> 5) == 0x6  ? 2
         : (lead >> 4) == 0xE  ? 3
         : (lead >> 3) == 0x1E ? 4
                               : 1;
}

// Characters that reorder how a name is shown (bidirectional embeddings,
// overrides and isolates, and the marks), which can make "gpj.exe" read as
// "exe.jpg": ALM, LRM, RLM, LRE to RLO, LRI to PDI.
bool ReordersText(std::string_view s, size_t at, size_t len) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[at + i]); };
  if (len == 2) return b(0) == 0xD8 && b(1) == 0x9C;
  if (len != 3 || b(0) != 0xE2) return false;
  if (b(1) == 0x80) {
    return b(2) == 0x8E || b(2) == 0x8F || (b(2) >= 0xAA && b(2) <= 0xAE);
  }
  return b(1) == 0x81 && b(2) >= 0xA6 && b(2) <= 0xA9;
}

std::string WithoutReordering(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t at = 0; at < s.size();) {
    size_t len = std::min(SequenceLength(static_cast<unsigned char>(s[at])),
                          s.size() - at);
    if (!ReordersText(s, at, len)) out.append(s.substr(at, len));
    at += len;
  }
  return out;
}

// The longest prefix of `s` of at most `bytes` bytes that ends on a character
// boundary.
std::string_view CutAt(std::string_view s, size_t bytes) {
  if (s.size() <= bytes) return s;
  size_t end = 0;
  while (end < s.size()) {
    size_t len = SequenceLength(static_cast<unsigned char>(s[end]));
    if (end + len > bytes) break;
    end += len;
  }
  return s.substr(0, end);
}

// Candidate `n` (1 the plain name) of a file named `stem` + `ext`, its stem
// shortened so that the whole stays within the file system's limit.
std::string Candidate(std::string_view stem, std::string_view ext, int n) {
  const std::string number = n == 1 ? "" : fmt::format(" ({})", n);
  const size_t room = kMaxNameBytes - ext.size() - number.size();
  std::string_view kept = CutAt(stem, room);
  if (kept.size() < stem.size()) {
    while (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
  }
  return std::string(kept) + number + std::string(ext);
}

// Renames `from` onto `to` unless something is there already: false when the
// name is taken.
base::Result<bool> PlaceUnlessTaken(const std::string& from,
                                    const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    return base::Fail(ErrorKind::kIo,
                      "rename into " + to + ": " + std::strerror(errno));
  }
  // File systems without the no-replace rename: a link is made only where
  // nothing is, and failing that the look-up must do.
  if (::link(from.c_str(), to.c_str()) == 0) {
    (void)::unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0 || errno != ENOENT) return false;
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return base::Fail(ErrorKind::kIo,
                      "rename into " + to + ": " + std::strerror(errno));
  }
  return true;
}

// Copies the stream into the open file `fd`, synced.
base::Status CopyInto(int fd, attachments::ContentSource& content) {
  std::string buf(1 << 20, '\0');
  for (;;) {
    ORVANE_ASSIGN_OR_RETURN(size_t got, content.Read(buf.data(), buf.size()));
    if (got == 0) break;
    for (size_t done = 0; done < got;) {
      ssize_t wrote = ::write(fd, buf.data() + done, got - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) return base::Fail(ErrorKind::kIo, std::strerror(errno));
      done += static_cast<size_t>(wrote);
    }
  }
  if (::fsync(fd) != 0) return base::Fail(ErrorKind::kIo, std::strerror(errno));
  return base::Ok();
}

}  // namespace

std::string SafeBaseName(std::string_view name) {
  std::string s = WithoutReordering(name);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  std::string last;
  if (s.empty()) {
    last = ".";
  } else {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    size_t slash = s.rfind('/');
    last = (s == "/" || slash == std::string::npos) ? s : s.substr(slash + 1);
  }
  std::string_view t = base::TrimAsciiSpace(last);
  if (t.empty() || t == "." || t == ".." || t == "/" || t.starts_with("..")) {
    return "attachment";
  }
  return std::string(t);
}

base::Result<std::string> SaveToDownloads(std::string_view name,
                                          attachments::ContentSource& content) {
  ORVANE_ASSIGN_OR_RETURN(std::string dir, DownloadsDir());
  // Downloads is the user's own folder, not one of the program's.
  for (size_t at = 1; at <= dir.size(); ++at) {
    if (at == dir.size() || dir[at] == '/') {
      std::string part = dir.substr(0, at);
      if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
        return base::Fail(
            ErrorKind::kIo,
            "create downloads dir: " + std::string(std::strerror(errno)));
      }
    }
  }
  const std::string base = SafeBaseName(name);
  size_t dot = base.rfind('.');
  std::string_view stem = base, ext;
  if (dot != std::string::npos && (base.size() <= kMaxNameBytes ||
                                   base.size() - dot <= kMaxKeptExtension)) {
    stem = std::string_view(base).substr(0, dot);
    ext = std::string_view(base).substr(dot);
  }

  // The whole file first, under a hidden name; only a complete file gets the
  // name a person sees.
  std::string part = dir + "/" + std::string(kPartPrefix) + "XXXXXX" +
                     std::string(kPartSuffix);
  int fd =
      ::mkostemps(part.data(), static_cast<int>(kPartSuffix.size()), O_CLOEXEC);
  if (fd < 0) {
    return base::Fail(ErrorKind::kIo,
                      "create " + part + ": " + std::strerror(errno));
  }
  (void)::fchmod(fd, 0600);
  base::Status copied = CopyInto(fd, content);
  if (::close(fd) != 0 && copied) {
    copied = base::Fail(ErrorKind::kIo, std::strerror(errno));
  }
  if (!copied) {
    (void)::unlink(part.c_str());
    return base::Fail(std::move(copied).error().Wrap("write " + dir + "/" +
                                                     Candidate(stem, ext, 1)));
  }
  for (int n = 1; n <= 999; ++n) {
    const std::string candidate = dir + "/" + Candidate(stem, ext, n);
    auto placed = PlaceUnlessTaken(part, candidate);
    if (!placed) {
      (void)::unlink(part.c_str());
      return base::Fail(std::move(placed).error());
    }
    if (*placed) return candidate;
  }
  (void)::unlink(part.c_str());
  return base::Fail(ErrorKind::kValidation,
                    "too many files with that name in Downloads");
}

void SweepPartFiles(const std::string& folder) {
  std::error_code ec;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with(kPartPrefix) || !name.ends_with(kPartSuffix) ||
        name.size() != kPartPrefix.size() + 6 + kPartSuffix.size()) {
      continue;
    }
    std::error_code time_ec;
    auto written = e.last_write_time(time_ec);
    if (time_ec || now - written < kStalePart) continue;
    if (e.is_regular_file(time_ec)) (void)::unlink(e.path().c_str());
  }
}

void RegisterShellFileHandlers(HandlerTable& handlers) {
  handlers[HandlerId::kShellPickImport] = HandleShellPickImport;
  handlers[HandlerId::kShellPickAttachment] = HandleShellPickAttachment;
  handlers[HandlerId::kShellPickVersion] = HandleShellPickVersion;
  handlers[HandlerId::kShellSaveAttachment] = HandleShellSaveAttachment;
  handlers[HandlerId::kShellSaveFile] = HandleShellSaveFile;
}

}  // namespace orvane::runtime
