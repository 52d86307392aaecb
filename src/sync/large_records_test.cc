// Apps of large records: every push batch, pull page and download page stays
// within what one request or answer may carry, so any app the server holds
// goes up and comes down whole; a record too large for any answer is named
// and the rest of the app syncs past it.
#include <gtest/gtest.h>

#include "sync/sync_test_util.h"

namespace orvane::sync {
namespace {

using testing_util::SyncFixture;
using testing_util::TestDevice;

// `bytes` of plain words, as a long note would hold.
std::string Words(size_t bytes) {
  static constexpr std::string_view kWords = "lorem ipsum dolor sit amet ";
  std::string out;
  out.reserve(bytes);
  while (out.size() < bytes) out += kWords;
  out.resize(bytes);
  return out;
}

std::string NotePayload(size_t bytes) {
  return R"({"notes":")" + Words(bytes) + R"("})";
}

class LargeRecordsTest : public SyncFixture {
 protected:
  int64_t Docs(TestDevice& d) {
    return Count(d, "SELECT count(*) FROM docs WHERE type = 'task'");
  }
  int64_t LastSeq() {
    auto seq = server_->sync_store().LastSeq(testing_util::kApp);
    EXPECT_TRUE(seq.has_value());
    return seq.value_or(-1);
  }
};

// Written on one device while it was offline, so that the first round sends
// them all, then pulled by a device that had the app before and downloaded
// by one that never had it. Each case holds more than the 64 MiB one answer
// may carry, in fewer records than one page counts.
TEST_F(LargeRecordsTest, AppsLargerThanOneAnswerGoUpAndComeDownWhole) {
  struct Case {
    std::string name;
    int records;
    size_t bytes;
  };
  const Case cases[] = {
      {"250 KB records", 270, 250'000},
      {"5 MB records", 14, 5'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& writer = AddDevice();
    auto& puller = AddDevice();
    ASSERT_FALSE(Round(puller).error) << "the puller had the app before";
    const int64_t before = Docs(puller);
    for (int i = 0; i < c.records; ++i) {
      Create(writer, c.name + " " + std::to_string(i), NotePayload(c.bytes));
    }
    RoundOutcome pushed = Round(writer);
    ASSERT_FALSE(pushed.error) << pushed.error->message();
    EXPECT_EQ(pushed.status.pending, 0);

    RoundOutcome pulled = Round(puller);
    ASSERT_FALSE(pulled.error) << pulled.error->message();
    EXPECT_EQ(pulled.status.state, "up_to_date");
    EXPECT_EQ(pulled.status.cursor, LastSeq());
    EXPECT_EQ(Docs(puller) - before, c.records);
    EXPECT_EQ(LocalDigestOf(puller), ServerDigest());

    auto& fresh = AddDevice();
    auto st = SessionOf(fresh)->Bootstrap(base::CancelToken());
    ASSERT_TRUE(st.has_value()) << st.error().message();
    EXPECT_EQ(Docs(fresh), Docs(puller));
    EXPECT_EQ(LocalDigestOf(fresh), ServerDigest());
  }
}

// Answers of at most 4 MiB on both sides, from a server that cuts its pages
// by count only: the device asks for smaller pages until one fits, and a
// record that no answer could carry comes as a notice naming it.
class SmallAnswersTest : public LargeRecordsTest {
 protected:
  SmallAnswersTest() {
    server_options_.sync_page_bytes = 0;
    server_options_.sync_answer_cap = 4 << 20;
    answer_cap_ = 4 << 20;
  }
};

TEST_F(SmallAnswersTest, AnAnswerTooLargeIsAskedForInSmallerPages) {
  auto& writer = AddDevice();
  for (int i = 0; i < 20; ++i) {
    Create(writer, "r" + std::to_string(i), NotePayload(250'000));
  }
  ASSERT_FALSE(Round(writer).error);
  auto& puller = AddDevice();
  const int pulls = server_->Count("sync-pull");
  RoundOutcome pulled = Round(puller);
  ASSERT_FALSE(pulled.error) << pulled.error->message();
  EXPECT_EQ(Docs(puller), 20);
  EXPECT_EQ(pulled.status.cursor, LastSeq());
  EXPECT_GT(server_->Count("sync-pull") - pulls, 3)
      << "5 MB in one page is over the cap: smaller pages were asked for";
  auto& fresh = AddDevice();
  auto st = SessionOf(fresh)->Bootstrap(base::CancelToken());
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(LocalDigestOf(fresh), ServerDigest());
}

TEST_F(SmallAnswersTest, ARecordNoAnswerCanCarryIsNamedAndTheRestComesDown) {
  auto& writer = AddDevice();
  Create(writer, "one");
  auto plans = Create(writer, "Plans", NotePayload(5'000'000));
  auto scans = Create(writer, "Scans", NotePayload(6'000'000));
  Create(writer, "two");
  RoundOutcome wrote = Round(writer);
  ASSERT_FALSE(wrote.error) << wrote.error->message();
  EXPECT_EQ(wrote.status.state, "up_to_date")
      << "the writer holds what the notices name";
  EXPECT_TRUE(wrote.status.too_large.empty());

  auto& puller = AddDevice();
  auto& fresh = AddDevice();
  RoundOutcome pulled = Round(puller);
  ASSERT_FALSE(pulled.error) << pulled.error->message();
  auto st = SessionOf(fresh)->Bootstrap(base::CancelToken());
  ASSERT_TRUE(st.has_value()) << st.error().message();
  auto status = SessionOf(fresh)->ReadStatus();
  ASSERT_TRUE(status.has_value());
  for (const Status* s : {&pulled.status, &*status}) {
    EXPECT_EQ(s->state, "attention");
    ASSERT_EQ(s->too_large.size(), 2u);
    EXPECT_EQ(s->too_large[0].doc_uuid, plans.uuid);
    EXPECT_EQ(s->too_large[0].title, "Plans");
    EXPECT_GT(s->too_large[0].bytes, 5'000'000);
    EXPECT_EQ(s->too_large[1].title, "Scans");
  }
  EXPECT_EQ(pulled.status.cursor, LastSeq()) << "the pull went past them";
  EXPECT_EQ(Docs(puller), 2);
  EXPECT_EQ(Docs(fresh), 2);

  // Once one is made smaller and the other deleted, nothing is missing.
  auto smaller = writer.store->Get(plans.uuid);
  ASSERT_TRUE(smaller.has_value());
  smaller->payload = testing_util::Obj(R"({"notes":"see the shared drive"})");
  ASSERT_TRUE(writer.store->Update(*smaller, smaller->revision_id));
  ASSERT_TRUE(writer.store->Delete(scans.uuid,
                                   writer.store->Get(scans.uuid)->revision_id));
  ASSERT_FALSE(Round(writer).error);
  for (TestDevice* d : {&puller, &fresh}) {
    RoundOutcome again = Round(*d);
    ASSERT_FALSE(again.error) << again.error->message();
    EXPECT_EQ(again.status.state, "up_to_date");
    EXPECT_TRUE(again.status.too_large.empty());
    EXPECT_EQ(TitleOn(*d, plans.uuid), "Plans");
  }
}

TEST(TooLargeTextTest, NamesTheRecordsAPersonMisses) {
  const TooLargeRecord plans{"d1", "r1", "Plans", 5'240'000};
  const TooLargeRecord untitled{"0190a5e2-7b3c-7d4e-8f00-000000000001", "r2",
                                "", 70'100'000};
  const TooLargeRecord scans{"d3", "r3", "Scans", 6'000'000};
  const TooLargeRecord more{"d4", "r4", "More", 9'000'000};
  struct Case {
    std::vector<TooLargeRecord> records;
    std::string text;
  };
  const Case cases[] = {
      {{}, ""},
      {{plans},
       "The record “Plans” (5.2 MB) is too large to download to this "
       "device, so its latest version is missing here; everything else syncs "
       "as usual. Make it smaller on a device that has it."},
      {{untitled},
       "The record 0190a5e2-7b3c-7d4e-8f00-000000000001 (70.1 MB) is too "
       "large to download to this device, so its latest version is missing "
       "here; everything else syncs as usual. Make it smaller on a device that "
       "has it."},
      {{plans, scans},
       "2 records are too large to download to this device, so their latest "
       "versions are missing here: “Plans” (5.2 MB) and “Scans” (6.0 MB); "
       "everything else "
       "syncs as usual. Make them smaller on a device that has them."},
      {{plans, untitled, scans, more},
       "4 records are too large to download to this device, so their latest "
       "versions are missing here: “Plans” (5.2 MB), "
       "0190a5e2-7b3c-7d4e-8f00-000000000001 (70.1 MB), “Scans” (6.0 MB) and "
       "1 more; everything else syncs as usual. Make them smaller on a device "
       "that has them."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TooLargeText(c.records), c.text);
  }
}

}  // namespace
}  // namespace orvane::sync
