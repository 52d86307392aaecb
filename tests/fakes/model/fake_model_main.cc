// Runs the language-model stand-in as a process: fake_model [port]. Prints
// its origin on the first line, then serves until SIGINT or SIGTERM, with the
// scripting endpoints of fake_model.h.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "fake_model.h"

int main(int argc, char** argv) {
  uint16_t port = argc > 1 ? static_cast<uint16_t>(std::atoi(argv[1])) : 0;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto f = orvane::fakes::FakeModel::Start(port, /*scriptable=*/true);
  if (!f) {
    std::fprintf(stderr, "fake_model: %s\n", f.error().message().c_str());
    return 1;
  }
  std::printf("%s\n", (*f)->Origin().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
