// The record page's related lists over a real socket: paging, row
// summaries with labels, to-do progress, line items, comment authors and the
// list filters of the children endpoint.
#include "documents/store.h"
#include "runtime/api/records_test_util.h"

namespace orvane::runtime {
namespace {

using testing::Answer;
using testing::J;
using testing::Sorted;
using testing::Str;
using testing::W;

// Sets up a small design with one child type for each way a list can be shown: plain rows, to-dos
// finished by a text value or by a checkbox, comments and line items. Most tests hang their
// records on one project, "Roof", and read its lists back through the children endpoint.
class DocPageApiTest : public testing::RecordApiTest {
 protected:
  void SetUp() override {
    RecordApiTest::SetUp();
    // The local user is set first because me_ is built from its uuid, in the "user:" form that
    // person fields and authors hold.
    ASSERT_TRUE(rt_->Profile().SetLocalUser("Pat", "pat@example.com"));
    me_ = "user:" + rt_->Profile().LocalUser()->uuid;
    SetApplication(R"({"documentTypes":[
        {"name":"project","titleField":"name"},
        {"name":"milestone","titleField":"name"},
        {"name":"todo","kind":"task","doneField":"state","doneValue":"Done"},
        {"name":"chore","kind":"task","doneField":"done","titleField":"title"},
        {"name":"remark","kind":"comment","bodyField":"text",
         "authorField":"by"},
        {"name":"order","titleField":"number"},
        {"name":"line","label":"Order line","kind":"line_item",
         "titleField":"product"}]})");
    AddForm(R"({"documentType":"project","fields":[
        {"name":"name","type":"text"}]})");
    AddForm(R"({"documentType":"milestone","fields":[
        {"name":"name","type":"text"},
        {"name":"project","type":"reference",
         "reference":{"targetType":"project"}},
        {"name":"due","type":"date"},
        {"name":"owner","type":"person"},
        {"name":"status","type":"select","options":["open","late"]},
        {"name":"notes","type":"text"}]})");
    // Both "Done" and "done" are valid options, so a test can tell exact matching from matching
    // that ignores case.
    AddForm(R"({"documentType":"todo","fields":[
        {"name":"what","type":"text"},
        {"name":"milestone","type":"reference",
         "reference":{"targetType":"milestone"}},
        {"name":"state","type":"select","options":["Open","Done","done"]}]})");
    AddForm(R"({"documentType":"chore","fields":[
        {"name":"title","type":"text"},
        {"name":"project","type":"reference",
         "reference":{"targetType":"project"}},
        {"name":"done","type":"checkbox"}]})");
    AddForm(R"({"documentType":"remark","fields":[
        {"name":"text","type":"richtext"},
        {"name":"by","type":"person"},
        {"name":"project","type":"reference",
         "reference":{"targetType":"project"}}]})");
    AddForm(R"({"documentType":"order","fields":[
        {"name":"number","type":"text"}]})");
    // Two reference fields with different roles: order is the link back to the record the lines
    // are listed under, and part is an ordinary column whose label has to be looked up.
    AddForm(R"({"documentType":"line","fields":[
        {"name":"product","type":"text"},
        {"name":"order","type":"reference",
         "reference":{"targetType":"order"}},
        {"name":"part","type":"reference","reference":{"targetType":"project"}},
        {"name":"qty","type":"number"},
        {"name":"price","type":"currency"},
        {"name":"line_total","type":"currency"}]})");
    project_ = Put("project", R"({"name":"Roof"})");
  }

  // `n` records of a type written in one batch, each linked to the project.
  void Many(std::string type, int n) {
    // A failed create returns from the callback with its error, which then shows up in the check
    // below.
    auto st = app_->store->RunBatch([&](documents::Batch& b) -> base::Status {
      for (int i = 0; i < n; ++i) {
        model::Document d;
        d.app_uuid = app_->uuid;
        d.type = type;
        d.title = type + " " + std::to_string(i);
        // The records name the project in their link field and have no parent, so the lists find
        // them through that field.
        d.payload = J(R"({"project":")" + project_.uuid + R"("})").as_object();
        ORVANE_RETURN_IF_ERROR(b.Create(d));
      }
      return base::Ok();
    });
    ASSERT_TRUE(st.has_value()) << st.error().message();
  }

  // The query is appended as it is and brings its own question mark; an empty one asks for each
  // list with the default page.
  Answer Children(std::string_view query) {
    return Send("GET",
                "/docs/" + project_.uuid + "/children" + std::string(query));
  }

  // Returns a pointer into the answer, so the answer must be kept in a variable for as long as the
  // group is used. It is null when the type has no list.
  static const json::Value* Group(const Answer& a, std::string_view type) {
    for (const json::Value& g : a.body.Find("children")->as_array()) {
      if (Str(g, "documentType") == type) return &g;
    }
    return nullptr;
  }

  std::string me_;
  model::Document project_;
};

