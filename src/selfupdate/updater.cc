/*
 * Runs the self-update from feed to hand-over. A background loop, a one-off request or a direct
 * call leads to RunCheck, which reads the feed, compares versions and, for a newer release, goes
 * on to DownloadAndStage. RequestInstall then marks the staged release as pending and asks the
 * program to quit, and ApplyPending hands it to the swap. `mu_` guards the changing state that
 * Status shows and `checking_`, which admits one check at a time; `threads_mu_` guards the
 * starting and joining of threads. What an install achieved is learned at the next start from a
 * note in the staging folder.
 */
#include "selfupdate/updater.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/log.h"
#include "base/sha256.h"
#include "net/http_client.h"
#include "selfupdate/feed.h"
#include "selfupdate/package.h"
#include "selfupdate/replace.h"
#include "selfupdate/version.h"

namespace orvane::selfupdate {
namespace {

constexpr std::chrono::milliseconds kDefaultInterval{6LL * 3600 * 1000};

// In the staging folder: the version an install was handed over for, written
// just before the program ends, and read at the next start.
constexpr std::string_view kInstallAttempt = "install-attempt";
// The release whose install failed; never offered again.
constexpr std::string_view kFailedRelease = "failed-release";

// A small file's text; "" when missing or unreadable.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes a small file whole or not at all: a temporary file, synced, renamed
// into place.
base::Status WriteText(const std::string& path, std::string_view text) {
  // Next to the target, so the rename stays within one folder and replaces the old file in one
  // step.
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return base::Fail(base::ErrorKind::kIo,
                      "write " + path + ": " + std::strerror(errno));
  }
  bool ok = ::write(fd, text.data(), text.size()) ==
                static_cast<ssize_t>(text.size()) &&
            ::fsync(fd) == 0;
  // close comes first in the expression so that it runs even after a failed write.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return base::Fail(base::ErrorKind::kIo,
                      "write " + path + ": " + std::strerror(err));
  }
  return base::Ok();
}

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

base::Error Wrapped(std::string_view context, const base::Error& err) {
  return base::Error(err.kind(), std::string(context) + ": " + err.message());
}

std::unique_ptr<net::HttpClient> Client(std::chrono::milliseconds timeout,
                                        std::chrono::milliseconds stall) {
  net::HttpClient::Options o;
  o.timeout = timeout;
  o.stall_timeout = stall;
  o.follow_redirects = true;
  return std::make_unique<net::HttpClient>(o);
}

}  // namespace

// `state`, `supported` and `currentVersion` are put in each time; the other fields are left out
// when empty, zero or false, so a reader must take a missing `progress` as 0.
json::Object Status::ToJSON() const {
  json::Object o{{"state", json::Value(state)},
                 {"supported", json::Value(supported)},
                 {"currentVersion", json::Value(current_version)}};
  if (!latest_version.empty())
    o.Set("latestVersion", json::Value(latest_version));
  if (!notes.empty()) o.Set("notes", json::Value(notes));
  if (progress != 0) {
    if (auto v = json::Value::FromDouble(progress)) o.Set("progress", *v);
  }
  if (!error.empty()) o.Set("error", json::Value(error));
  if (checked_at != 0) o.Set("checkedAt", json::Value(checked_at));
  if (from_source) o.Set("fromSource", json::Value(true));
  if (!failed_version.empty()) {
    o.Set("failedVersion", json::Value(failed_version));
  }
  return o;
}

std::shared_ptr<Updater> Updater::New(UpdaterOptions options) {
  return std::shared_ptr<Updater>(new Updater(std::move(options)));
}

// Settles whether updates can work here. They need a file to replace, a staging folder and a key
// of the right length; if one is lacking, the state is kUnsupported and checks are refused.
// `supported_` does not change afterwards, which is why other methods can read it without `mu_`.
Updater::Updater(UpdaterOptions options)
    : options_(std::move(options)),
      feed_url_(ResolveFeedURL(options_.feed_url)),
      interval_(options_.interval.count() > 0 ? options_.interval
                                              : kDefaultInterval) {
  key_ = options_.key ? *options_.key : BuiltInKey();
  if (key_.size() != kKeySize) key_.clear();
  if (options_.bundle) {
    bundle_ = *options_.bundle;
  } else {
    bundle_ = BundlePath(CurrentBundleSource()).value_or("");
  }
  supported_ = !bundle_.empty() && !options_.stage_dir.empty() &&
               key_.size() == kKeySize;
  state_ = supported_ ? kIdle : kUnsupported;
  // The feed client is given a limit on the whole request. A package may take long on a slow line,
  // so its client is given a limit on stalls instead.
  feed_client_ = Client(options_.feed_timeout, {});
  package_client_ = Client({}, options_.stall_timeout);
  if (!options_.stage_dir.empty()) NoteLastInstall();
}

