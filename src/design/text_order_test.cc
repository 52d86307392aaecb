// The order of texts in views, against the table of names in several scripts
// in testdata/text_order.json, which the page's tests read too: two values
// compared, groups ordered by their labels, and every way the record tables
// sort (a sort column of a field the table holds no column of, the cached
// places of a column it holds, whole answers and pages followed by cursors,
// both directions).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "appdb/test_support.h"
#include "design/grouping.h"
#include "design/test_json.h"
#include "design/view_index.h"
#include "design/view_sort.h"
#include "documents/store.h"

namespace orvane::design {
namespace {

using test_json::J;
using test_json::Obj;

// A text of the table and the place of its list: texts of one list are
// equal to the order, a lower place comes first.
struct Text {
  std::string text;
  int place = 0;
};

std::vector<Text> TableTexts() {
  std::ifstream in(std::string(ORVANE_TEST_SRCDIR) +
                   "/testdata/text_order.json");
  std::stringstream file;
  file << in.rdbuf();
  auto table = json::Parse(file.str());
  EXPECT_TRUE(table.has_value());
  std::vector<Text> out;
  if (!table) return out;
  int place = 0;
  for (const json::Value& equal : table->Find("order")->as_array()) {
    for (const json::Value& t : equal.as_array())
      out.push_back(Text{t.as_string(), place});
    ++place;
  }
  EXPECT_GT(out.size(), 50u);
  return out;
}

int Cmp(int a, int b) { return a < b ? -1 : (a > b ? 1 : 0); }

TEST(TextOrder, ValuesCompareAsTheTableOrdersThem) {
  Field field;
  field.name = "name";
  field.type = "text";
  const std::vector<Text> texts = TableTexts();
  for (const Text& a : texts) {
    for (const Text& b : texts) {
      const json::Value va(a.text), vb(b.text);
      EXPECT_EQ(CompareViewValues(&va, &vb, &field), Cmp(a.place, b.place))
          << a.text << " against " << b.text;
    }
  }
}

TEST(TextOrder, GroupsGoByTheirLabels) {
  // The keys are identifiers in the reverse of the labels' order, so that
  // an order by key shows.
  const std::vector<Text> texts = TableTexts();
  std::map<std::string, int> place;
  std::map<std::string, std::string> label;
  std::vector<std::string> keys;
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string key = fmt::format("k{:03}", texts.size() - i);
    place[key] = texts[i].place;
    label[key] = texts[i].text;
    keys.push_back(key);
  }
  std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
  const GroupLabelFn label_of = [&](const std::string& key) {
    return label.at(key);
  };
  const std::vector<std::string> ordered =
      OrderedGroupKeysBy(nullptr, keys, &label_of);
  ASSERT_EQ(ordered.size(), keys.size());
  for (size_t i = 1; i < ordered.size(); ++i) {
    EXPECT_LE(place[ordered[i - 1]], place[ordered[i]])
        << label[ordered[i - 1]] << " before " << label[ordered[i]];
  }
}

constexpr char kApp[] = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";
constexpr char kUser[] = "11111111-1111-4111-8111-111111111111";

class TextOrderTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = appdb::testing_util::NewPlainApp(tmp_.Sub("app.db"), kApp);
    ASSERT_NE(db_, nullptr);
    security::Identity who = security::NewIdentity(kUser, "dev", {}, {});
    who.role = "editor";
    store_ = std::make_unique<documents::Store>(db_, who);
    Form form;
    form.document_type = "person";
    Field name;
    name.name = "name";
    name.type = "text";
    form.fields = {name};
    bundle_ = std::make_shared<Bundle>(*NewBundle(std::nullopt, {form}, {}));
    index_ = ViewIndex::New(
        db_, [b = bundle_] { return b; }, ViewIndex::Options{.step_rows = 7});
    store_->RegisterProjector(index_);
  }
  void TearDown() override {
    store_.reset();
    if (db_) (void)db_->Close();
  }

  // The places of the rows of every page of the view, `limit` rows a page
  // (0: the whole answer at once), following the cursors.
  std::vector<int> Places(std::string_view view_json, size_t limit,
                          const std::map<std::string, int>& place) {
    auto v = ViewFromJson(J(view_json));
    EXPECT_TRUE(v.has_value());
    auto source = index_->Source(store_->identity());
    ViewPageRequest page;
    page.all = limit == 0;
    page.limit = limit == 0 ? 200 : limit;
    std::vector<int> out;
    for (int pages = 0; pages < 100; ++pages) {
      auto data = ComputeViewPage(*v, bundle_.get(), "user:me",
                                  ZonedTime{0, *LocateZone("UTC")}, *source,
                                  nullptr, page);
      EXPECT_TRUE(data.has_value()) << data.error().message();
      if (!data) break;
      for (const json::Value& r : data->Find("rows")->as_array())
        out.push_back(place.at(r.Find("title")->as_string()));
      const json::Value* cursor = data->Find("cursor");
      if (cursor == nullptr) break;
      page.cursor = cursor->as_string();
    }
    return out;
  }

  appdb::testing_util::TempDir tmp_;
  std::shared_ptr<appdb::DB> db_;
  std::unique_ptr<documents::Store> store_;
  std::shared_ptr<Bundle> bundle_;
  std::shared_ptr<ViewIndex> index_;
};

TEST_F(TextOrderTableTest, EveryWayTheTablesSortFollowsTheTable) {
  std::vector<Text> texts = TableTexts();
  std::shuffle(texts.begin(), texts.end(), std::mt19937(11));
  std::map<std::string, int> place;
  for (const Text& t : texts) {
    model::Document d;
    d.app_uuid = kApp;
    d.type = "person";
    d.title = t.text;
    d.payload = json::Object{{"name", json::Value(t.text)}};
    ASSERT_TRUE(store_->Create(d).has_value());
    place[t.text] = t.place;
  }
  // A sort alone reads the field through a sort column; a filter on the
  // same field makes the table hold a column of it, whose cached places
  // the sort reads.
  const std::string sort_only = R"({"name":"v","documentType":"person",
      "sort":[{"field":"name","desc":DESC}]})";
  const std::string with_column = R"({"name":"v","documentType":"person",
      "filter":{"field":"name","op":"not_empty"},
      "sort":[{"field":"name","desc":DESC}]})";
  for (const std::string& shape : {sort_only, with_column}) {
    for (bool desc : {false, true}) {
      std::string view = shape;
      view.replace(view.find("DESC"), 4, desc ? "true" : "false");
      for (size_t limit : {size_t{0}, size_t{4}}) {
        SCOPED_TRACE(view + " limit " + std::to_string(limit));
        const std::vector<int> got = Places(view, limit, place);
        EXPECT_EQ(got.size(), texts.size());
        std::vector<int> want = got;
        if (desc) {
          std::sort(want.rbegin(), want.rend());
        } else {
          std::sort(want.begin(), want.end());
        }
        EXPECT_EQ(got, want);
      }
    }
  }
}

}  // namespace
}  // namespace orvane::design
