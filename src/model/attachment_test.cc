/*
 * Feeds small JSON meta objects to the attachment functions and checks what they read, rewrite and
 * write out. Meta parses the input text, WithVersions builds the shared case of one entry A with
 * earlier versions B and C, and Stored and Ids reduce results to something easy to compare.
 * AttachmentRefs gives the flat order of UUIDs, AttachmentRefList the fields of each entry. The
 * editing functions return a new object, so two of their tests compare the input's text before and
 * after.
 */
#include "model/attachment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"

namespace orvane::model {
namespace {

// The four ids differ just in the last digit. WithVersions uses A, B and C, which leaves D as an
// id that matches nothing unless a test puts it in.
constexpr char kA[] = "0190a5e2-7b3c-7d4e-8f00-00000000000a";
constexpr char kB[] = "0190a5e2-7b3c-7d4e-8f00-00000000000b";
constexpr char kC[] = "0190a5e2-7b3c-7d4e-8f00-00000000000c";
constexpr char kD[] = "0190a5e2-7b3c-7d4e-8f00-00000000000d";

// Bad test input is recorded as a failure and replaced by an empty object, so the caller can go on
// without dereferencing a failed parse.
json::Object Meta(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value() && v->is_object()) << text;
  return v.has_value() && v->is_object() ? v->as_object() : json::Object();
}

std::string Stored(const json::Object& meta) {
  return json::WriteCompact(json::Value(meta));
}

// Keeps order and duplicates, so a version listed twice would show up in a comparison.
std::vector<std::string> Ids(const std::vector<AttachmentRef>& refs) {
  std::vector<std::string> out;
  for (const auto& r : refs) out.push_back(r.uuid);
  return out;
}

// A with versions B and C, each with its own note, time and author, after
// the given entries.
json::Object WithVersions(std::string before = "") {
  // `before` is pasted in as raw JSON ahead of A, so it must be empty or end with a comma:
  // "\"<D>\"," gives the list [D, A]. Version C has a filename and a time but neither note nor
  // author.
  return Meta(std::string(R"({"other":{"x":1},"attachments":[)") + before +
              R"({"uuid":")" + kA +
              R"(","filename":"a.pdf","size":3,"note":"third","at":30,)" +
              R"("by":"u3","versions":[{"uuid":")" + kB +
              R"(","filename":"b.pdf","note":"second","at":20,"by":"u2"},)" +
              R"({"uuid":")" + kC + R"(","filename":"c.pdf","at":10}]}]})");
}

TEST(AttachmentRefList, NothingReadableGivesNothing) {
  // The list may be missing, of the wrong type, null or empty. An object that would be a valid
  // entry by itself does not count as a list of one.
  for (const char* meta :
       {R"({})", R"({"attachments":"x"})", R"({"attachments":7})",
        R"({"attachments":{"uuid":"0190a5e2-7b3c-7d4e-8f00-00000000000a"}})",
        R"({"attachments":null})", R"({"attachments":[]})"}) {
    json::Object m = Meta(meta);
    EXPECT_TRUE(AttachmentRefList(&m).empty()) << meta;
    EXPECT_TRUE(AttachmentRefs(&m).empty()) << meta;
    // A null lookup is allowed when asking for views.
    EXPECT_TRUE(AttachmentViews(&m, nullptr).empty()) << meta;
  }
  EXPECT_TRUE(AttachmentRefList(nullptr).empty());
}

