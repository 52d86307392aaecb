// Runs the update-feed stand-in for the browser tests:
//   fake_update_feed --version 9.9.9 --program FILE [--delivery stall]
//                    [--notes TEXT]
// publishes FILE as the program of release 9.9.9, prints
// "Update feed at <feed address>" and serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "fake_feed.h"

int main(int argc, char** argv) {
  using orvane::fakes::FakeFeed;
  std::string version = "9.9.9", program, notes, delivery = "whole";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--version") version = argv[i + 1];
    if (flag == "--program") program = argv[i + 1];
    if (flag == "--notes") notes = argv[i + 1];
    if (flag == "--delivery") delivery = argv[i + 1];
  }
  std::ifstream in(program, std::ios::binary);
  if (program.empty() || !in) {
    std::fprintf(stderr, "fake_update_feed: --program FILE is required\n");
    return 2;
  }
  std::stringstream content;
  content << in.rdbuf();
  auto feed = FakeFeed::Start();
  if (!feed) {
    std::fprintf(stderr, "fake_update_feed: %s\n",
                 feed.error().message().c_str());
    return 1;
  }
  auto package = orvane::fakes::MakePackage(
      {{.path = "orvaneforms", .content = content.str()}});
  auto m =
      orvane::fakes::SignedManifest(version, (*feed)->PackageURL(), package);
  m.notes = notes;
  (*feed)->SetPackage(package);
  (*feed)->SetFeedText(FakeFeed::FeedText(m));
  if (delivery == "stall") (*feed)->SetDelivery(FakeFeed::Delivery::kStall);
  std::printf("Update feed at %s\n", (*feed)->FeedURL().c_str());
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
