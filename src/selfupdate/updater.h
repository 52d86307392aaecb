// The self-updater: decides once whether this installation can replace
// itself and, if it can, checks the update feed in the background (first 20
// seconds after start, then 6 hours after each check ends) and on request,
// downloads a newer release, proves it is the publisher's, unpacks it into
// the staging folder and waits in the state "ready". An install the person
// asks for is recorded and the program told to quit; at shut-down the staged
// program is handed to the update process (apply.h).
//
// One check runs at a time: a check asked for while another runs does
// nothing, and once an install has been asked for no check touches what is
// staged. A package is hashed as it arrives, held in memory, and unpacked
// from the very bytes that were verified; each release is unpacked into a
// folder of its own under "staged".
//
// A build without a key (every build from source) never updates itself. An
// install that did not end with the new version running (the update process
// put the previous build back) is found at the next start: the status says
// so for that run, and that release is never offered again.
#ifndef ORVANE_SELFUPDATE_UPDATER_H_
#define ORVANE_SELFUPDATE_UPDATER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "base/json.h"
#include "selfupdate/apply.h"
#include "selfupdate/manifest.h"

namespace orvane::net {
class HttpClient;
}  // namespace orvane::net

namespace orvane::selfupdate {

// The most of a feed document that is read.
inline constexpr size_t kMaxFeedBytes = 1 << 20;
// The most of a package that is read; a longer one is cut there and then
// fails its digest.
inline constexpr int64_t kMaxPackageBytes = int64_t{512} << 20;

// "idle", "checking", "downloading", "ready", "error", "unsupported".
using State = std::string_view;
inline constexpr State kIdle = "idle";
inline constexpr State kChecking = "checking";
inline constexpr State kDownloading = "downloading";
inline constexpr State kReady = "ready";
inline constexpr State kError = "error";
inline constexpr State kUnsupported = "unsupported";

// What the update endpoints show of the updater.
struct Status {
  std::string state;
  bool supported = false;
  std::string current_version;
  std::string latest_version;
  std::string notes;
  double progress = 0;
  // Only what the person can act on ("this version is too old …"); the
  // detail of a failed check goes to the log.
  std::string error;
  int64_t checked_at = 0;
  // The build was given no key to check releases with: it is updated by
  // hand, like any build from source.
  bool from_source = false;
  // The release whose install the last run asked for and that is not
  // running now: the previous version was kept.
  std::string failed_version;

  // {"state", "supported", "currentVersion", then "latestVersion", "notes",
  // "progress", "error", "checkedAt", "fromSource", "failedVersion" when not
  // empty, zero or false}.
  json::Object ToJSON() const;
};

struct UpdaterOptions {
  std::string current_version;
  // Empty: ORVANE_UPDATE_FEED, else the default feed (feed.h).
  std::string feed_url;
  // The staging folder ("updates" in the profile); empty makes the updater
  // unsupported.
  std::string stage_dir;
  // From the end of one background check to the start of the next; zero or
  // less: 6 hours.
  std::chrono::milliseconds interval{0};
  std::chrono::milliseconds first_check{20'000};
  // One check's whole time, download and unpacking included.
  std::chrono::milliseconds check_limit{300'000};
  // The feed document's whole exchange.
  std::chrono::milliseconds feed_timeout{30'000};
  // A package download that receives nothing for this long fails.
  std::chrono::milliseconds stall_timeout{30'000};
  // The raw Ed25519 public key; nullopt: the built-in one.
  std::optional<std::string> key;
  // The file an install replaces; nullopt: the running program's own
  // (replace.h), "" for none.
  std::optional<std::string> bundle;
  // The arguments the program was started with, given to the new build.
  std::vector<std::string> relaunch_args;
  // Starts the update process; null: Swap (apply.h).
  std::function<base::Status(SwapRequest)> swap;
};

class Updater {
 public:
  static std::shared_ptr<Updater> New(UpdaterOptions options);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  bool supported() const { return supported_; }
  // No key to check releases with: updates are not set up for this build.
  bool from_source() const { return key_.empty(); }
  const std::string& feed_url() const { return feed_url_; }
  // The file an install replaces ("" when none).
  const std::string& bundle() const { return bundle_; }

  // The function that ends the program's wait; called on each install
  // request, outside the updater's lock.
  void SetQuitFunc(std::function<void()> quit);

  // Starts the background checks until `life` is cancelled (or Stop); does
  // nothing for an unsupported installation.
  void Start(base::CancelToken life);
  // Starts one check in the background, with a limit of its own, unless the
  // installation is unsupported or a check is running. Returns at once.
  void CheckNowAsync();
  // One whole check. Errors: "selfupdate: not supported by this build",
  // "selfupdate: a check is already running", "selfupdate: an install is
  // waiting", and the check's own failure, which the state shows too.
  base::Status CheckAndStage(const base::CancelToken& cancel);

  // Records an install of the staged release and calls the quit function.
  // Error, with nothing changed: "no update is ready to install".
  base::Status RequestInstall();
  bool PendingInstall() const;
  // Hands a requested install to the update process; nothing without a
  // request. Error: "selfupdate: nothing staged to apply", or the swap's.
  base::Status ApplyPending();

  // Cancels every check and waits for the tasks to end.
  void Stop();

  selfupdate::Status Status() const;

 private:
  explicit Updater(UpdaterOptions options);

  bool TryBeginCheck();
  void EndCheck();
  base::Status RunCheck(const base::CancelToken& cancel);
  base::Result<Manifest> FetchManifest(const base::CancelToken& cancel);
  base::Status DownloadAndStage(const base::CancelToken& cancel,
                                const Manifest& m);
  base::Result<std::string> Download(const base::CancelToken& cancel,
                                     const Manifest& m, std::string& digest);
  void SetState(State state, double progress);
  // Ends a check in the state "error". The status shows `shown`, a sentence
  // for the person, or nothing; the caller logs the error itself.
  base::Status Fail(base::Error err, std::string shown = {});
  // At start: whether the install the last run asked for is the version
  // running now; the release it refused, if any.
  void NoteLastInstall();

  const UpdaterOptions options_;
  const std::string feed_url_;
  const std::chrono::milliseconds interval_;
  std::string key_;
  std::string bundle_;
  bool supported_ = false;
  // Found at start (NoteLastInstall).
  std::string failed_version_;
  std::string refused_version_;
  std::unique_ptr<net::HttpClient> feed_client_;
  std::unique_ptr<net::HttpClient> package_client_;
  base::CancelSource life_;

  mutable std::mutex mu_;
  std::string state_;
  std::string latest_;
  std::string notes_;
  double progress_ = 0;
  std::string last_err_;
  int64_t checked_at_ = 0;
  std::string staged_app_;
  Manifest staged_;
  std::function<void()> quit_;
  bool pending_ = false;
  bool checking_ = false;

  std::mutex threads_mu_;  // taken before mu_, never inside it
  std::optional<base::CancelSource> loop_;
  std::thread background_;
  std::thread async_;
};

}  // namespace orvane::selfupdate

#endif  // ORVANE_SELFUPDATE_UPDATER_H_
