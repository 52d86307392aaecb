// Runs the spreadsheet service's stand-in as a process: fake_sheets [port].
// Prints one line of JSON with the settings that point the program at it
// ({"ORVANE_SHEETS_HOST": ..., ...}), then serves until SIGINT or SIGTERM.
// The spreadsheets it serves:
//   multiTabSpreadsheet000001  a summary tab, two detail tabs of one kind of
//                              record, a calculator and a tab of cards
//   unsharedSpreadsheet00001   not shared: every page goes to sign-in
//   busySpreadsheet000000001   every export answers 503
//   droppedSpreadsheet000001   every export's connection drops half way
//   offHostSpreadsheet000001   every export redirects off the service
//   manyTabsSpreadsheet000001  the tabs of the first, then 55 small tables
// Any other id is unknown (404); an unknown gid answers 400.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fake_sheets.h"

namespace {

using orvane::fakes::Fault;
using orvane::fakes::Page;
using orvane::fakes::SheetRows;
using orvane::fakes::SheetTab;
using orvane::fakes::Spreadsheet;

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t port = argc > 1 ? static_cast<uint16_t>(std::atoi(argv[1])) : 0;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto f = orvane::fakes::FakeSheets::Start(port);
  if (!f) {
    std::fprintf(stderr, "fake_sheets: %s\n", f.error().message().c_str());
    return 1;
  }
  auto& sheets = **f;
  sheets.Add(orvane::fakes::DemoSpreadsheet("multiTabSpreadsheet000001"));
  for (const char* id :
       {"unsharedSpreadsheet00001", "busySpreadsheet000000001",
        "droppedSpreadsheet000001", "offHostSpreadsheet000001"}) {
    Spreadsheet s = orvane::fakes::DemoSpreadsheet(id);
    if (std::string_view(id).starts_with("unshared")) {
      s.sharing = orvane::fakes::Sharing::kSignIn;
    }
    sheets.Add(std::move(s));
  }
  Spreadsheet many =
      orvane::fakes::DemoSpreadsheet("manyTabsSpreadsheet000001");
  for (int i = 1; i <= 55; ++i) {
    SheetTab extra;
    extra.gid = std::to_string(5000 + i);
    extra.name = "Extra " + std::to_string(i);
    extra.rows =
        SheetRows({{"Item", "Count"}, {"Item " + std::to_string(i), "1"}});
    many.tabs.push_back(std::move(extra));
  }
  sheets.Add(std::move(many));
  sheets.Script("busySpreadsheet000000001", Page::kExport, "", Fault::kBusy503);
  sheets.Script("droppedSpreadsheet000001", Page::kExport, "", Fault::kDrop);
  sheets.Script("offHostSpreadsheet000001", Page::kExport, "",
                Fault::kRedirectOff);
  std::string line = "{";
  for (const auto& [k, v] : sheets.Environment()) {
    if (line.size() > 1) line += ",";
    line += JsonString(k) + ":" + JsonString(v);
  }
  line += "}";
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
