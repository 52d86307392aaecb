/*
 * Checks the JSON conversion in both directions. Sample documents go through ToJson, are compared
 * with the canonical encoding and with the directly written text, and are read back for equality.
 * Further tests feed the readers missing, null and wrongly typed keys and take the other record
 * types there and back. The samples cover both ends of each optional field, since absent, empty
 * and zero must stay distinct where the format keeps them apart.
 */
#include "model/json_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "model/canonical.h"

namespace orvane::model {
namespace {

// Uses EXPECT because the ASSERT macros return void and cannot be used in a function with a
// result. Bad text fails the test and yields null instead of reading an empty result.
json::Value MustParse(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.has_value() ? *v : json::Value();
}

std::vector<Document> SampleDocs() {
  Document full;
  full.uuid = "u";
  full.app_uuid = "a";
  full.type = "design:form";
  // Present but empty, so it is written as "" and must not come back as absent.
  full.parent_uuid = "";
  full.title = "<t>";
  full.created_at = -1;
  full.created_by = "cb";
  full.created_device = "cd";
  full.updated_at = 1700000000000;
  full.updated_by = "ub";
  full.updated_device = "ud";
  // A present 0, which must be written and read back as 0, not dropped like an absent time.
  full.deleted_at = 0;
  full.revision_id = "r";
  full.conflict_state = "open";
  full.payload =
      MustParse(R"({"a":1.50,"b":[true,null,{"c":"d"}]})").as_object();
  full.meta = MustParse(R"({"att":{"x":1}})").as_object();
  full.security.readers = std::vector<std::string>{"user:b", "nobody"};
  // An empty list, written as [], next to the sparse document's unset lists, which are written as
  // null.
  full.security.authors = std::vector<std::string>{};

  Document
      sparse;  // every optional field absent, lists never set, payload null
  sparse.uuid = "v";
  return {full, sparse};
}

TEST(DocumentJson, RoundTripAndAgreesWithCanonical) {
  for (const Document& d : SampleDocs()) {
    json::Value v = ToJson(d);
    // Payload keys are already sorted here, so member order must equal the
    // canonical bytes.
    EXPECT_EQ(json::WriteCompact(v), CanonicalJSON(d).value());
    // Goes through text rather than handing v straight to the reader, so writing and parsing are
    // covered too.
    auto back = DocumentFromJson(MustParse(json::WriteCompact(v)));
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, d);
  }
}

// Answers write a record straight from it; the bytes must be those of the
// built value, keys sorted at every level, whatever the record holds.
TEST(DocumentJson, CanonicalJsonWithoutTheValueMatchesTheBuiltValue) {
  // Adds documents whose objects need sorting, since the payloads of the samples are in order
  // already.
  std::vector<Document> docs = SampleDocs();
  Document unsorted = docs[0];
  // The keys are out of order at three depths: z, a, m must come out as a, m, z, then y, x as x,
  // y, and the object inside the array as a, b.
  unsorted.payload =
      MustParse(
          R"({"z":"\u2028<&>","a":{"y":[{"b":1,"a":2}],"x":"\u00e9"},"m":-0.0})")
          .as_object();
  // Set directly rather than parsed, because these bytes are not valid UTF-8. The quote and the
  // backslash need escaping as well, and both ways of writing must treat the string alike.
  unsorted.payload->Set("bad", json::Value(std::string("\xff\xfe q\"\\")));
  unsorted.meta = json::Object();  // empty: left out
  unsorted.title = "line\nbreak \x01";
  // From here on, fields are cleared so that their keys are left out, except readers, which is
  // written as null.
  unsorted.parent_uuid.reset();
  unsorted.deleted_at.reset();
  unsorted.conflict_state.clear();
  unsorted.security.readers.reset();
  docs.push_back(unsorted);
  Document empty_payload;
  empty_payload.uuid = "w";
  // An empty payload is still written as {}, whereas an empty meta is left out.
  empty_payload.payload = json::Object();
  empty_payload.meta = MustParse(R"({"b":null,"a":[]})").as_object();
  // Deliberately out of order: object keys are sorted, but list elements must keep their places.
  empty_payload.security.authors = std::vector<std::string>{"z", "a"};
  docs.push_back(empty_payload);
  for (const Document& d : docs) {
    // Starts with some text to show that the function appends and does not clear the string.
    std::string direct = "prefix";
    AppendCanonicalJson(direct, d);
    EXPECT_EQ(direct, "prefix" + json::WriteCanonical(ToJson(d)));
  }
}

TEST(DocumentJson, ToleratesMissingAndNullKeys) {
  auto d = DocumentFromJson(MustParse(
      R"({"uuid":"x","parentUuid":null,"deletedAt":null,"payload":null,"security":null,"extra":1})"));
  ASSERT_TRUE(d.has_value()) << d.error().message();
  // Apart from uuid, a default document is expected, so null and unknown keys must leave no trace.
  Document want;
  want.uuid = "x";
  EXPECT_EQ(*d, want);

  // Present but empty values differ from missing ones when read. ToJson leaves out an empty meta,
  // so this one would not survive another round trip as present.
  auto e =
      DocumentFromJson(MustParse(R"({"meta":{},"security":{"readers":[]}})"));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->meta, json::Object{});  // read back as present and empty
  EXPECT_EQ(e->security.readers, std::vector<std::string>{});
  EXPECT_EQ(e->security.authors, std::nullopt);
}

