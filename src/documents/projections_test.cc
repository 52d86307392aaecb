#include "documents/projections.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "documents/store_test_util.h"

namespace orvane::documents {
namespace {

using testing::UnorderedElementsAre;

class ProjectionsTest : public testing_util::StoreTest {
 protected:
  std::vector<std::string> Refs(const std::string& uuid) {
    std::vector<std::string> out;
    auto rows = db_->Query(
        "SELECT field, value FROM doc_refs WHERE doc_uuid = ?", uuid);
    EXPECT_TRUE(rows.has_value());
    for (const auto& r : *rows) out.push_back(r.Text(0) + "=" + r.Text(1));
    return out;
  }
  std::string LinkRow(const std::string& uuid) {
    auto row = db_->QueryRow(
        "SELECT from_uuid || '>' || to_uuid || '/' || link_type FROM doc_links "
        "WHERE link_doc_uuid = ?",
        uuid);
    return row.has_value() && row->has_value() ? (*row)->Text(0) : "<none>";
  }
};

// The index is looked up by record identifiers only: it holds the payload's
// top-level texts that are UUIDs (in any accepted form) and nothing else.
TEST_F(ProjectionsTest, ReferenceIndexHoldsIdentifiersOnly) {
  const std::string id = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";
  const std::string upper = "0190A5E2-7B3C-7D4E-8F00-1A2B3C4D5E6F";
  const std::string braced = "{" + id + "}";
  const std::string bare = "0190a5e27b3c7d4e8f001a2b3c4d5e6f";
  model::Document d =
      Made(Doc("task", "t",
               R"({"a":")" + id + R"(","b":")" + upper + R"(","c":")" + braced +
                   R"(","d":")" + bare + R"(","s":"open","long":")" +
                   std::string(65, 'x') + R"(","almost":")" + id.substr(1) +
                   R"(x","e":"","n":5,"l":[")" + id + R"("],"z":null})"));
  EXPECT_THAT(Refs(d.uuid), UnorderedElementsAre("a=" + id, "b=" + upper,
                                                 "c=" + braced, "d=" + bare));

  // A text that becomes a number, and a removed field, lose their rows.
  d.payload = testing_util::Obj(R"({"a":1,"v":")" + id + R"("})");
  ASSERT_TRUE(store_->Update(d, d.revision_id).has_value());
  EXPECT_THAT(Refs(d.uuid), UnorderedElementsAre("v=" + id));

  // Trashed records keep theirs; design items are indexed like any record.
  ASSERT_TRUE(store_->Delete(d.uuid, d.revision_id).has_value());
  EXPECT_THAT(Refs(d.uuid), UnorderedElementsAre("v=" + id));
  model::Document form = Made(
      Doc("design:form", "f", R"({"name":"task","parent":")" + id + R"("})"));
  EXPECT_THAT(Refs(form.uuid), UnorderedElementsAre("parent=" + id));
}

TEST_F(ProjectionsTest, LinkRowsFollowTheLinkRecord) {
  model::Document link = Made(
      Doc("system:link", "l", R"({"fromUUID":"a","toUUID":"b","linkType":3})"));
  EXPECT_EQ(LinkRow(link.uuid), "a>b/");

  link.payload =
      testing_util::Obj(R"({"fromUUID":"a","toUUID":"c","linkType":"dup"})");
  ASSERT_TRUE(store_->Update(link, link.revision_id).has_value());
  EXPECT_EQ(LinkRow(link.uuid), "a>c/dup");

  ASSERT_TRUE(store_->Delete(link.uuid, link.revision_id).has_value());
  EXPECT_EQ(LinkRow(link.uuid), "<none>");
  ASSERT_TRUE(store_->Restore(link.uuid).has_value());
  EXPECT_EQ(LinkRow(link.uuid), "a>c/dup");

  // Other types never get a row.
  model::Document other =
      Made(Doc("task", "t", R"({"fromUUID":"a","toUUID":"b"})"));
  EXPECT_EQ(LinkRow(other.uuid), "<none>");
}

TEST_F(ProjectionsTest, LinksProjectorGuardsEndpointsItself) {
  // The pipeline refuses such a record first; the projector still refuses it
  // when called directly (sync and other callers).
  auto tx = db_->BeginImmediate();
  ASSERT_TRUE(tx.has_value());
  model::Document link = Doc("system:link", "l", R"({"fromUUID":"a"})");
  link.uuid = "l1";
  LinksProjector p;
  auto st = p.Project(*tx, link, model::kOpUpdate);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(),
            "links projection: system:link l1 missing endpoints");
}

}  // namespace
}  // namespace orvane::documents