TEST_F(DocPageApiTest, PlainListsArePagedAndListsOfItemsSentWhole) {
  // 210 is chosen to lie above the largest page of 200, so that ?limit=500 shows the cap and
  // ?offset=200 leaves a short last page.
  Many("milestone", 210);
  Many("chore", 210);
  struct Case {
    const char* query;
    size_t rows;
    int64_t offset;
  };
  // Zero, negative and unreadable limits all give the default of 50, and a negative offset starts
  // at 0. Offset 200 with limit 20 leaves rows 200 to 209, which is ten; offsets of 210 and beyond
  // give no rows but are echoed back.
  const Case cases[] = {
      {"", 50, 0},
      {"?limit=0", 50, 0},
      {"?limit=-5", 50, 0},
      {"?limit=x", 50, 0},
      {"?limit=500", 200, 0},
      {"?limit=20&offset=200", 10, 200},
      {"?offset=210", 0, 210},
      {"?offset=999", 0, 999},
      {"?offset=-1", 50, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = Children(c.query);
    ASSERT_EQ(a.status, 200);
    const json::Value* ms = Group(a, "milestone");
    ASSERT_NE(ms, nullptr);
    EXPECT_EQ(ms->Find("docs")->as_array().size(), c.rows);
    // The count stays at 210 on each page, including the empty ones.
    EXPECT_EQ(*ms->Find("count"), json::Value(210));
    EXPECT_EQ(*ms->Find("offset"), json::Value(c.offset));
    // A to-do list sends every row whatever the page.
    const json::Value* chores = Group(a, "chore");
    ASSERT_NE(chores, nullptr);
    EXPECT_EQ(chores->Find("docs")->as_array().size(), 210u);
  }
  // Newest change first, the same order the page's rows keep when paging.
  Answer first = Children("?limit=1");
  // Two neighbouring pages of one row must not show the same record.
  Answer second = Children("?limit=1&offset=1");
  EXPECT_NE(
      Str(Group(first, "milestone")->Find("docs")->as_array()[0], "uuid"),
      Str(Group(second, "milestone")->Find("docs")->as_array()[0], "uuid"));

  // The chores come with a presentation because their type has a kind, and the quick-add entry
  // writes to the type's title field.
  const json::Value* chores = Group(first, "chore");
  EXPECT_EQ(W(chores->Find("presentation")),
            Sorted(R"({"kind":"task","doneField":"done"})"));
  EXPECT_EQ(W(chores->Find("quickAdd")),
            R"({"field":"title","placeholder":"Add a to-do"})");
  EXPECT_EQ(Str(*chores, "via"), "project");
}

TEST_F(DocPageApiTest, RowsSummariseLabelAndCountTheirToDos) {
  // Linked through its project field and filled with a date, a person, a select and an empty text,
  // so one row shows what a summary keeps, labels and leaves out.
  model::Document m =
      Put("milestone", R"({"name":"Frame","project":")" + project_.uuid +
                           R"(","due":"2024-06-01","owner":")" + me_ +
                           R"(","status":"late",
                                           "notes":""})");
  // Linked by parent alone, with no project field, so the list has to find children both ways.
  model::Document other =
      Put("milestone", R"({"name":"Tiles"})", project_.uuid);
  // To-dos of "Frame": two parented (one done), one through its link field
  // (done by exact value only), and one parented elsewhere that names it.
  Put("todo", R"({"what":"a","state":"Done"})", m.uuid);
  Put("todo", R"({"what":"b","state":"Open"})", m.uuid);
  Put("todo", R"({"what":"c","state":"done","milestone":")" + m.uuid + "\"}");
  // Names "Frame" in its link field but is parented by "Tiles", and the parent decides.
  Put("todo", R"({"what":"d","state":"Done","milestone":")" + m.uuid + "\"}",
      other.uuid);

  Answer a = Children("");
  ASSERT_EQ(a.status, 200) << json::WriteCompact(a.body);
  const json::Value* group = Group(a, "milestone");
  ASSERT_NE(group, nullptr);
  // The type sets no label of its own, so the heading comes from its name.
  EXPECT_EQ(Str(*group, "label"), "Milestones");
  // A type without a kind has no presentation, which is why its rows are summarised.
  EXPECT_EQ(group->Find("presentation"), nullptr);
  const json::Array& rows = group->Find("docs")->as_array();
  ASSERT_EQ(rows.size(), 2u);
  // The rows are told apart by uuid, so the test does not depend on their order.
  const json::Value& frame = Str(rows[0], "uuid") == m.uuid ? rows[0] : rows[1];
  const json::Value& tiles = Str(rows[0], "uuid") == m.uuid ? rows[1] : rows[0];
  // The link back to the project is never repeated; the empty note is left
  // out; the current user is named.
  EXPECT_EQ(W(frame.Find("fields")),
            R"({"due":"2024-06-01","owner":")" + me_ + R"(","status":"late"})");
  // Only the person needs a label; the date and the select value are readable as they are stored.
  EXPECT_EQ(W(frame.Find("labels")), R"({"owner":"Pat"})");
  // Frame has a, b and c, of which only a is done, since "done" on c is not "Done". Tiles has d,
  // which is done.
  EXPECT_EQ(W(frame.Find("progress")), R"({"done":1,"total":3})");
  EXPECT_EQ(W(tiles.Find("progress")), R"({"done":1,"total":1})");
  for (const char* key :
       {"title", "updatedAt", "createdAt", "updatedBy", "conflictState"}) {
    EXPECT_NE(frame.Find(key), nullptr) << key;
  }
}

