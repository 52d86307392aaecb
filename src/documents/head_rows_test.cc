/*
 * Tests the head row operations from three sides: raw column texts written by SQL and read through
 * GetDoc, records written by the row functions and read back whole, and records written through
 * the store, whose payload must come from the head revision. Where the stored form matters, the
 * tests query the column itself, because a read through GetDoc gives the same answer wherever the
 * payload lies. The last test checks the search for the payload inside a snapshot text and needs
 * no database.
 */
#include "documents/head_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "appdb/head_payload.h"
#include "documents/store_test_util.h"
#include "model/canonical.h"

namespace orvane::documents {
namespace {

using testing::HasSubstr;

// `d` with every column an update may change set to something new.
model::Document NextContent(const model::Document& d) {
  // Starting from a copy keeps the identity columns equal, which lets the result go through
  // UpdateDocContent.
  model::Document e = d;
  e.title = "second";
  e.updated_at = 4;
  e.updated_by = "ub";
  e.updated_device = "ud";
  e.deleted_at = 5;
  e.revision_id = "r2";
  e.conflict_state = "conflict";
  e.payload = testing_util::Obj(R"({"z":1,"a":[true]})");
  e.meta = testing_util::Obj(R"({"m":{}})");
  e.security.readers = std::vector<std::string>{"group:x"};
  // An empty list rather than an absent one, so that the round trip also shows the two are not
  // confused.
  e.security.authors = std::vector<std::string>{};
  return e;
}

class HeadRowsTest : public testing_util::StoreTest {
 protected:
  // Writes a head row with raw JSON column texts and reads it back.
  base::Result<model::Document> ReadRaw(const std::string& payload,
                                        const std::string& meta,
                                        const std::string& readers) {
    // Replacing lets one test call this repeatedly for the same record 'd'. Raw SQL is needed
    // because the row functions write canonical JSON and could not produce these texts.
    auto st = db_->Exec(
        "INSERT OR REPLACE INTO docs (doc_uuid, app_uuid, type, created_at, "
        "updated_at, revision_id, payload, meta, readers, authors) VALUES "
        "('d', 'a', 't', 1, 2, 'r', ?, ?, ?, '[]')",
        payload, meta, readers);
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_TRUE(st.has_value());
    return GetDoc(*db_, "d");
  }
};

TEST_F(HeadRowsTest, StoredJsonColumnsDecode) {
  struct Case {
    std::string payload, meta, readers;
    bool has_payload, has_meta, has_readers;
    std::string payload_json;
  };
  // Empty text and "null" read as absent, while {} and [] are present but empty. 1.50 must keep
  // its last zero, which a conversion to a binary floating-point number would drop. Text after the
  // first value is ignored in all three columns.
  const Case cases[] = {
      {"null", "", "null", false, false, false, ""},
      {"{\"n\":1.50}", "{}", "[]", true, true, true, "{\"n\":1.50}"},
      {"{\"a\":1} trailing junk", "{\"x\":[]}garbage", "[\"user:u\"]x", true,
       true, true, "{\"a\":1}"},
      {"null", "null", "", false, false, false, ""},
  };
  for (const Case& c : cases) {
    auto d = ReadRaw(c.payload, c.meta, c.readers);
    ASSERT_TRUE(d.has_value()) << c.payload << ": " << d.error().message();
    EXPECT_EQ(d->payload.has_value(), c.has_payload) << c.payload;
    EXPECT_EQ(d->meta.has_value(), c.has_meta) << c.meta;
    EXPECT_EQ(d->security.readers.has_value(), c.has_readers) << c.readers;
    if (c.has_payload) {
      EXPECT_EQ(*model::CanonicalJSON(*d->payload), c.payload_json);
    }
  }
  // Each row breaks one column: a payload of the wrong type, a payload cut off, a list with a
  // number in it, and a string where a list belongs. The expected text names the column that
  // failed.
  for (const auto& [payload, readers, what] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"[1]", "[]", "get document: decode payload"},
           {"{", "[]", "get document: decode payload"},
           {"{}", "[1]", "get document: decode readers"},
           {"{}", "\"user:u\"", "get document: decode readers"}}) {
    auto d = ReadRaw(payload, "{}", readers);
    ASSERT_FALSE(d.has_value()) << payload << readers;
    EXPECT_THAT(d.error().message(), HasSubstr(what));
  }
}