// Reads the note ApplyPending left. Say it names 2.1: if 2.1 is now running, the install took and
// the note is just removed; if 2.0 is running, 2.1 is reported as failed and written to the
// failed-release file. The note goes in both cases, so the failure is reported for one run, while
// the refusal is read back from its file at later starts too.
void Updater::NoteLastInstall() {
  const std::string attempt_path =
      options_.stage_dir + "/" + std::string(kInstallAttempt);
  const std::string failed_path =
      options_.stage_dir + "/" + std::string(kFailedRelease);
  const std::string attempted = ReadText(attempt_path);
  if (!attempted.empty() &&
      CompareVersions(attempted, options_.current_version) != 0) {
    failed_version_ = attempted;
    base::Logf("selfupdate",
               "the install of {} did not take; {} was kept (see {}/apply.log)",
               attempted, options_.current_version, options_.stage_dir);
    if (auto st = WriteText(failed_path, attempted); !st) {
      base::LogStepFailed("selfupdate", "note the failed release", st.error());
    }
  }
  ::unlink(attempt_path.c_str());
  refused_version_ = ReadText(failed_path);
}

// The threads use `this`, and destroying a joinable std::thread ends the program, so both are
// joined first.
Updater::~Updater() { Stop(); }

void Updater::SetQuitFunc(std::function<void()> quit) {
  std::lock_guard lock(mu_);
  quit_ = std::move(quit);
}

selfupdate::Status Updater::Status() const {
  std::lock_guard lock(mu_);
  selfupdate::Status s;
  s.state = state_;
  s.supported = supported_;
  s.current_version = options_.current_version;
  s.latest_version = latest_;
  s.notes = notes_;
  s.progress = progress_;
  s.error = last_err_;
  s.checked_at = checked_at_;
  s.from_source = from_source();
  s.failed_version = failed_version_;
  return s;
}

void Updater::Start(base::CancelToken life) {
  if (!supported_) return;
  std::lock_guard threads(threads_mu_);
  if (background_.joinable() || life_.Cancelled()) return;
  // Ends with the caller's token, or with Stop.
  loop_ = base::CancelSource(life);
  background_ = std::thread([this, token = loop_->token()] {
    auto wait = options_.first_check;
    // WaitFor returns true once cancelled, which ends the loop. The first wait is `first_check`,
    // later ones are `interval_`, counted from the end of a check.
    while (!token.WaitFor(wait)) {
      // Each check has its own time limit below the loop's token, so either one ends it, and a
      // check that runs out of time leaves the loop going.
      base::CancelSource check =
          base::CancelSource::WithTimeout(token, options_.check_limit);
      if (auto st = CheckAndStage(check.token()); !st) {
        base::Logf("selfupdate", "background check: {}", st.error().message());
      }
      wait = interval_;
    }
  });
}

void Updater::CheckNowAsync() {
  if (!supported_) return;
  std::lock_guard threads(threads_mu_);
  // `life_` is tested first, so a stopped updater does not leave `checking_` set with no thread to
  // clear it. The flag is taken before the thread starts, so a second request meets it at once.
  if (life_.Cancelled() || !TryBeginCheck()) return;
  // The previous one has passed EndCheck, so this join is short.
  if (async_.joinable()) async_.join();
  async_ = std::thread([this] {
    base::CancelSource check =
        base::CancelSource::WithTimeout(life_.token(), options_.check_limit);
    // Not CheckAndStage, which would find `checking_` already set and refuse.
    base::Status st = RunCheck(check.token());
    // Ended before the log line, which may wait on a busy machine: a page
    // that shows the failure and asks again must not find it still running.
    EndCheck();
    if (!st) base::Logf("selfupdate", "check: {}", st.error().message());
  });
}

