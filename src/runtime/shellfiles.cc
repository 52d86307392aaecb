// The shell's file routes: the native file choosers, which this build does
// not have, and saving into the user's Downloads folder, through the one
// writer of user-facing files there (also used by the exports).
//
// A saved file is created exclusively and only for the user (mode 0600): it
// holds the user's data, and a name that is taken a moment before creation
// moves on to the next numbered variant instead of writing over it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/ascii.h"
#include "base/base64.h"
#include "fmt/format.h"
#include "runtime/api_backup.h"
#include "runtime/api_records.h"
#include "runtime/respond.h"

namespace orvane::runtime {
namespace {

using base::ErrorKind;

// The body limit of "/shell/save": 64 MiB of content in base64, plus room
// for the rest of the object.
constexpr size_t kMaxSaveBody = 89'482'581;

// The saved-file answer.
void WriteSaved(ResponseWriter& w, const std::string& path) {
  // The path comes from SaveToDownloads, which builds it as folder, slash, name, so a slash is
  // found. "/home/u/Downloads/a.pdf" answers with filename "a.pdf" and dir "/home/u/Downloads".
  size_t slash = path.rfind('/');
  (void)WriteJSON(w, 200,
                  json::Object{{"path", path},
                               {"filename", path.substr(slash + 1)},
                               {"dir", path.substr(0, slash)}});
}

void WritePickError(ResponseWriter& w, const base::Error& err) {
  WriteError(w, 500, "choose file: " + err.message());
}

// The pick handlers call through this pointer, not PlatformPickFile directly, so the chooser can
// be swapped without touching them.
base::Result<std::string> (*pick_file)(const base::CancelToken&,
                                       std::string_view) = PlatformPickFile;

// A missing key and a value of another type both come back as an empty string, so a caller that
// needs the field has to check for empty itself.
std::string BodyText(const json::Value& body, std::string_view key) {
  const json::Value* v = body.Find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// On nullopt the 400 answer has already been written, so a handler must simply return and not
// write another.
std::optional<json::Value> Body(ResponseWriter& w, Request& r,
                                size_t cap = kMaxJSONBody) {
  auto body = DecodeBody(r, cap);
  if (!body) {
    WriteError(w, 400, body.error().message());
    return std::nullopt;
  }
  // Valid JSON such as [1] is refused here too, because the handlers look their fields up by key.
  if (!body->is_object()) {
    WriteError(w, 400, "invalid JSON body: expected an object");
    return std::nullopt;
  }
  return std::move(*body);
}

void HandleShellPickImport(Server&, ResponseWriter& w, Request& r) {
  auto path = pick_file(r.cancel(), "Choose a file to import");
  if (!path) return WritePickError(w, path.error());
  WriteError(w, 500, "choose file: no file chosen");
}

void HandleShellPickAttachment(Server& s, ResponseWriter& w, Request& r) {
  auto body = Body(w, r);
  if (!body) return;
  auto app = s.OpenAppByUUID(w, BodyText(*body, "app"));
  if (!app) return;
  auto path = pick_file(r.cancel(), "Choose a file to attach");
  if (!path) return WritePickError(w, path.error());
  WriteError(w, 500, "choose file: no file chosen");
}

// The attachment's manifest is looked up before the chooser is called, so an attachment that can't
// be found is answered without asking the user for a file.
void HandleShellPickVersion(Server& s, ResponseWriter& w, Request& r) {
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

// The content goes from the attachment store to the new file through its source, one buffer at a
// time. The file name is the one stored with the attachment, not one from the request.
void HandleShellSaveAttachment(Server& s, ResponseWriter& w, Request& r) {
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

// Serves bytes already in memory in the pieces SaveToDownloads asks for. It holds only a view, so
// the bytes must outlive it. Once they are used up, Read returns 0, which the copy loop takes as
// the end.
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

void HandleShellSaveFile(Server&, ResponseWriter& w, Request& r) {
  auto body = Body(w, r, kMaxSaveBody);
  if (!body) return;
  const std::string filename = BodyText(*body, "filename");
  // Trimming serves only this check; the name is passed on as sent, and SafeBaseName trims it
  // again.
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

// Reduces a name to its last path component, counting backslashes as separators: "C:\docs\a.pdf"
// becomes "a.pdf". Whatever leaves no usable name, or starts with two dots, becomes "attachment".
std::string SafeBaseName(std::string_view name) {
  std::string s(name);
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
  // Tested after trimming, so that "x/ .. " is caught as well as "x/..".
  if (t.empty() || t == "." || t == ".." || t == "/" || t.starts_with("..")) {
    return "attachment";
  }
  return std::string(t);
}

// Returns the full path of the file it made. The content can be read only once, so every move to
// another name happens before the first Read.
base::Result<std::string> SaveToDownloads(std::string_view name,
                                          attachments::ContentSource& content) {
  ORVANE_ASSIGN_OR_RETURN(std::string dir, DownloadsDir());
  // Downloads is the user's own folder, not one of the program's.
  for (size_t at = 1; at <= dir.size(); ++at) {
    // Creates each missing level from the top: for "/home/u/Downloads" it tries "/home",
    // "/home/u", then the whole path. A level that exists gives EEXIST and is accepted.
    if (at == dir.size() || dir[at] == '/') {
      std::string part = dir.substr(0, at);
      if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
        return base::Fail(
            ErrorKind::kIo,
            "create downloads dir: " + std::string(std::strerror(errno)));
      }
    }
  }
  const std::string first = dir + "/" + SafeBaseName(name);
  size_t slash = first.rfind('/');
  size_t dot = first.rfind('.');
  std::string stem = first, ext;
  // The dot must come after the last slash, or a dot in a folder name would split the path.
  // "report.tar.gz" splits into "report.tar" and ".gz", so its second variant is "report.tar
  // (2).gz".
  if (dot != std::string::npos && dot > slash) {
    stem = first.substr(0, dot);
    ext = first.substr(dot);
  }
  for (int n = 1; n <= 999; ++n) {
    const std::string candidate =
        n == 1 ? first : fmt::format("{} ({}){}", stem, n, ext);
    struct stat st;
    // lstat does not follow links, so even a link whose target is gone counts as a taken name.
    if (::lstat(candidate.c_str(), &st) == 0 || errno != ENOENT) continue;
    int fd = ::open(candidate.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // taken since the look-up
      return base::Fail(ErrorKind::kIo,
                        "create " + candidate + ": " + std::strerror(errno));
    }
    base::Status st_copy = base::Ok();
    std::string buf(1 << 20, '\0');
    while (st_copy) {
      auto got = content.Read(buf.data(), buf.size());
      if (!got) {
        // Leaves the loop but not the function, so the descriptor is still closed and the partial
        // file removed below.
        st_copy = base::Fail(std::move(got).error());
        break;
      }
      if (*got == 0) break;
      for (size_t done = 0; done < *got;) {
        ssize_t wrote = ::write(fd, buf.data() + done, *got - done);
        // Interrupted before anything was written: the same bytes are tried again.
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) {
          st_copy = base::Fail(ErrorKind::kIo, std::strerror(errno));
          break;
        }
        // A write may take fewer bytes than asked; the next pass continues from there.
        done += static_cast<size_t>(wrote);
      }
    }
    // Some write errors show up only at close, so a failure here fails the save too. An earlier
    // error is kept, being the first cause.
    if (::close(fd) != 0 && st_copy) {
      st_copy = base::Fail(ErrorKind::kIo, std::strerror(errno));
    }
    if (!st_copy) {
      (void)::unlink(candidate.c_str());
      return base::Fail(std::move(st_copy).error().Wrap("write " + candidate));
    }
    return candidate;
  }
  // Reached only when the plain name and the variants (2) to (999) were all passed over.
  return base::Fail(ErrorKind::kValidation,
                    "too many files with that name in Downloads");
}

void RegisterShellFileHandlers(
    std::map<std::string, ServerHandler, std::less<>>& handlers) {
  handlers["handleShellPickImport"] = HandleShellPickImport;
  handlers["handleShellPickAttachment"] = HandleShellPickAttachment;
  handlers["handleShellPickVersion"] = HandleShellPickVersion;
  handlers["handleShellSaveAttachment"] = HandleShellSaveAttachment;
  handlers["handleShellSaveFile"] = HandleShellSaveFile;
}

}  // namespace orvane::runtime
