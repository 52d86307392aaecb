// The history of records written through the record store, with files stored
// in the chunk store and referenced from the record's meta: the snapshots the
// store writes are the ones the history reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "attachments/store.h"
#include "documents/revisions.h"
#include "documents/store_test_util.h"
#include "history/history.h"
#include "model/attachment.h"

namespace orvane::history {
namespace {

using documents::testing_util::kUser;

// Adds to the store fixture the steps these tests repeat: Store puts a file's bytes away and
// returns a reference, SaveMeta writes a meta holding such references as a new revision, and
// History reads the revisions back as events. A stored file does not show in the history until
// SaveMeta has run.
class StoredHistoryTest : public documents::testing_util::StoreTest {
 protected:
  // The record's history as the history endpoint builds it: revisions oldest
  // first, author names for the local user only.
  std::vector<Event> History(const std::string& uuid) {
    auto revs = documents::revisions::ListByDoc(*db_, uuid);
    EXPECT_TRUE(revs.has_value());
    std::vector<Revision> in;
    // Walks the list backwards, because EventsWith needs the oldest revision first.
    for (auto it = revs->rbegin(); it != revs->rend(); ++it) {
      Revision r;
      r.uuid = it->uuid;
      r.op = it->op.text();
      r.author = it->author;
      // The local user is matched both as a bare id and with the "user:" prefix; any other author
      // keeps an empty name.
      if (r.author == kUser || r.author == std::string("user:") + kUser) {
        r.author_name = "Me";
      }
      r.device = it->device;
      r.client_time = it->client_time;
      r.snapshot = it->snapshot;
      in.push_back(std::move(r));
    }
    return EventsWith(in, nullptr, "");
  }

  model::AttachmentRef Store(const std::string& doc, const std::string& text,
                             const std::string& name) {
    struct Body : attachments::ContentSource {
      std::string data;
      size_t pos = 0;
      base::Result<size_t> Read(char* buf, size_t n) override {
        // Gives at most what is left, so "one" read into a large buffer returns 3 and then 0,
        // which marks the end.
        size_t take = std::min(n, data.size() - pos);
        std::copy_n(data.data() + pos, take, buf);
        pos += take;
        return take;
      }
    } body;
    body.data = text;
    attachments::LocalStore files =
        attachments::NewLocalStore(db_, documents::testing_util::Editor());
    auto att = files.Put(doc, name, "text/plain", body, kUser);
    EXPECT_TRUE(att.has_value()) << att.error().message();
    // The note is not filled in; a caller that wants one sets it on the returned reference before
    // saving the meta.
    model::AttachmentRef ref;
    ref.uuid = att->uuid;
    ref.filename = att->filename;
    ref.size = att->size;
    ref.sha256 = att->sha256;
    ref.at = att->created_at;
    ref.by = att->created_by;
    return ref;
  }

  // Returns nothing because ASSERT_TRUE needs a void function; the helpers that return a value use
  // EXPECT_TRUE.
  void SaveMeta(model::Document& doc, json::Object meta) {
    doc.meta = std::move(meta);
    auto rev = store_->Update(doc, doc.revision_id);
    ASSERT_TRUE(rev.has_value()) << rev.error().message();
  }
};

std::vector<std::string> Verbs(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) {
    out.push_back(e.verb + (e.field.empty() ? "" : " " + e.field));
  }
  return out;
}

TEST_F(StoredHistoryTest, EditsTrashAndFiles) {
  // The number is written as 1.50 here and as 1.5 in the update, so the update must show only the
  // added tag.
  model::Document doc = Made(Doc("task", "Call", R"({"n":1.50,"tags":["a"]})"));
  doc.payload = documents::testing_util::Obj(R"({"n":1.5,"tags":["a","b"]})");
  ASSERT_TRUE(store_->Update(doc, doc.revision_id).has_value());

  model::AttachmentRef first = Store(doc.uuid, "one", "a.txt");
  // The record may have no meta yet, hence the null pointer; the later calls build on the meta
  // saved here.
  SaveMeta(doc,
           model::WithAttachmentRef(doc.meta ? &*doc.meta : nullptr, first));
  model::AttachmentRef second = Store(doc.uuid, "two", "b.txt");
  second.note = "signed";
  SaveMeta(doc,
           model::WithNewAttachmentVersion(&*doc.meta, first.uuid, second));
  // The file is named by its first version's uuid even though a second version has replaced it,
  // and one "detached" is expected.
  SaveMeta(doc, model::WithoutAttachmentRef(&*doc.meta, first.uuid));

  auto del = store_->Delete(doc.uuid, doc.revision_id);
  ASSERT_TRUE(del.has_value()) << del.error().message();
  ASSERT_TRUE(store_->Restore(doc.uuid).has_value());

  // Seven revisions were written and each gives one event, so index 3, counted from the newest, is
  // the replacement.
  std::vector<Event> events = History(doc.uuid);
  EXPECT_EQ(Verbs(events), (std::vector<std::string>{
                               "untrashed", "deleted", "detached", "replaced",
                               "attached", "added tags", "created"}));
  EXPECT_EQ(events[3].from, "a.txt");
  EXPECT_EQ(events[3].to, "b.txt");
  EXPECT_EQ(events[3].note, "signed");
  EXPECT_EQ(events[0].author_name, "Me");
}

}  // namespace
}  // namespace orvane::history
