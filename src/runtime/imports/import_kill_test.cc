// An import in parts in a process that is killed part-way: after a restart
// the app holds the rows of the parts whose write finished, never part of a
// part, and sending the parts again adds no record twice.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "crypto/file_store.h"
#include "runtime/api/api_import.h"
#include "runtime/imports/import_internal.h"
#include "runtime/runtime.h"
#include "runtime/test_util.h"

namespace orvane::runtime {
namespace {

constexpr char kUUID[] = "0190a5e2-7b3c-7d4e-8f00-00000000b0b0";
constexpr int kPartRows = 50;
constexpr int kParts = 3;

class ImportKillTest : public ::testing::Test {
 protected:
  RuntimeOptions Options() {
    return {.dir = dir_.path(),
            .keystore = std::make_shared<crypto::FileStore>(dir_.path())};
  }

  void CreateShop() {
    auto rt = testing::NewTestRuntime(Options());
    ASSERT_NE(rt, nullptr);
    CreateOptions o;
    o.uuid = kUUID;
    o.name = "Shop";
    o.standalone = true;
    o.seed_application = true;
    ASSERT_TRUE(rt->CreateApp(o).has_value());
    ASSERT_TRUE(rt->Close().has_value());
  }

  // Part `k` (from 0) of the file, as the page sends it.
  static ImportRequest Part(int k) {
    ImportRequest req;
    req.headers = {"Name", "Score"};
    for (int i = k * kPartRows; i < (k + 1) * kPartRows; ++i) {
      req.rows.push_back({"P" + std::to_string(i), std::to_string(i)});
    }
    auto p = csvload::Proposal::FromJSON(*json::Parse(R"({"docType":"player",
      "columns":[{"column":"Name","field":"name","type":"text"},
                 {"column":"Score","field":"score","type":"number"}]})"));
    req.proposal = *p;
    req.import_id = "kill-1";
    req.first_row = k * kPartRows + 1;
    req.last_part = k == kParts - 1;
    return req;
  }

  static int Apply(Runtime& rt, int k) {
    auto app = rt.OpenApp(kUUID);
    if (!app) return 0;
    return ImportApplyCore(rt, **app, Part(k), base::CancelToken()).status;
  }

  // Runs the parts [0, kill_part] in a child process that is killed when the
  // write of part `kill_part` reaches `step`.
  void KilledAt(int kill_part, const std::string& step) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto rt = Runtime::New(Options());
      if (!rt) ::_exit(3);
      for (int k = 0; k < kill_part; ++k) {
        if (Apply(**rt, k) != 200) ::_exit(4);
      }
      (*rt)->SetLifecycleStepHookForTesting([step](std::string_view s) {
        if (s == step) ::raise(SIGKILL);
      });
      (void)Apply(**rt, kill_part);
      ::_exit(2);  // the step never came
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "child ended with status " << status;
  }

  // The rows the app holds, by the file row their identifier names; -1 for a
  // record that is no row of this import.
  std::vector<int> Rows(Runtime& rt) {
    auto app = rt.OpenApp(kUUID);
    EXPECT_TRUE(app.has_value());
    std::vector<int> out;
    if (!app) return out;
    documents::ListOptions all;
    auto docs = (*app)->store->List("player", all);
    if (!docs) return out;
    std::map<std::string, int> row_of;
    for (int r = 1; r <= kParts * kPartRows; ++r) {
      row_of[import::RecordUUID(kUUID, "kill-1", "player", r)] = r;
    }
    for (const auto& d : *docs) {
      auto it = row_of.find(d.uuid);
      out.push_back(it == row_of.end() ? -1 : it->second);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  static std::vector<int> Range(int from, int to) {
    std::vector<int> out;
    for (int r = from; r <= to; ++r) out.push_back(r);
    return out;
  }

  testing::TempDir dir_;
};

TEST_F(ImportKillTest, HoldsWholePartsOnlyAndTakesUpWithoutDuplicates) {
  struct Case {
    std::string step;
    int rows_kept;  // the parts whose write finished
  };
  const Case cases[] = {{"import:half-written", kPartRows},
                        {"import:committed", 2 * kPartRows}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    CreateShop();
    KilledAt(1, c.step);
    auto rt = testing::NewTestRuntime(Options());
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(Rows(*rt), Range(1, c.rows_kept));
    // The page sends every part again.
    for (int k = 0; k < kParts; ++k) EXPECT_EQ(Apply(*rt, k), 200);
    EXPECT_EQ(Rows(*rt), Range(1, kParts * kPartRows));
    ASSERT_TRUE(rt->DeleteApp(kUUID).has_value());
    ASSERT_TRUE(rt->Close().has_value());
  }
}

}  // namespace
}  // namespace orvane::runtime