// Covers the two lists whose rows carry more than a summary: order lines with their columns, and
// comments with their author.
TEST_F(DocPageApiTest, LineItemsAndComments) {
  model::Document order = Put("order", R"({"number":"42"})");
  // The numbers are stored as text and have to come back unchanged, "0.10" with its trailing zero
  // included.
  Put("line", R"({"product":"Bolt","order":")" + order.uuid + R"(","part":")" +
                  project_.uuid +
                  R"(","qty":"3","price":"0.10","line_total":"0.30"})");
  // Reads the record itself rather than its children endpoint; the answer carries the same groups
  // under "children".
  Answer a = Send("GET", "/docs/" + order.uuid);
  ASSERT_EQ(a.status, 200);
  const json::Array& groups = a.body.Find("children")->as_array();
  ASSERT_EQ(groups.size(), 1u);
  const json::Value& lines = groups[0];
  // Made from the type's own label, "Order line", where the milestones above had only a name to go
  // by.
  EXPECT_EQ(Str(lines, "label"), "Order lines");
  EXPECT_EQ(
      W(lines.Find("lineItems")),
      Sorted(R"({"titleLabel":"Product","columns":[)"
             R"({"name":"part","label":"Part","type":"reference"},)"
             R"({"name":"qty","label":"Qty","type":"number"},)"
             R"({"name":"price","label":"Price","type":"currency"},)"
             R"({"name":"line_total","label":"Line Total","type":"currency"}],)"
             R"("totalField":"line_total"})"));
  // The order field is missing from both the columns and the row, because it only points back at
  // the order being shown.
  const json::Value& row = lines.Find("docs")->as_array()[0];
  EXPECT_EQ(W(row.Find("fields")),
            Sorted(R"({"part":")" + project_.uuid +
                   R"(","qty":"3","price":"0.10","line_total":"0.30"})"));
  // The stored value is the project's uuid, and the label gives that project's name.
  EXPECT_EQ(W(row.Find("labels")), R"({"part":"Roof"})");

  Put("remark", R"({"text":"<p>hi</p>","by":")" + me_ + R"(","project":")" +
                    project_.uuid + "\"}");
  // Written by someone else, naming a third person.
  ActAsEditor();
  // Written while the editor identity is active, so neither the writer nor the person named in
  // "by" is the local user.
  Put("remark", R"({"text":"anon","by":"user:someone","project":")" +
                    project_.uuid + "\"}");
  // Goes back to the local user before reading, so that the two remarks differ in who wrote them
  // and not in who asks.
  app_->SetIdentity(*rt_->LocalIdentity());
  Answer page = Children("?type=remark&via=project");
  ASSERT_EQ(page.status, 200);
  ASSERT_EQ(page.body.Find("children")->as_array().size(), 1u);
  const json::Value& remarks = page.body.Find("children")->as_array()[0];
  // The text field is rich text, which is what sets this flag.
  EXPECT_EQ(*remarks.Find("bodyRich"), json::Value(true));
  EXPECT_EQ(
      W(remarks.Find("quickAdd")),
      Sorted(
          R"({"field":"text","placeholder":"Add a comment…","multiline":true})"));
  std::vector<std::string> authors;
  for (const json::Value& r : remarks.Find("docs")->as_array()) {
    // A row without an author key is noted as "-", so the comparison below also catches a name
    // that should not be there.
    authors.push_back(r.Find("author") ? Str(r, "author") : "-");
    // The comment's text is sent with each row because it is the body field of the presentation.
    EXPECT_NE(r.Find("fields")->Find("text"), nullptr);
  }
  // Someone else is not named: the desktop knows only its own user.
  std::sort(authors.begin(), authors.end());
  EXPECT_EQ(authors, (std::vector<std::string>{"-", "Pat"}));
}

