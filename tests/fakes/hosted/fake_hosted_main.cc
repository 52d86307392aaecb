// Runs the hosted-server stand-in by hand: fake_hosted [token] [port].
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "fake_hosted.h"

int main(int argc, char** argv) {
  std::string token = argc > 1 ? argv[1] : "dev-token";
  uint16_t port = argc > 2 ? static_cast<uint16_t>(std::atoi(argv[2])) : 0;
  auto f = orvane::fakes::FakeHosted::Start(token, port);
  if (!f) {
    std::fprintf(stderr, "fake_hosted: %s\n", f.error().message().c_str());
    return 1;
  }
  std::printf("hosted stand-in at %s (token %s)\n", (*f)->Origin().c_str(),
              token.c_str());
  std::fflush(stdout);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
