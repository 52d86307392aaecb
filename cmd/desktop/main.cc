// Orvane Forms: the program's entry. Decides what the process is (the update
// process, a window probe, a version query or the desktop program), brings the
// runtime and the local server up, waits for a stop signal and takes
// everything down in a fixed order.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/engine.h"
#include "assistant/patterns.h"
#include "base/error.h"
#include "doctext/reader_child.h"
#include "flags.h"
#include "runtime/api/api_shell.h"
#include "runtime/assistant/assistant_engine.h"
#include "runtime/assistant/assistant_relay.h"
#include "runtime/program_handlers.h"
#include "runtime/runtime.h"
#include "runtime/server.h"
#include "runtime/web_files.h"
#include "selfupdate/apply.h"
#include "selfupdate/updater.h"

namespace orvane::desktop {
namespace {

// Opens the browser unless told not to, then blocks until SIGINT or SIGTERM.
// The signals were blocked in every thread at start, so they queue for this
// wait and a second one during shut-down interrupts nothing.
void AwaitInBrowser(const std::string& url, bool no_browser,
                    const sigset_t& stop) {
  if (!no_browser) {
    if (auto s = runtime::OpenSystemBrowser(url); !s) {
      std::fprintf(stderr, "could not open browser: %s\n",
                   s.error().message().c_str());
    }
  }
  int sig = 0;
  while (sigwait(&stop, &sig) != 0) {
  }
}

// Every connection, database and file of an app takes a descriptor; the usual
// soft limit of 1024 is too few for a server under load, and the hard limit is
// the user's to give.
void RaiseOpenFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max)
    return;
  lim.rlim_cur = lim.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0) {
    std::fprintf(stderr, "raise open file limit: %s\n", std::strerror(errno));
  }
}

// The self-updater over the profile's "updates" folder. A new build is
// started with the arguments this one was given.
std::shared_ptr<selfupdate::Updater> NewUpdater(
    const runtime::Runtime& rt, const std::vector<std::string>& args) {
  selfupdate::UpdaterOptions o;
  o.current_version = std::string(runtime::BuildVersion());
  std::error_code ec;
  auto dir = std::filesystem::absolute(rt.Dir(), ec);
  o.stage_dir = (ec ? std::filesystem::path(rt.Dir()) : dir) / "updates";
  o.relaunch_args = args;
  return selfupdate::Updater::New(std::move(o));
}

base::Status Run(const Flags& flags, const std::vector<std::string>& args,
                 const sigset_t& stop) {
  // A bad address is refused before the profile is created or opened.
  ORVANE_RETURN_IF_ERROR(runtime::CheckListenAddress(flags.addr));
  // Documents the assistant reads are read by this program started again.
  doctext::SetReaderCommand({"/proc/self/exe"});
  runtime::RuntimeOptions opts;
  opts.dir = flags.dir;
  opts.frontend = &runtime::EmbeddedWebFiles();
  // The assistant's patterns and prompts are built before anything is
  // served; a pattern that does not compile stops the program here.
  assistant::Prepare();
  ORVANE_ASSIGN_OR_RETURN(auto rt, runtime::Runtime::New(opts));
  // The backend the environment chooses answers through the hosted server
  // while the device is signed in.
  rt->SetAssistant(std::make_shared<runtime::EngineAssistant>(
      std::make_shared<runtime::HostedAssistantBackend>(
          rt, assistant::DefaultBackend()),
      rt));
  // The session refresh runs in the background; serving does not wait for it.
  rt->RefreshOnStart();
  auto updater = NewUpdater(*rt, args);
  base::CancelSource updater_life;
  updater->Start(updater_life.token());
  runtime::ServeOptions so;
  runtime::RegisterProgramHandlers(
      so.handlers,
      {.open_browser = runtime::OpenSystemBrowser, .updater = updater});
  auto server = runtime::Server::Serve(rt, flags.addr, std::move(so));
  if (!server) {
    updater_life.Cancel();
    updater->Stop();
    (void)rt->Close();
    return base::Fail(std::move(server).error());
  }
  std::printf("Orvane Forms is running at:\n  %s\n", (*server)->URL().c_str());
  std::fflush(stdout);
  // An install the person asks for ends the wait as a stop signal would.
  updater->SetQuitFunc([] { ::kill(::getpid(), SIGTERM); });
  AwaitInBrowser((*server)->URL(), flags.no_browser, stop);
  std::printf("\nshutting down…\n");
  std::fflush(stdout);
  // The page's change streams end first, so the graceful HTTP shut-down does
  // not wait for them; then the HTTP server, so no request meets a closed
  // database; then the runtime, which stops the per-app loops before closing
  // the app databases and, last, the profile database.
  rt->Hub().Close();
  if (auto st = (*server)->Shutdown(std::chrono::seconds(5)); !st) {
    std::fprintf(stderr, "shutdown: %s\n", st.error().message().c_str());
  }
  // The staged release goes to the update process only now that nothing is
  // served; it waits for this process to end before it swaps.
  if (updater->PendingInstall()) {
    if (auto st = updater->ApplyPending(); !st) {
      std::fprintf(stderr, "update apply: %s\n", st.error().message().c_str());
    } else {
      std::printf("applying update…\n");
      std::fflush(stdout);
    }
  }
  updater_life.Cancel();
  updater->Stop();
  // A handler that would not end is left running on the server, so the
  // server stays; the runtime still closes in order (a closed database
  // answers that handler with errors) and the process then ends without
  // taking down what that handler may still touch.
  const bool left_behind = (*server)->OpenConnections() > 0;
  if (left_behind) {
    (void)server->release();
  } else {
    server->reset();
  }
  (void)rt->Close();
  if (left_behind) {
    std::fflush(nullptr);
    _exit(0);
  }
  return base::Ok();
}

}  // namespace
}  // namespace orvane::desktop

int main(int argc, char** argv) {
  using namespace orvane::desktop;
  // The program started again to read one document for the assistant.
  if (argc > 1 &&
      std::string_view(argv[1]) == orvane::doctext::kReaderChildFlag) {
    return orvane::doctext::ReaderChildMain(argc, argv);
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  if (orvane::selfupdate::RunApplyModeFromArgs(args)) return 0;
  if (args.size() == 1 && args[0] == "--probe-window") return 0;
  ParseOutcome parsed = ParseFlags(args);
  if (parsed.exit_status >= 0) {
    std::fputs(parsed.message.c_str(), stderr);
    return parsed.exit_status;
  }
  if (parsed.flags.version) {
    std::string_view v = orvane::runtime::BuildVersion();
    std::printf("%.*s\n", static_cast<int>(v.size()), v.data());
    return 0;
  }
  // A closed standard output or error (the terminal went away) must not end
  // the program mid-way: writes to it then fail and are dropped.
  signal(SIGPIPE, SIG_IGN);
  RaiseOpenFileLimit();
  // Blocked before any thread starts, so every thread inherits the mask and
  // only the wait below receives the signals.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  if (auto s = Run(parsed.flags, args, stop); !s) {
    std::fprintf(stderr, "orvane desktop: %s\n", s.error().message().c_str());
    return 1;
  }
  return 0;
}