// Drops the record type from a result, so that the four readers can share one conditional
// expression below.
template <typename T>
base::Status StatusOf(const base::Result<T>& r) {
  if (r.has_value()) return base::Ok();
  return base::Fail(r.error());
}

TEST(RecordJson, RefusesWrongTypes) {
  struct Case {
    const char* what;
    const char* json;
    std::string_view key;  // named in the message
  };
  // Each row breaks one value. An array in place of the record fails in Open, so its message has
  // only the record name. 1e3 is refused although its value is whole, and 99999999999999999999
  // exceeds the int64_t maximum of 9223372036854775807. "!!!!" is a string and so passes the type
  // check, then fails in the base64 decoder.
  const Case cases[] = {
      {"document", R"([])", "document"},
      {"document", R"({"title":5})", "title"},
      {"document", R"({"parentUuid":1})", "parentUuid"},
      {"document", R"({"createdAt":"1"})", "createdAt"},
      {"document", R"({"createdAt":1.5})", "createdAt"},
      {"document", R"({"deletedAt":1e3})", "deletedAt"},
      {"document", R"({"updatedAt":99999999999999999999})", "updatedAt"},
      {"document", R"({"payload":[]})", "payload"},
      {"document", R"({"meta":"x"})", "meta"},
      {"document", R"({"security":"x"})", "security"},
      {"document", R"({"security":{"readers":["a",1]}})", "readers"},
      {"document", R"({"security":{"authors":"a"}})", "authors"},
      {"revision", R"({"snapshot":"!!!!"})", "snapshot"},
      {"revision", R"({"snapshot":5})", "snapshot"},
      {"revision", R"({"parentIds":"p"})", "parentIds"},
      {"revision", R"({"op":1})", "op"},
      {"pending", R"({"attempts":"2"})", "attempts"},
      {"conflict", R"({"branchRevisions":[null]})", "branchRevisions"},
      {"conflict", R"({"resolvedAt":true})", "resolvedAt"},
  };
  for (const auto& c : cases) {
    json::Value v = MustParse(c.json);
    // A string_view makes the comparisons below compare characters; with the plain pointer they
    // would compare addresses.
    std::string_view w = c.what;
    base::Status st = w == "document"   ? StatusOf(DocumentFromJson(v))
                      : w == "revision" ? StatusOf(RevisionFromJson(v))
                      : w == "pending"  ? StatusOf(PendingChangeFromJson(v))
                                        : StatusOf(ConflictFromJson(v));
    // Stops here on success, because the checks that follow read the error.
    ASSERT_FALSE(st.has_value()) << c.json;
    EXPECT_TRUE(st.error().Is(base::ErrorKind::kInvalidArgument)) << c.json;
    EXPECT_NE(st.error().message().find(c.key), std::string::npos)
        << st.error().message();
  }
}

TEST(RecordJson, OtherRecordsRoundTrip) {
  Revision rev;
  rev.uuid = "r";
  rev.app_uuid = "a";
  rev.doc_uuid = "d";
  rev.parent_ids = std::vector<std::string>{"p"};
  // The length is given because the text ends in a zero byte: nine bytes up to the closing brace
  // plus the zero make 10. Without it the string would stop at nine. The \xff byte is not valid
  // UTF-8, so the snapshot could not travel as plain JSON text.
  rev.snapshot = std::string("{\"x\":\"\xff\"}\0", 10);
  rev.snapshot_hash = "h";
  rev.author = "u";
  rev.device = "dv";
  // Not one of the valid kinds, because of its capital letter.
  rev.op = Operation("Update");
  rev.client_time = 1;
  rev.server_time = 2;
  rev.server_seq = 3;
  auto rev_back = RevisionFromJson(MustParse(json::WriteCompact(ToJson(rev))));
  ASSERT_TRUE(rev_back.has_value()) << rev_back.error().message();
  EXPECT_EQ(*rev_back,
            rev);  // bytes survive base64; an unknown op text is kept as it is

  // Every member has a non-empty or non-zero value, so the keys that may be left out are written
  // as well.
  PendingChange pc{.change_uuid = "c",
                   .app_uuid = "a",
                   .doc_uuid = "d",
                   .revision_uuid = "r",
                   .base_revision = "b",
                   .queued_at = 4,
                   .attempts = 2,
                   .last_error = "e"};
  EXPECT_EQ(PendingChangeFromJson(ToJson(pc)).value(), pc);

  Conflict cf{.uuid = "k",
              .app_uuid = "a",
              .doc_uuid = "d",
              .base_revision = "b",
              .branch_revisions = std::vector<std::string>{"x", "y"},
              .provisional_head = "x",
              .created_at = 5,
              .resolved_at = 6,
              .resolved_by = "u"};
  EXPECT_EQ(ConflictFromJson(ToJson(cf)).value(), cf);
  // The opposite case: baseRevision, resolvedAt and resolvedBy are left out and the unset branch
  // list is null, yet the result must equal the original.
  Conflict open;
  open.uuid = "k";
  EXPECT_EQ(ConflictFromJson(ToJson(open)).value(), open);
}

}  // namespace
}  // namespace orvane::model