TEST(AttachmentRefList, SkipsWhatDoesNotDecode) {
  // Of the six elements two are kept: the plain text A and the object C. The object with a bad
  // UUID, the number, the null and the nested list holding B are dropped without affecting their
  // neighbours.
  json::Object m =
      Meta(std::string(R"({"attachments":[")") + kA +
           R"(",{"uuid":"nope"},7,null,[")" + kB + R"("],{"uuid":")" + kC +
           R"(","size":12,"filename":5,"note":"n"}]})");
  std::vector<AttachmentRef> refs = AttachmentRefList(&m);
  ASSERT_EQ(refs.size(), 2u);
  // Compares the whole struct, so a plain text entry must leave each field but the UUID at its
  // default.
  EXPECT_EQ(refs[0], AttachmentRef{.uuid = kA});
  EXPECT_EQ(refs[1].uuid, kC);
  EXPECT_EQ(refs[1].size, 12);
  // A field of the wrong type falls back to its default; the entry and its other fields survive.
  EXPECT_EQ(refs[1].filename, "");  // not text
  EXPECT_EQ(refs[1].note, "n");
}

// Upper case, no hyphens, braces and the urn prefix are all accepted, and the text comes back
// unchanged rather than in one normal form.
TEST(AttachmentRefList, UuidFormsAreKeptAsStored) {
  for (std::string id :
       {std::string("0190A5E2-7B3C-7D4E-8F00-00000000000A"),
        std::string("0190a5e27b3c7d4e8f0000000000000a"),
        std::string("{0190a5e2-7b3c-7d4e-8f00-00000000000a}"),
        std::string("urn:uuid:0190a5e2-7b3c-7d4e-8f00-00000000000a")}) {
    json::Object m = Meta(R"({"attachments":[")" + id + R"("]})");
    EXPECT_EQ(AttachmentRefs(&m), std::vector<std::string>{id});
  }
}

// A number that does not read gives 0 and keeps the entry. 12.9 is not cut to 12, 1e3 is refused
// although its value is whole, and one past the int64_t maximum gives 0 instead of the maximum.
TEST(AttachmentRefList, NumberRule) {
  struct Case {
    const char* size;
    int64_t want;
  };
  // Numbers are held as exact text: only integral text reads as a value.
  const Case cases[] = {{"12", 12},
                        {"-4", -4},
                        {"12.9", 0},
                        {"1e3", 0},
                        {"\"12\"", 0},
                        {"true", 0},
                        {"9223372036854775807", 9223372036854775807},
                        {"9223372036854775808", 0}};
  for (const Case& c : cases) {
    // The case text goes in without added quotes, so "\"12\"" becomes a JSON string and "true" a
    // boolean. Size and time get the same text because both follow the same rule.
    json::Object m =
        Meta(std::string(R"({"attachments":[{"uuid":")") + kA + R"(","size":)" +
             c.size + R"(,"at":)" + c.size + "}]}");
    std::vector<AttachmentRef> refs = AttachmentRefList(&m);
    ASSERT_EQ(refs.size(), 1u) << c.size;
    EXPECT_EQ(refs[0].size, c.want) << c.size;
    EXPECT_EQ(refs[0].at, c.want) << c.size;
  }
}

TEST(AttachmentRefList, VersionsAreOneLevelDeep) {
  // A holds B, a bad entry and D as plain text, and B holds C. B stays but loses C, the bad entry
  // is skipped, and D is read as it would be at the top level.
  json::Object m =
      Meta(std::string(R"({"attachments":[{"uuid":")") + kA +
           R"(","versions":[{"uuid":")" + kB + R"(","versions":[{"uuid":")" +
           kC + R"("}]},{"uuid":"bad"},")" + kD + R"("]}]})");
  std::vector<AttachmentRef> refs = AttachmentRefList(&m);
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(Ids(refs[0].versions), (std::vector<std::string>{kB, kD}));
  EXPECT_TRUE(refs[0].versions[0].versions.empty());
  EXPECT_EQ(AttachmentRefs(&m), (std::vector<std::string>{kA, kB, kD}));
}

TEST(AttachmentRefs, EntryThenVersions) {
  json::Object m = WithVersions();
  // The current file comes first, then its versions in stored order.
  EXPECT_EQ(AttachmentRefs(&m), (std::vector<std::string>{kA, kB, kC}));
}