// May be called more than once, but not on either of the two threads, which would then join
// itself.
void Updater::Stop() {
  // Cancelled before the lock is taken, so a requested check can wind down. Start and
  // CheckNowAsync test `life_` under `threads_mu_`, so they start nothing new once Stop holds it.
  life_.Cancel();
  std::lock_guard threads(threads_mu_);
  // The loop hangs on the caller's token, not on `life_`, so it needs a cancel of its own.
  if (loop_) loop_->Cancel();
  if (background_.joinable()) background_.join();
  if (async_.joinable()) async_.join();
}

// Each success must be paired with EndCheck, or later checks are refused for good.
bool Updater::TryBeginCheck() {
  std::lock_guard lock(mu_);
  if (checking_) return false;
  checking_ = true;
  return true;
}

void Updater::EndCheck() {
  std::lock_guard lock(mu_);
  checking_ = false;
}

base::Status Updater::CheckAndStage(const base::CancelToken& cancel) {
  if (!supported_) {
    return base::Fail(base::ErrorKind::kUnsupported,
                      "selfupdate: not supported by this build");
  }
  if (!TryBeginCheck()) {
    return base::Fail(base::ErrorKind::kUnavailable,
                      "selfupdate: a check is already running");
  }
  auto st = RunCheck(cancel);
  EndCheck();
  return st;
}

void Updater::SetState(State state, double progress) {
  std::lock_guard lock(mu_);
  state_ = state;
  progress_ = progress;
  if (state != kError) last_err_.clear();
}

// `shown` becomes the error text in Status, while `err` goes back to the caller with its kind
// kept.
base::Status Updater::Fail(base::Error err, std::string shown) {
  std::lock_guard lock(mu_);
  state_ = kError;
  last_err_ = std::move(shown);
  return std::unexpected(std::move(err));
}

// Reads the feed and decides in this order: a refused release, one not newer than the running
// build, one this build is too old for, one already staged, and last a download. The caller must
// hold `checking_`. `mu_` is taken for short stretches and not held over the network, so Status
// keeps answering.
base::Status Updater::RunCheck(const base::CancelToken& cancel) {
  bool already_ready = false;
  {
    std::lock_guard lock(mu_);
    if (pending_) {
      return base::Fail(base::ErrorKind::kUnavailable,
                        "selfupdate: an install is waiting");
    }
    // With a release ready, the state stays kReady while the feed is read: RequestInstall still
    // works, and a feed failure does not take the offer away.
    already_ready = !staged_app_.empty() && state_ == kReady;
    if (!already_ready) {
      state_ = kChecking;
      progress_ = 0;
      last_err_.clear();
    }
  }
  auto manifest = FetchManifest(cancel);
  {
    std::lock_guard lock(mu_);
    checked_at_ = NowMillis();
  }
  if (!manifest) {
    if (already_ready) return std::unexpected(manifest.error());
    return Fail(manifest.error());
  }
  const Manifest& m = *manifest;
  // A release that was installed once and did not start is not offered
  // again; a newer one is.
  if (!refused_version_.empty() &&
      CompareVersions(m.version, refused_version_) == 0) {
    SetState(kIdle, 0);
    return base::Ok();
  }
  bool already_staged = false;
  {
    std::lock_guard lock(mu_);
    latest_ = m.version;
    notes_ = m.notes;
    already_staged = !staged_app_.empty() &&
                     CompareVersions(staged_.version, m.version) == 0;
  }
  if (!m.NewerThan(options_.current_version)) {
    // Leaving kReady also withdraws a release staged earlier, as RequestInstall asks for that
    // state.
    SetState(kIdle, 0);
    return base::Ok();
  }
  // With a minimum of 1.5, a running 1.4 is refused and 1.5 itself goes on.
  if (!m.min_version.empty() &&
      CompareVersions(options_.current_version, m.min_version) < 0) {
    base::Error too_old(
        base::ErrorKind::kUnsupported,
        "this version is too old to update automatically; please reinstall "
        "from " +
            ProductWebAddress());
    // Copied out first, because the next call moves the error away.
    std::string shown = too_old.message();
    return Fail(std::move(too_old), std::move(shown));
  }
  if (already_staged) {
    SetState(kReady, 1);
    return base::Ok();
  }
  return DownloadAndStage(cancel, m);
}