TEST_F(HeadRowsTest, UpsertInsertsThenReplacesEveryColumn) {
  model::Document d;
  d.uuid = "d1";
  d.app_uuid = "a";
  d.type = "t";
  d.title = "first";
  d.revision_id = "r1";
  ASSERT_TRUE(UpsertDoc(*db_, d).has_value());
  auto raw = db_->QueryRow(
      "SELECT payload, meta, readers, authors, parent_uuid "
      "IS NULL, deleted_at IS NULL FROM docs");
  ASSERT_TRUE(raw.has_value() && raw->has_value());
  // Absent JSON values are stored as the text "null", whereas the absent parent and deletion time
  // are SQL NULL, as columns 4 and 5 show.
  EXPECT_EQ((*raw)->Text(0), "null");
  EXPECT_EQ((*raw)->Text(2), "null");
  EXPECT_EQ((*raw)->Int64(4), 1);
  EXPECT_EQ((*raw)->Int64(5), 1);
  EXPECT_EQ(*GetDoc(*db_, "d1"), d);

  // The update columns come from NextContent and the identity columns are changed here, so every
  // column but doc_uuid gets a new value, and one missing from the upsert's SET list would show in
  // the comparison.
  model::Document e = NextContent(d);
  e.app_uuid = "a2";
  e.type = "t2";
  // Present but empty, which must not read back as the absent parent the row had before.
  e.parent_uuid = "";
  e.created_at = 3;
  e.created_by = "cb";
  e.created_device = "cd";
  ASSERT_TRUE(UpsertDoc(*db_, e).has_value());
  EXPECT_EQ(*GetDoc(*db_, "d1"), e);
  // The second write met the conflict on doc_uuid and updated the row instead of adding one.
  EXPECT_EQ(Count("SELECT count(*) FROM docs"), 1);
  auto payload = db_->QueryRow("SELECT payload FROM docs");
  // NextContent gives z before a; the canonical form stores the members sorted.
  EXPECT_EQ((*payload)->Text(0), R"({"a":[true],"z":1})");
}

// An update that keeps a record's identity columns writes everything else
// over the row that names the base revision, and nothing over another.
TEST_F(HeadRowsTest, ContentUpdateWritesOverItsBaseOnly) {
  model::Document d;
  d.uuid = "d1";
  d.app_uuid = "a";
  d.type = "t";
  d.parent_uuid = "p";
  d.title = "first";
  d.created_at = 1;
  d.created_by = "cb";
  d.revision_id = "r1";
  ASSERT_TRUE(UpsertDoc(*db_, d).has_value());

  model::Document e = NextContent(d);
  // UpdateDocContent does not check this itself and would leave a differing identity column at its
  // old value.
  ASSERT_TRUE(SameIdentityColumns(e, d));
  ASSERT_TRUE(UpdateDocContent(*db_, e, "r1").has_value());
  EXPECT_EQ(*GetDoc(*db_, "d1"), e);

  // The row now names r2: a write over r1 changes nothing.
  model::Document stale = e;
  // The new title and revision would both show in the row if the refused write had got through.
  stale.title = "lost";
  stale.revision_id = "r3";
  auto st = UpdateDocContent(*db_, stale, "r1");
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(base::ErrorKind::kStaleBase));
  // Comparing the whole record shows that the refusal left no column half written.
  EXPECT_EQ(*GetDoc(*db_, "d1"), e);

  // Any identity column that differs sends the write to the upsert.
  const std::vector<std::function<void(model::Document&)>> changes = {
      [](model::Document& x) { x.app_uuid = "a2"; },
      [](model::Document& x) { x.type = "t2"; },
      [](model::Document& x) { x.parent_uuid.reset(); },
      [](model::Document& x) { x.parent_uuid = "q"; },
      [](model::Document& x) { x.created_at = 2; },
      [](model::Document& x) { x.created_by = "other"; },
      [](model::Document& x) { x.created_device = "dev"; },
  };
  // One change at a time on a fresh copy, so that a column left out of the comparison cannot hide
  // behind another. The parent is tried both absent and with another value.
  for (size_t i = 0; i < changes.size(); ++i) {
    model::Document x = e;
    changes[i](x);
    EXPECT_FALSE(SameIdentityColumns(x, e)) << i;
  }
}