TEST(WithAttachmentRef, ReplacesCoveringEntryInPlaceOrAppends) {
  const json::Object base = WithVersions(std::string("\"") + kD + "\",");
  // base: [D, A{versions B, C}]
  ASSERT_EQ(AttachmentRefs(&base), (std::vector<std::string>{kD, kA, kB, kC}));
  struct Case {
    const char* id;
    std::vector<std::string> want;  // every UUID in order
  };
  const Case cases[] = {
      {kA, {kD, kA, kB, kC}},  // current file: refreshed in place
      {kB, {kD, kB, kC}},      // earlier version becomes current, not twice
      {"0190a5e2-7b3c-7d4e-8f00-0000000000ee",
       {kD, kA, kB, kC, "0190a5e2-7b3c-7d4e-8f00-0000000000ee"}},
  };
  for (const Case& c : cases) {
    // The ref has no versions of its own, so B and C in the expected lists can come just from the
    // entry being replaced. For id B the entry A{B, C} turns into B{C}: A goes, and B is taken out
    // of the versions.
    AttachmentRef ref{.uuid = c.id, .filename = "new.pdf", .size = 9};
    json::Object out = WithAttachmentRef(&base, ref);
    EXPECT_EQ(AttachmentRefs(&out), c.want) << c.id;
    for (const AttachmentRef& e : AttachmentRefList(&out)) {
      if (e.uuid == c.id) {
        EXPECT_EQ(e.filename, "new.pdf");
        // A's old note was "third"; an empty note here shows that it is not merged into the new
        // entry.
        EXPECT_EQ(e.note, "");  // every own field comes from ref
      }
    }
  }
}

TEST(WithNewAttachmentVersion, SupersedesWholeEntry) {
  const json::Object meta = WithVersions();
  const std::string before = Stored(meta);
  // Naming the current file or either earlier version must give the same result, because each of
  // them stands for the whole entry.
  for (const char* old : {kA, kB, kC}) {
    // The C listed under `next` must be ignored. The versions come from the superseded entry, and
    // taking both would list C twice.
    AttachmentRef next{.uuid = kD,
                       .filename = "d.pdf",
                       .note = "fourth",
                       .versions = {AttachmentRef{.uuid = kC}}};
    json::Object out = WithNewAttachmentVersion(&meta, old, next);
    std::vector<AttachmentRef> refs = AttachmentRefList(&out);
    ASSERT_EQ(refs.size(), 1u) << old;
    EXPECT_EQ(refs[0].uuid, kD);
    EXPECT_EQ(refs[0].note, "fourth");
    EXPECT_EQ(Ids(refs[0].versions), (std::vector<std::string>{kA, kB, kC}));
    // The old current file moves to the front of the versions with its own note, time and author.
    EXPECT_EQ(refs[0].versions[0].note, "third");
    EXPECT_EQ(refs[0].versions[0].at, 30);
    EXPECT_EQ(refs[0].versions[0].by, "u3");
    EXPECT_TRUE(out.Find("other") != nullptr);
  }
  EXPECT_EQ(Stored(meta), before);

  // D is not in the meta, so the new entry is appended after A. Its given version C is dropped
  // here too, which leaves a ref with just a UUID.
  json::Object appended = WithNewAttachmentVersion(
      &meta, kD, AttachmentRef{.uuid = kD, .versions = {{.uuid = kC}}});
  std::vector<AttachmentRef> refs = AttachmentRefList(&appended);
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[1], AttachmentRef{.uuid = kD});
}

