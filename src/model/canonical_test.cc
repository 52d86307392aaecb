/*
 * Pins the canonical encoding byte for byte. The document cases each change one BaseDoc and
 * compare it with text that Expect joins from fixed pieces, so a case spells out just the part
 * that differs. The other record types are compared with complete literals, first with optional
 * fields unset and then with them filled. The hash test checks which differences between documents
 * reach the hash. An expected string that has to change means that hashes of existing records
 * change too.
 */
#include "model/canonical.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "base/json.h"
#include "base/sha256.h"

namespace orvane::model {
namespace {

// Falls back to an empty object, so a failed parse is reported without being dereferenced.
json::Object ParseObject(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.has_value() && v->is_object() ? v->as_object() : json::Object{};
}

// Makes a number from a double, which has no source text to keep and so shows how the encoder
// formats it. ParseObject covers numbers that do have one.
json::Value Computed(double d) {
  auto v = json::Value::FromDouble(d);
  EXPECT_TRUE(v.has_value()) << d;
  return v.has_value() ? *v : json::Value();
}

// Short, distinct values make a swapped field visible. The payload and both security lists are set
// but empty, so they encode as {} and []. Parent, deletion time, conflict state and meta stay
// unset and do not appear.
Document BaseDoc() {
  Document d;
  d.uuid = "u1";
  d.app_uuid = "a1";
  d.type = "note";
  d.title = "T";
  d.created_at = 1;
  d.created_by = "cb";
  d.created_device = "cd";
  d.updated_at = 2;
  d.updated_by = "ub";
  d.updated_device = "ud";
  d.revision_id = "r1";
  d.payload = json::Object{};
  d.security.readers = std::vector<std::string>{};
  d.security.authors = std::vector<std::string>{};
  return d;
}

// The parts of the base record's encoding around the fields the cases change.
constexpr std::string_view kHead =
    R"({"uuid":"u1","appUuid":"a1","type":"note",)";
// These fields always follow the title, and no case changes them.
constexpr std::string_view kStamps =
    R"("createdAt":1,"createdBy":"cb","createdDevice":"cd","updatedAt":2,"updatedBy":"ub",)"
    R"("updatedDevice":"ud",)";
// Ends with two closing braces, one for security and one for the whole record, so it has to be the
// last piece.
constexpr std::string_view kOpenSecurity =
    R"("security":{"readers":[],"authors":[]}})";

// Joins the pieces in field order: head, parent and title, stamps, `between`, `tail`. `between`
// runs from deletedAt to conflictState; `tail` starts at the payload and must bring the record's
// closing brace.
std::string Expect(std::string_view parent_and_title, std::string_view between,
                   std::string_view tail) {
  return std::string(kHead) + std::string(parent_and_title) +
         std::string(kStamps) + std::string(between) + std::string(tail);
}

TEST(CanonicalJSON, DocumentCases) {
  // `change` edits a fresh base record, so cases do not depend on each other or on their order.
  struct Case {
    const char* name;
    std::function<void(Document&)> change;
    std::string want;
  };
  const std::string plain_title = R"("title":"T",)";
  const std::string rev = R"("revisionId":"r1",)";
  const Case cases[] = {
      {"base record", [](Document&) {},
       Expect(plain_title, rev,
              std::string(R"("payload":{},)") + std::string(kOpenSecurity))},
      {"parent present but empty is written",
       [](Document& d) { d.parent_uuid = ""; },
       Expect(R"("parentUuid":"","title":"T",)", rev,
              std::string(R"("payload":{},)") + std::string(kOpenSecurity))},
      {"parent set", [](Document& d) { d.parent_uuid = "p1"; },
       Expect(R"("parentUuid":"p1","title":"T",)", rev,
              std::string(R"("payload":{},)") + std::string(kOpenSecurity))},
      {"deleted at 0 is still written", [](Document& d) { d.deleted_at = 0; },
       Expect(plain_title, R"("deletedAt":0,"revisionId":"r1",)",
              std::string(R"("payload":{},)") + std::string(kOpenSecurity))},
      {"conflict state written when set",
       [](Document& d) { d.conflict_state = "open"; },
       Expect(plain_title, R"("revisionId":"r1","conflictState":"open",)",
              std::string(R"("payload":{},)") + std::string(kOpenSecurity))},
      {"payload never set is null", [](Document& d) { d.payload.reset(); },
       Expect(plain_title, rev,
              std::string(R"("payload":null,)") + std::string(kOpenSecurity))},
      {"payload keys in byte order, nested too, lists kept in order",
       [](Document& d) {
         // "B" is byte 0x42 and "a" is 0x61, so upper case sorts first. The object inside the list
         // is sorted as well, while the list [3,1] is not. By the same rule "é", which starts with
         // byte 0xC3, comes after "z" in the next case.
         d.payload = ParseObject(
             R"({"b":1,"a":{"z":[{"d":1,"c":2}],"y":null},"B":[3,1]})");
       },
       Expect(
           plain_title, rev,
           std::string(
               R"("payload":{"B":[3,1],"a":{"y":null,"z":[{"c":2,"d":1}]},"b":1},)") +
               std::string(kOpenSecurity))},
      {"non-ASCII keys sort by their UTF-8 bytes",
       [](Document& d) { d.payload = ParseObject(R"({"é":1,"z":2,"Z":3})"); },
       Expect(plain_title, rev,
              std::string(R"("payload":{"Z":3,"z":2,"é":1},)") +
                  std::string(kOpenSecurity))},
      {"numbers read from JSON keep their text",
       [](Document& d) {
         // Passing these through a double would drop the zero of 1.50, rewrite 1E5 and round the
         // 23-digit integer.
         d.payload = ParseObject(
             R"({"a":1.50,"b":-0,"c":1E5,"d":12345678901234567890123})");
       },
       Expect(
           plain_title, rev,
           std::string(
               R"("payload":{"a":1.50,"b":-0,"c":1E5,"d":12345678901234567890123},)") +
               std::string(kOpenSecurity))},
      {"computed numbers in their shortest form",
       [](Document& d) {
         json::Object p;
         // The pairs sit on both sides of the switch to exponents: 1e20 is written in plain digits
         // and 1e21 as 1e+21, 0.000001 stays plain and 1.5e-7 does not. Negative exponents are not
         // padded to two digits.
         p.Set("a", Computed(1e21));
         p.Set("b", Computed(1.5e-7));
         p.Set("c", Computed(2e-10));
         p.Set("d", Computed(1e20));
         p.Set("e", Computed(0.000001));
         p.Set("f", Computed(0.0));
         p.Set("g", Computed(-2.5));
         // This is one beyond 2^53 in size, which a double cannot hold exactly, so it is made from
         // an int64_t and must keep its last digit.
         p.Set("h", json::Value(int64_t{-9007199254740993}));
         d.payload = std::move(p);
       },
       Expect(plain_title, rev,
              std::string(
                  R"("payload":{"a":1e+21,"b":1.5e-7,"c":2e-10,)"
                  R"("d":100000000000000000000,"e":0.000001,"f":0,"g":-2.5,)"
                  R"("h":-9007199254740993},)") +
                  std::string(kOpenSecurity))},
      {"title with HTML-significant characters",
       [](Document& d) { d.title = "<b>Tom & Jerry</b>"; },
       Expect(R"("title":"\u003cb\u003eTom \u0026 Jerry\u003c/b\u003e",)", rev,
              std::string(R"("payload":{},)") + std::string(kOpenSecurity))},
      {"control characters, quote, backslash, line separators",
       [](Document& d) {
         // Control characters below 0x20 and the two line separators are escaped, but 0x7f and é
         // are written as they are. The expected text adds 0x7f from an ordinary literal, since a
         // raw string has no escapes.
         d.title = "\"\\\b\f\n\r\t\x01\x1f\x7f \u2028\u2029é";
       },
       Expect(R"("title":"\"\\\b\f\n\r\t\u0001\u001f)"
              "\x7f"
              R"( \u2028\u2029é",)",
              rev,
              std::string(R"("payload":{},)") + std::string(kOpenSecurity))},
      {"invalid UTF-8 becomes U+FFFD, in values and keys",
       [](Document& d) {
         d.title =
             "a\xff"
             "b\xc3";
         json::Object p;
         p.Set("k\xfe", json::Value("v\x80"));
         d.payload = std::move(p);
       },
       Expect(R"("title":"a\ufffdb\ufffd",)", rev,
              std::string(R"("payload":{"k\ufffd":"v\ufffd"},)") +
                  std::string(kOpenSecurity))},
      {"payload keys are escaped like text",
       [](Document& d) { d.payload = ParseObject(R"({"<k>":"a&b"})"); },
       Expect(plain_title, rev,
              std::string(R"("payload":{"\u003ck\u003e":"a\u0026b"},)") +
                  std::string(kOpenSecurity))},
      {"empty meta is left out", [](Document& d) { d.meta = json::Object{}; },
       Expect(plain_title, rev,
              std::string(R"("payload":{},)") + std::string(kOpenSecurity))},
      {"meta written with sorted keys after payload",
       [](Document& d) {
         // Given in the order files, attachments to show the sorting at both levels. Meta sits
         // between payload and security.
         d.meta = ParseObject(R"({"files":[],"attachments":{"b":1,"a":2}})");
       },
       Expect(
           plain_title, rev,
           std::string(
               R"("payload":{},"meta":{"attachments":{"a":2,"b":1},"files":[]},)") +
               std::string(kOpenSecurity))},
      {"security keeps readers before authors and list order",
       [](Document& d) {
         // The readers are deliberately out of order: lists are not sorted, so the same names in
         // another order give other bytes.
         d.security.readers = std::vector<std::string>{"user:b", "user:a"};
         d.security.authors = std::vector<std::string>{"nobody"};
       },
       Expect(
           plain_title, rev,
           R"("payload":{},"security":{"readers":["user:b","user:a"],"authors":["nobody"]}})")},
      {"security lists never set are null",
       [](Document& d) { d.security = SecurityMeta{}; },
       Expect(plain_title, rev,
              R"("payload":{},"security":{"readers":null,"authors":null}})")},
  };
  for (const auto& c : cases) {
    Document d = BaseDoc();
    c.change(d);
    auto got = CanonicalJSON(d);
    // Stops before the result is dereferenced, and the name tells which case failed.
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(CanonicalJSON, NonFiniteNumbersCannotBeEncoded) {
  // A payload value is a json::Value, which refuses NaN and infinities when it
  // is made, so a write that computed one fails before it can store a record
  // that other devices cannot hash.
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    auto v = json::Value::FromDouble(d);
    ASSERT_FALSE(v.has_value()) << d;
  }
}

TEST(SnapshotHash, HashesTheCanonicalBytes) {
  Document d = BaseDoc();
  d.payload = ParseObject(R"({"b":1,"a":2})");
  auto bytes = CanonicalJSON(d);
  auto hash = SnapshotHash(d);
  ASSERT_TRUE(bytes.has_value() && hash.has_value());
  EXPECT_EQ(*hash, base::Sha256Hex(*bytes));
  // SHA-256 gives 32 bytes, written as two hexadecimal digits each.
  EXPECT_EQ(hash->size(), 64u);

  // Absent and empty meta hash alike; a parent present-but-empty does not hash
  // like none.
  Document with_empty_meta = d;
  // The optional now holds an empty object instead of nothing, a difference the encoding drops for
  // meta but keeps for the parent below.
  with_empty_meta.meta = json::Object{};
  EXPECT_EQ(SnapshotHash(with_empty_meta).value(), *hash);
  Document with_empty_parent = d;
  with_empty_parent.parent_uuid = "";
  EXPECT_NE(SnapshotHash(with_empty_parent).value(), *hash);
  // The payload's member order plays no part.
  Document reordered = d;
  reordered.payload = ParseObject(R"({"a":2,"b":1})");
  EXPECT_EQ(SnapshotHash(reordered).value(), *hash);
  // The revision id is part of the hashed bytes.
  Document next = d;
  // Two revisions with the same content therefore have different hashes.
  next.revision_id = "r2";
  EXPECT_NE(SnapshotHash(next).value(), *hash);
}

TEST(CanonicalJSON, OtherRecords) {
  Revision rev;
  rev.uuid = "r";
  rev.app_uuid = "a";
  rev.doc_uuid = "d";
  // The snapshot is encoded as bytes, not nested as JSON. Its 7 bytes give 12 base64 characters,
  // the last two of them padding.
  rev.snapshot = R"({"x":1})";
  rev.snapshot_hash = "h";
  rev.author = "u";
  rev.device = "dev";
  rev.op = kOpCreate;
  rev.client_time = 5;
  EXPECT_EQ(
      CanonicalJSON(rev).value(),
      R"({"uuid":"r","appUuid":"a","docUuid":"d","parentIds":null,)"
      R"("snapshot":"eyJ4IjoxfQ==","snapshotHash":"h","author":"u","device":"dev",)"
      R"("op":"create","clientTime":5})");
  // Unset parents were written as null above; once set they keep the order p2, p1. The server
  // fields appear just when filled.
  rev.parent_ids = std::vector<std::string>{"p2", "p1"};
  rev.server_time = 7;
  rev.server_seq = 9;
  EXPECT_EQ(
      CanonicalJSON(rev).value(),
      R"({"uuid":"r","appUuid":"a","docUuid":"d","parentIds":["p2","p1"],)"
      R"("snapshot":"eyJ4IjoxfQ==","snapshotHash":"h","author":"u","device":"dev",)"
      R"("op":"create","clientTime":5,"serverTime":7,"serverSeq":9})");

  PendingChange pc;
  pc.change_uuid = "c";
  pc.app_uuid = "a";
  pc.doc_uuid = "d";
  pc.revision_uuid = "r";
  pc.queued_at = 3;
  // A zero attempts count is written, while the unset base revision and last error are left out.
  EXPECT_EQ(
      CanonicalJSON(pc).value(),
      R"({"changeUuid":"c","appUuid":"a","docUuid":"d","revisionUuid":"r",)"
      R"("queuedAt":3,"attempts":0})");
  pc.base_revision = "b";
  pc.attempts = 2;
  pc.last_error = "x<y";
  EXPECT_EQ(
      CanonicalJSON(pc).value(),
      R"({"changeUuid":"c","appUuid":"a","docUuid":"d","revisionUuid":"r",)"
      R"("baseRevision":"b","queuedAt":3,"attempts":2,"lastError":"x\u003cy"})");

  Conflict cf;
  cf.uuid = "k";
  cf.app_uuid = "a";
  cf.doc_uuid = "d";
  cf.provisional_head = "h";
  cf.created_at = 4;
  EXPECT_EQ(CanonicalJSON(cf).value(),
            R"({"uuid":"k","appUuid":"a","docUuid":"d","branchRevisions":null,)"
            R"("provisionalHead":"h","createdAt":4})");
  cf.base_revision = "b";
  cf.branch_revisions = std::vector<std::string>{};
  // A resolved time of 0 is written because it has been set; above, where it was not, the key is
  // missing. The empty branch list likewise gives [] instead of null.
  cf.resolved_at = 0;
  cf.resolved_by = "u";
  EXPECT_EQ(
      CanonicalJSON(cf).value(),
      R"({"uuid":"k","appUuid":"a","docUuid":"d","baseRevision":"b","branchRevisions":[],)"
      R"("provisionalHead":"h","createdAt":4,"resolvedAt":0,"resolvedBy":"u"})");

  EXPECT_EQ(CanonicalJSON(std::vector<std::string>{"b", "a&"}).value(),
            R"(["b","a\u0026"])");
  // Sorting the keys leaves number text alone, so 1.0 does not become 1.
  EXPECT_EQ(
      CanonicalJSON(ParseObject(R"({"b":{"d":1,"c":2},"a":1.0})")).value(),
      R"({"a":1.0,"b":{"c":2,"d":1}})");
}

}  // namespace
}  // namespace orvane::model