TEST_F(DocPageApiTest, FiltersPickOneListAndAChildIsListedOnce) {
  // Parented by the project and pointing at it: one row.
  Put("chore", R"({"title":"twice","project":")" + project_.uuid + "\"}",
      project_.uuid);
  struct Case {
    const char* query;
    std::vector<std::string> types;
  };
  // A type by itself picks nothing here, since the chores are linked through a field and via has
  // to name it. Spaces around via are trimmed, and an unknown type or link field gives an empty
  // answer with status 200.
  const Case cases[] = {
      {"?type=chore", {}},  // every list of chores has a via field
      {"?type=chore&via=project", {"chore"}},
      {"?type=chore&via=%20project%20", {"chore"}},
      {"?type=chore&via=other", {}},
      {"?type=nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = Children(c.query);
    ASSERT_EQ(a.status, 200);
    std::vector<std::string> types;
    for (const json::Value& g : a.body.Find("children")->as_array()) {
      types.push_back(Str(g, "documentType"));
    }
    EXPECT_EQ(types, c.types);
  }
  Answer all = Children("");
  // The chore is linked by both parent and field, and the unfiltered list must count it once.
  EXPECT_EQ(*Group(all, "chore")->Find("count"), json::Value(1));
  // A record whose type nothing points at has no lists.
  model::Document order = Put("todo", R"({"what":"x"})");
  // The record is a to-do. Other types are referenced by the forms above, but no field targets
  // this one.
  EXPECT_EQ(
      json::WriteCompact(Send("GET", "/docs/" + order.uuid + "/children").body),
      R"({"children":[]})");
}

}  // namespace
}  // namespace orvane::runtime