TEST(WithoutAttachmentRef, DropsWholeEntry) {
  const json::Object meta = WithVersions();
  const std::string before = Stored(meta);
  // Removing an earlier version removes its whole entry. With no entry left the "attachments" key
  // goes as well, instead of staying as an empty list.
  for (const char* id : {kA, kC}) {
    json::Object out = WithoutAttachmentRef(&meta, id);
    EXPECT_EQ(out.Find("attachments"), nullptr) << id;
    EXPECT_NE(out.Find("other"), nullptr);
  }
  json::Object same = WithoutAttachmentRef(&meta, kD);
  EXPECT_EQ(AttachmentRefs(&same), (std::vector<std::string>{kA, kB, kC}));
  EXPECT_EQ(Stored(meta), before);

  // A plain UUID text and unknown keys are rewritten in the stored form.
  json::Object loose =
      Meta(std::string(R"({"attachments":[")") + kA + R"(",{"uuid":")" + kB +
           R"(","size":0,"at":-1,"junk":1},7]})");
  // D matches nothing, so what changes is form alone: the text A becomes an object, B loses its
  // zero size, negative time and unknown key, and the 7 disappears.
  json::Object out = WithoutAttachmentRef(&loose, kD);
  EXPECT_EQ(Stored(out), std::string(R"({"attachments":[{"uuid":")") + kA +
                             R"("},{"uuid":")" + kB + R"("}]})");
}

TEST(AttachmentRef, StoredFormLeavesOutEmptyFields) {
  // A size of 5 is written, while a time of 0 and a size of -1 are left out, in the entry and in
  // its version alike.
  AttachmentRef ref{.uuid = kA,
                    .size = 5,
                    .at = 0,
                    .versions = {AttachmentRef{.uuid = kB, .size = -1}}};
  EXPECT_EQ(json::WriteCompact(ToJson(ref)),
            std::string(R"({"uuid":")") + kA + R"(","size":5,"versions":[)" +
                R"({"uuid":")" + kB + R"("}]})");
}

TEST(AttachmentViews, LooksUpEveryVersion) {
  json::Object meta = WithVersions();
  // Knows A and C but not B, to tell a row that is not found from one that is found with an empty
  // type.
  AttachmentLookup lookup =
      [](std::string_view id) -> std::optional<AttachmentRowInfo> {
    if (id == kA) return AttachmentRowInfo{"application/pdf", "complete"};
    if (id == kC) return AttachmentRowInfo{"", "pending"};
    return std::nullopt;
  };
  std::vector<AttachmentView> views = AttachmentViews(&meta, lookup);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].state, "complete");
  EXPECT_EQ(views[0].mime, "application/pdf");
  ASSERT_EQ(views[0].versions.size(), 2u);
  // B has no row, yet it stays in the list as "missing" and keeps the note from its ref.
  EXPECT_EQ(views[0].versions[0].state, "missing");
  EXPECT_EQ(views[0].versions[1].state, "pending");
  EXPECT_EQ(views[0].versions[0].note, "second");

  for (const AttachmentView& v : AttachmentViews(&meta, nullptr)) {
    EXPECT_EQ(v.state, "missing");
  }
  json::Object bare = Meta(std::string(R"({"attachments":[")") + kA + "\"]}");
  // Unlike the stored form, a view writes an empty filename and a zero size. The type and versions
  // are still left out when empty.
  EXPECT_EQ(json::WriteCompact(ToJson(AttachmentViews(&bare, nullptr)[0])),
            std::string(R"({"uuid":")") + kA +
                R"(","filename":"","size":0,"state":"missing"})");
}

TEST(Attachment, JsonRoundTrip) {
  // Neighbouring fields get different values, so mixing two of them up in one direction breaks the
  // comparison.
  Attachment a{.uuid = kA,
               .app_uuid = kB,
               .doc_uuid = kC,
               .filename = "x.txt",
               .size = 3,
               .sha256 = "ab",
               .created_at = 7,
               .created_by = "u",
               .state = "pending"};
  auto back = AttachmentFromJson(ToJson(a));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, a);
  // The object has its size as text and no UUID; the result is an error, not an Attachment filled
  // with defaults.
  auto bad = AttachmentFromJson(*json::Parse(R"({"size":"3"})"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Is(base::ErrorKind::kInvalidArgument));
}

}  // namespace
}  // namespace orvane::model