base::Result<Manifest> Updater::FetchManifest(const base::CancelToken& cancel) {
  net::ClientRequest req;
  req.url = feed_url_;
  req.headers.Set("Accept", "application/json");
  req.cancel = cancel;
  int status = 0;
  std::string body;
  auto st = feed_client_->Stream(
      req,
      [&](const net::ClientResponse& r) {
        status = r.status;
        return status == 200;
      },
      [&](std::string_view data) {
        // What lies past the limit is not read; the document is then cut
        // and fails to parse.
        size_t room = kMaxFeedBytes - body.size();
        body.append(data.substr(0, room));
        return body.size() < kMaxFeedBytes;
      });
  // Checked before `st`, since refusing the body also ends the stream early and the server's
  // status says more.
  if (status != 0 && status != 200) {
    return base::Fail(base::ErrorKind::kIo,
                      "update feed returned " + std::to_string(status));
  }
  // Stopping at the limit from the callback can come back as kCancelled. That is let through when
  // the body is full and the caller's own token is not cancelled.
  if (!st && !(st.error().Is(base::ErrorKind::kCancelled) &&
               body.size() >= kMaxFeedBytes && !cancel.Cancelled())) {
    return base::Fail(Wrapped("reach update feed", st.error()));
  }
  auto m = ParseManifest(body);
  if (!m) return base::Fail(Wrapped("parse update feed", m.error()));
  if (m->version.empty() || m->url.empty()) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "update feed is missing version/url");
  }
  return m;
}

// Returns the package in memory and its SHA-256 in `digest`, which is set on success alone. The
// hash is fed the same bytes that are kept, piece by piece, so no second pass is needed.
base::Result<std::string> Updater::Download(const base::CancelToken& cancel,
                                            const Manifest& m,
                                            std::string& digest) {
  net::ClientRequest req;
  req.url = m.url;
  req.cancel = cancel;
  int status = 0;
  int64_t total = 0;
  bool over_size = false;
  std::string bytes;
  base::Sha256 hash;
  auto too_large = [&] {
    return base::Error(base::ErrorKind::kTooLarge,
                       "download update: the package is larger than the "
                       "feed says (" +
                           std::to_string(m.size) + " bytes)");
  };
  auto st = package_client_->Stream(
      req,
      [&](const net::ClientResponse& r) {
        status = r.status;
        if (status != 200) return false;
        if (auto cl = r.headers.Get("Content-Length")) {
          int64_t n = 0;
          auto [end, ec] =
              std::from_chars(cl->data(), cl->data() + cl->size(), n);
          // Counts when the whole value is a positive number; for something like "12x" `total`
          // stays 0 and no progress is shown.
          if (ec == std::errc() && end == cl->data() + cl->size() && n > 0) {
            total = n;
          }
        }
        // A declared length past what the feed says is refused unread.
        if (m.size > 0 && total > m.size) {
          over_size = true;
          return false;
        }
        return true;
      },
      [&](std::string_view data) {
        const int64_t limit = m.size > 0 ? m.size : kMaxPackageBytes;
        const int64_t room = limit - static_cast<int64_t>(bytes.size());
        // With a size of 100 in the feed and 90 bytes held, a piece of 20 exceeds the 10 left and
        // fails the download. With no size given, the piece is cut to what fits below the cap.
        if (m.size > 0 && static_cast<int64_t>(data.size()) > room) {
          over_size = true;
          return false;
        }
        std::string_view keep = data.substr(
            0, static_cast<size_t>(std::min<int64_t>(data.size(), room)));
        hash.Update(keep);
        bytes.append(keep);
        if (total > 0) {
          std::lock_guard lock(mu_);
          progress_ = std::min(1.0, static_cast<double>(bytes.size()) /
                                        static_cast<double>(total));
        }
        // A package past the cap is cut there; its digest then fails.
        return static_cast<int64_t>(bytes.size()) < kMaxPackageBytes;
      });
  // Tested first because refusing the data also ends the stream early, and that error would hide
  // the reason.
  if (over_size) return base::Fail(too_large());
  if (status != 0 && status != 200) {
    return base::Fail(
        base::ErrorKind::kIo,
        "download update: server returned " + std::to_string(status));
  }
  const bool cut_at_cap =
      static_cast<int64_t>(bytes.size()) >= kMaxPackageBytes &&
      !cancel.Cancelled();
  if (!st && !cut_at_cap) {
    return base::Fail(Wrapped("download update", st.error()));
  }
  digest = hash.FinishHex();
  return bytes;
}

