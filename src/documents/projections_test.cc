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

TEST_F(ProjectionsTest, ReferenceIndexHoldsShortTextsOnly) {
  const std::string b64(64, 'x');
  std::string three_byte;  // 22 characters, 66 bytes
  for (int i = 0; i < 22; ++i) three_byte += "\xe2\x82\xac";
  model::Document d = Made(Doc(
      "task", "t",
      R"({"a":")" + b64 + R"(","b":")" + std::string(65, 'x') + R"(","c":")" +
          three_byte +
          R"(","e":"","n":5,"l":["x"],"o":{"k":"v"},"z":null,"t":true,"u":"ok"})"));
  EXPECT_THAT(Refs(d.uuid), UnorderedElementsAre("a=" + b64, "u=ok"));

  // A text that becomes a number, and a removed field, lose their rows.
  d.payload = testing_util::Obj(R"({"a":1,"v":"new"})");
  ASSERT_TRUE(store_->Update(d, d.revision_id).has_value());
  EXPECT_THAT(Refs(d.uuid), UnorderedElementsAre("v=new"));

  // Trashed records keep theirs; design items are indexed like any record.
  ASSERT_TRUE(store_->Delete(d.uuid, d.revision_id).has_value());
  EXPECT_THAT(Refs(d.uuid), UnorderedElementsAre("v=new"));
  model::Document form = Made(Doc("design:form", "f", R"({"name":"task"})"));
  EXPECT_THAT(Refs(form.uuid), UnorderedElementsAre("name=task"));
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