// A record's content is stored once, in its head revision's snapshot: every
// kind of write leaves the head row's payload empty, and every read finds the
// content the write made.
TEST_F(HeadRowsTest, PayloadIsReadFromTheHeadRevision) {
  // Reads the column without head_payload, to see what the row itself holds.
  auto raw_payload = [&](const std::string& uuid) {
    auto row =
        db_->QueryRow("SELECT payload FROM docs WHERE doc_uuid = ?", uuid);
    return row && *row ? (*row)->Text(0) : std::string("<no row>");
  };
  auto payload_of = [&](const std::string& uuid) {
    auto d = GetDoc(*db_, uuid);
    EXPECT_TRUE(d.has_value()) << d.error().message();
    return d && d->payload ? *model::CanonicalJSON(*d->payload)
                           : std::string("<none>");
  };
  model::Document d =
      Made(Doc("t", "T", R"({"n":"one \"x\"","v":[1,{"k":2}]})"));
  EXPECT_EQ(raw_payload(d.uuid), "");
  EXPECT_EQ(payload_of(d.uuid), R"({"n":"one \"x\"","v":[1,{"k":2}]})");

  // The nested member also named payload would be returned if the search in the snapshot did not
  // keep to the top level.
  d.payload = testing_util::Obj(R"({"n":"two","payload":{"n":"decoy"}})");
  ASSERT_TRUE(store_->Update(d, d.revision_id).has_value());
  EXPECT_EQ(raw_payload(d.uuid), "");
  EXPECT_EQ(payload_of(d.uuid), R"({"n":"two","payload":{"n":"decoy"}})");

  // New lists only: the head row's lists change in place, and its content is
  // read from the new head revision.
  d.security.readers =
      std::vector<std::string>{"user:" + std::string(testing_util::kUser)};
  ASSERT_TRUE(store_->SecurityChange(d, d.revision_id).has_value());
  EXPECT_EQ(payload_of(d.uuid), R"({"n":"two","payload":{"n":"decoy"}})");

  // Trashing and restoring a record must leave its content readable, whatever revision the row
  // names afterwards.
  ASSERT_TRUE(store_->Delete(d.uuid, d.revision_id).has_value());
  EXPECT_EQ(payload_of(d.uuid), R"({"n":"two","payload":{"n":"decoy"}})");
  ASSERT_TRUE(store_->Restore(d.uuid).has_value());
  EXPECT_EQ(payload_of(d.uuid), R"({"n":"two","payload":{"n":"decoy"}})");

  // A record without a payload reads as absent and without error, in contrast to the missing
  // revision at the end of this test.
  model::Document empty = Made(Doc("t", "E"));
  empty.payload.reset();
  ASSERT_TRUE(store_->Update(empty, empty.revision_id).has_value());
  auto got = GetDoc(*db_, empty.uuid);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_FALSE(got->payload.has_value());

  // A listing reads each row's content the same way.
  auto listed = store_->List("t", {});
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  // The restored record and the one without content; a failed content read of either would have
  // failed the listing.
  ASSERT_EQ(listed->size(), 2u);

  // A head row whose revision is gone fails the read instead of reading as
  // a record without content.
  d = *GetDoc(*db_, d.uuid);
  ASSERT_TRUE(db_->Exec(
      "DELETE FROM document_revisions WHERE revision_uuid = ?", d.revision_id));
  auto lost = GetDoc(*db_, d.uuid);
  ASSERT_FALSE(lost.has_value());
  EXPECT_THAT(lost.error().message(),
              HasSubstr("head payload: revision " + d.revision_id +
                        ": the head's revision is missing"));
}

TEST(PayloadMemberTest, FindsTheTopLevelMemberOnly) {
  struct Case {
    std::string_view snapshot;
    std::optional<std::string_view> want;
  };
  // A plain member; the name inside a string with escaped quotes; the name one level down, with
  // braces inside a string value; and spaces around the colon, with the value returned as written.
  // The last four have no complete top-level member: it is missing, its value is cut off, the text
  // is an array, or the text is empty. A member holding null gives "null", which is not the same
  // as no member.
  const Case cases[] = {
      {R"({"uuid":"u","payload":{"a":1},"meta":null})", R"({"a":1})"},
      {R"({"title":"\"payload\":{}","payload":null})", "null"},
      {R"({"meta":{"payload":1},"payload":{"s":"}{"}})", R"({"s":"}{"})"},
      {R"({ "payload" : [1, 2] })", "[1, 2]"},
      {R"({"uuid":"u"})", std::nullopt},
      {R"({"payload":{"a":1)", std::nullopt},
      {R"(["payload"])", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(appdb::PayloadMember(c.snapshot), c.want) << c.snapshot;
  }
}

}  // namespace
}  // namespace orvane::documents