// Works in a strict order: download, check the digest, unpack, switch to the new release, delete
// older ones. A failure before the switch leaves `staged_app_` and its folder as they were.
base::Status Updater::DownloadAndStage(const base::CancelToken& cancel,
                                       const Manifest& m) {
  {
    std::lock_guard lock(mu_);
    // An install asked for while the feed was read keeps what is staged.
    if (pending_) {
      return base::Fail(base::ErrorKind::kUnavailable,
                        "selfupdate: an install is waiting");
    }
    // From here until kReady is set again RequestInstall refuses, so the clean-up below cannot
    // delete the folder of a pending install.
    state_ = kDownloading;
    progress_ = 0;
    last_err_.clear();
  }
  std::error_code ec;
  const std::string stage_dir = options_.stage_dir;
  std::filesystem::create_directories(stage_dir, ec);
  if (ec) {
    return Fail(base::Error(base::ErrorKind::kIo,
                            "prepare staging dir: " + ec.message()));
  }
  ::chmod(stage_dir.c_str(), 0700);
  std::string digest;
  auto bytes = Download(cancel, m, digest);
  if (!bytes) return Fail(bytes.error());
  // Must pass before anything is unpacked; StagePackage then reads the same bytes from memory.
  if (auto st = VerifyDigest(m, digest, key_); !st) return Fail(st.error());

  const std::string staged_root = stage_dir + "/staged";
  std::filesystem::create_directories(staged_root, ec);
  ::chmod(staged_root.c_str(), 0700);
  // A new folder for each release, so that the one staged before stays whole until it is replaced.
  std::string tmpl = staged_root + "/release-XXXXXX";
  // `ec` comes first: when the parent folder could not be made, mkdtemp is not tried and errno is
  // not looked at.
  if (ec || ::mkdtemp(tmpl.data()) == nullptr) {
    return Fail(base::Error(
        base::ErrorKind::kIo,
        "stage: " + (ec ? ec.message() : std::string(std::strerror(errno)))));
  }
  auto app = StagePackage(*bytes, tmpl, cancel);
  bytes->clear();
  bytes->shrink_to_fit();
  if (!app) {
    std::filesystem::remove_all(tmpl, ec);
    return Fail(app.error());
  }
  {
    std::lock_guard lock(mu_);
    // Path and manifest change under one lock, so ApplyPending cannot pair the old file with the
    // new version.
    staged_app_ = *app;
    staged_ = m;
    state_ = kReady;
    progress_ = 1;
    last_err_.clear();
  }
  // Releases unpacked earlier (this run or another) are no longer offered.
  for (const auto& entry :
       std::filesystem::directory_iterator(staged_root, ec)) {
    if (entry.path() != tmpl) std::filesystem::remove_all(entry.path(), ec);
  }
  return base::Ok();
}

base::Status Updater::RequestInstall() {
  std::function<void()> quit;
  {
    std::lock_guard lock(mu_);
    if (state_ != kReady || staged_app_.empty()) {
      return base::Fail(base::ErrorKind::kUnavailable,
                        "no update is ready to install");
    }
    // Not taken back afterwards: further checks fail with "an install is waiting".
    pending_ = true;
    quit = quit_;
  }
  // Called after `mu_` is released, so that it may call back into this object, PendingInstall for
  // one.
  if (quit) quit();
  return base::Ok();
}

bool Updater::PendingInstall() const {
  std::lock_guard lock(mu_);
  return pending_;
}

// Meant for the end of the program: the helper is given this process's pid to wait for. With
// nothing pending it returns Ok and does nothing.
base::Status Updater::ApplyPending() {
  SwapRequest req;
  std::string version;
  {
    std::lock_guard lock(mu_);
    if (!pending_) return base::Ok();
    req.staged = staged_app_;
    version = staged_.version;
  }
  req.target = bundle_;
  if (req.staged.empty() || req.target.empty()) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "selfupdate: nothing staged to apply");
  }
  req.pid = ::getpid();
  req.log = options_.stage_dir + "/apply.log";
  req.relaunch_args = options_.relaunch_args;
  // The build that starts next reads this to learn whether the install took.
  if (auto st = WriteText(
          options_.stage_dir + "/" + std::string(kInstallAttempt), version);
      !st) {
    // A note that cannot be written does not stop the install; the next start then has nothing to
    // compare its version with.
    base::LogStepFailed("selfupdate", "note the install", st.error());
  }
  if (options_.swap) return options_.swap(std::move(req));
  return Swap(std::move(req));
}

}  // namespace orvane::selfupdate
