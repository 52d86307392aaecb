/*
 * Drives the view and lens endpoints through HTTP calls on an app that SetUp builds afresh for
 * each test. SetUp writes the forms, a flat view and a board, then two clients and three tasks,
 * straight into the app's store, and the requests read them back. The row checks rest on Names,
 * which joins the tasks' names in answer order, so "abc" proves both which rows came and how they
 * were sorted. Lenses are saved and read back through the endpoints alone.
 */
#include "runtime/api/api_views.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>

#include "runtime/test_util.h"

namespace orvane::runtime {
namespace {

using testing::Answer;

// Percent-encodes a query value.
std::string Q(std::string_view s) {
  std::string out;
  // The bytes are taken as unsigned: std::isalnum must not be given a negative value, which a
  // signed char holds for bytes above 127.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      // Two digits at least, so "{" becomes %7B and a newline %0A.
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// An owner who is not the signed-in user and whom no test gives a name.
constexpr char kOtherUser[] = "user:99999999-9999-4999-8999-999999999999";

// The tasks are written in the order b, a, c under the titles t1, t2, t3, so sorting by name,
// sorting by title and the order of writing each give a different result.
class ApiViewsTest : public testing::ApiTest {
 protected:
  void SetUp() override {
    ServeOptions so;
    RegisterViewHandlers(so.handlers);
    Start(std::move(so));
    Answer created = Call("POST", "/api/apps", R"({"name":"Jobs"})");
    ASSERT_EQ(created.status, 201);
    uuid_ = created.body.Find("uuid")->as_string();
    auto app = rt_->OpenApp(uuid_);
    ASSERT_TRUE(app.has_value());
    app_ = *app;
    // The same "user:" form in which the view handler passes the viewer on, so a task with this
    // owner belongs to the viewer.
    me_ = "user:" + app_->CurrentIdentity().user_uuid;
    Design(
        "design:form",
        R"({"documentType":"client","fields":[{"name":"name","type":"text"}]})");
    Design("design:form", R"({"documentType":"task","fields":[
        {"name":"name","type":"text"},
        {"name":"status","type":"select","options":["open","shut"]},
        {"name":"owner","type":"person"},
        {"name":"client","type":"reference","reference":{"targetType":"client"}},
        {"name":"home","type":"address"}]})");
    Design("design:view", R"({"name":"all","documentType":"task",
        "columns":[{"field":"name"},{"field":"owner"},{"field":"client"}],
        "sort":[{"field":"name"}]})");
    // Names no field to group by, yet its lanes come out by status, the form's select field.
    Design("design:view",
           R"({"name":"board","documentType":"task","displayMode":"board",
        "sort":[{"field":"name"}]})");
    acme_ = Record("client", "Acme", "{}");
    gone_ = Record("client", "Gone", "{}");
    // Delete is given the revision to delete, so the record is read first. The client is in the
    // trash before task t2 is written with a link to it.
    auto doc = app_->store->Get(gone_);
    ASSERT_TRUE(app_->store->Delete(gone_, doc->revision_id).has_value());
    Record("task", "t1",
           R"({"name":"b","status":"open","owner":")" + me_ +
               R"(","client":")" + acme_ + R"("})");
    Record("task", "t2",
           R"({"name":"a","status":"open","owner":")" +
               std::string(kOtherUser) + R"(","client":")" + gone_ + R"("})");
    // Has no status, owner or client: it falls in the board's last lane and drops out of a filter
    // on status. It is the one task with an address.
    Record("task", "t3", R"({"name":"c","home":"1 Rue, Lyon"})");
  }

  // A failed ASSERT leaves only this helper; SetUp would go on, with the test already marked as
  // failed.
  void Design(const char* type, std::string_view payload) {
    model::Document d;
    d.app_uuid = uuid_;
    d.type = type;
    d.title = "design";
    d.payload = json::Parse(payload)->as_object();
    auto rev = app_->store->Create(d);
    ASSERT_TRUE(rev.has_value()) << rev.error().message();
  }

  // Returns the uuid so that later records can link to this one. It uses EXPECT, since ASSERT
  // works only in functions that return void.
  std::string Record(const char* type, std::string title,
                     const std::string& payload) {
    model::Document d;
    d.app_uuid = uuid_;
    d.type = type;
    d.title = std::move(title);
    d.payload = json::Parse(payload)->as_object();
    auto rev = app_->store->Create(d);
    EXPECT_TRUE(rev.has_value()) << rev.error().message();
    return d.uuid;
  }

  // Takes the view's name with any query string attached, as in "all?limit=2", and encodes
  // nothing; values with special characters must go through Q first.
  std::string View(const std::string& query) {
    return "/api/apps/" + uuid_ + "/views/" + query;
  }
  std::string Lens(const std::string& view) {
    return "/api/apps/" + uuid_ + "/lens/" + view;
  }
  // Works on a flat answer's rows and on a lane's docs. Each row must have a "name" field, and no
  // separator is put between names, so "bbc" can be bb and c.
  static std::string Names(const json::Value& rows) {
    std::string out;
    for (const json::Value& r : rows.as_array())
      out += r.Find("fields")->Find("name")->as_string();
    return out;
  }

  // acme_ is a live client and gone_ the one in the trash; me_ is the signed-in user as an owner
  // value.
  std::string uuid_, me_, acme_, gone_;
  std::shared_ptr<App> app_;
};

TEST_F(ApiViewsTest, OverlaysAndRefusals) {
  Answer all = Call("GET", View("all"));
  ASSERT_EQ(all.status, 200) << json::WriteCompact(all.body);
  EXPECT_EQ(Names(*all.body.Find("rows")), "abc");
  EXPECT_EQ(all.body.Find("total")->GetInt64(), 3);
  // Three rows fit in the default page of 200, so the answer is not marked as paged.
  EXPECT_EQ(all.body.Find("paged"), nullptr);
  EXPECT_EQ(all.body.Find("view")->Find("name")->as_string(), "all");

  // The overlay's sort takes precedence over the view's sort by name: titles t3, t2, t1 belong to
  // c, a, b.
  EXPECT_EQ(Names(*Call("GET", View("all?sort=title:desc")).body.Find("rows")),
            "cab");
  // An overlay filter is added to the view's own.
  std::string filter = R"({"field":"status","op":"eq","value":"open"})";
  Answer open = Call("GET", View("all?filter=" + Q(filter)));
  EXPECT_EQ(Names(*open.body.Find("rows")), "ab");
  // A board answers lanes, or rows once its grouping is turned off.
  Answer board = Call("GET", View("board"));
  ASSERT_EQ(board.status, 200);
  EXPECT_EQ(board.body.Find("groups")->as_array().size(),
            3u);  // open, shut, none
  // The lane "shut" is listed although no task is in it, so lanes follow the field's options and
  // not just the records.
  EXPECT_EQ(board.body.Find("groups")->as_array()[1].Find("count")->GetInt64(),
            0);
  EXPECT_EQ(Names(*Call("GET", View("board?groupBy=-")).body.Find("rows")),
            "abc");

  struct Case {
    std::string target;
    int status;
    std::string error;
  };
  // Overlay errors are found before any rows are computed. "bad offset" comes from PageOffset,
  // which takes an unsigned number filling the whole text, so both "-1" and "2x" fail. "bad
  // cursor" and "offset without a group" come from ComputeViewPage, and the handler picks them out
  // by their exact message to answer 400.
  const Case cases[] = {
      {View("nope"), 404, R"(no view named "nope")"},
      {View("all?sort=zzz"), 400, R"(unknown sort field "zzz")"},
      {View("all?groupBy=title"), 400, R"(cannot group by "title")"},
      {View("all?filter=%7B%7D"), 400,
       "overlay filter: condition without a field"},
      {View("all?cursor=bogus"), 400, "bad cursor"},
      {View("all?offset=-1"), 400, "bad offset"},
      {View("all?offset=2x"), 400, "bad offset"},
      {View("board?offset=1"), 400, "offset without a group"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Answer a = Call("GET", c.target);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body.Find("error")->as_string(), c.error);
  }
}

TEST_F(ApiViewsTest, PagesFollowTheCursor) {
  Answer first = Call("GET", View("all?limit=2"));
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(Names(*first.body.Find("rows")), "ab");
  EXPECT_TRUE(first.body.Find("paged")->as_bool());
  EXPECT_TRUE(first.body.Find("truncated")->as_bool());
  // The total counts every matching row, not the two on this page.
  EXPECT_EQ(first.body.Find("total")->GetInt64(), 3);
  // A record written meanwhile is seen at its place in later pages.
  Record("task", "t4", R"({"name":"bb"})");
  // The cursor stands after b, so the new bb falls between it and c. The page is bb and c, and
  // being the last it has no cursor.
  Answer next = Call("GET", View("all?limit=2&cursor=" +
                                 Q(first.body.Find("cursor")->as_string())));
  ASSERT_EQ(next.status, 200);
  EXPECT_EQ(Names(*next.body.Find("rows")), "bbc");
  EXPECT_EQ(next.body.Find("cursor"), nullptr);
  // "all" sends every row, whatever the limit.
  Answer all = Call("GET", View("all?all=1&limit=1"));
  // The four names are a, b, bb and c.
  EXPECT_EQ(Names(*all.body.Find("rows")), "abbbc");
  EXPECT_EQ(all.body.Find("paged"), nullptr);
  // A page far down is reached by passing over rows, from the start or
  // after a cursor, and its cursor goes on from there; one lane's rows too.
  Answer skipped = Call("GET", View("all?limit=2&offset=1"));
  ASSERT_EQ(skipped.status, 200);
  // Passing over a leaves b and bb for a page of two.
  EXPECT_EQ(Names(*skipped.body.Find("rows")), "bbb");
  EXPECT_EQ(skipped.body.Find("total")->GetInt64(), 4);
  Answer rest = Call("GET", View("all?limit=2&cursor=" +
                                 Q(skipped.body.Find("cursor")->as_string())));
  EXPECT_EQ(Names(*rest.body.Find("rows")), "c");
  // The cursor of the first page stands after b; the offset then passes over bb, which leaves c.
  Answer after = Call("GET", View("all?limit=1&offset=1&cursor=" +
                                  Q(first.body.Find("cursor")->as_string())));
  EXPECT_EQ(Names(*after.body.Find("rows")), "c");
  EXPECT_EQ(after.body.Find("cursor"), nullptr);
  // An offset past the last of the four rows gives an empty page.
  EXPECT_EQ(Names(*Call("GET", View("all?offset=9")).body.Find("rows")), "");
  // The open lane holds a and b by name, and the offset passes over a. Unlike the refused board
  // request with an offset, this one names its group.
  Answer lane = Call("GET", View("board?group=open&limit=5&offset=1"));
  ASSERT_EQ(lane.status, 200);
  EXPECT_EQ(Names(*lane.body.Find("groups")->as_array()[0].Find("docs")), "b");
  // A limit that is no number falls back to the default page.
  EXPECT_EQ(Names(*Call("GET", View("all?limit=x")).body.Find("rows")),
            "abbbc");
}

TEST_F(ApiViewsTest, LabelsNameTheUserAndLinkedRecords) {
  // The array is copied out of the answer, which is a temporary and gone after this statement.
  // Sorted by name, row 0 is task t2 and row 1 is t1.
  auto rows = Call("GET", View("all")).body.Find("rows")->as_array();
  ASSERT_EQ(rows.size(), 3u);
  // "a": another user gets no label; a client in the trash is named so.
  EXPECT_EQ(json::WriteCompact(*rows[0].Find("labels")),
            R"x({"client":"Gone (in the trash)"})x");
  // The signed-in user has no name yet, so the label falls back to "You".
  EXPECT_EQ(json::WriteCompact(*rows[1].Find("labels")),
            R"({"client":"Acme","owner":"You"})");
  // Only the profile changes here; the task is not written again, so its label must be worked out
  // when the view is read.
  ASSERT_EQ(Call("POST", "/api/me", R"({"name":"Ada"})").status, 200);
  rows = Call("GET", View("all")).body.Find("rows")->as_array();
  EXPECT_EQ(rows[1].Find("labels")->Find("owner")->as_string(), "Ada");
}

TEST_F(ApiViewsTest, AddressPartsComeFromTheGeocodeCache) {
  profile::GeocodeEntry lyon;
  lyon.found = true;
  lyon.city = "Lyon";
  // The key is the address of t3, "1 Rue, Lyon", in lower case and without its comma; an entry
  // under another spelling would not be found for it.
  ASSERT_TRUE(rt_->Profile().GeocodeStore({{"1 rue lyon", lyon}}).has_value());
  std::string filter = R"({"field":"home.city","op":"eq","value":"Lyon"})";
  Answer a = Call("GET", View("all?filter=" + Q(filter)));
  ASSERT_EQ(a.status, 200) << json::WriteCompact(a.body);
  EXPECT_EQ(Names(*a.body.Find("rows")), "c");
}

TEST_F(ApiViewsTest, LensIsSavedPerView) {
  EXPECT_EQ(json::WriteCompact(Call("GET", Lens("all")).body), "{}");
  // Reading a lens does not check that the view exists, so an unknown name gives an empty lens;
  // saving one for such a view answers 404.
  EXPECT_EQ(json::WriteCompact(Call("GET", Lens("never")).body), "{}");

  // The answer is the lens as it was parsed and written out again, not the body sent: the null
  // filter and the unknown key "x" are gone.
  Answer saved =
      Call("PUT", Lens("all"), R"({"filter":null,"sort":"name:desc","x":1})");
  ASSERT_EQ(saved.status, 200);
  EXPECT_EQ(json::WriteCompact(saved.body), R"({"sort":"name:desc"})");
  EXPECT_EQ(json::WriteCompact(Call("GET", Lens("all")).body),
            R"({"sort":"name:desc"})");

  // A lens with nothing in it deletes the stored row instead of saving "{}".
  EXPECT_EQ(json::WriteCompact(Call("PUT", Lens("all"), "{}").body), "{}");
  EXPECT_EQ(json::WriteCompact(Call("GET", Lens("all")).body), "{}");
  // Turning grouping off counts as a lens with content, so it is stored and the empty body that
  // follows has something to clear.
  Call("PUT", Lens("all"), R"({"groupBy":"-"})");
  EXPECT_EQ(json::WriteCompact(Call("PUT", Lens("all"), "").body), "{}");
  EXPECT_EQ(json::WriteCompact(Call("GET", Lens("all")).body), "{}");

  // A valid lens of exactly the cap is read; one byte more is refused, not
  // cut.
  std::string padded = R"({"sort":"name","groupBy":"status"})";
  // Spaces go in before the closing brace, where JSON ignores them: the text has 34 characters, so
  // 9182 spaces bring it to 9216.
  padded.insert(padded.size() - 1,
                std::string(kMaxLensBody - padded.size(), ' '));
  ASSERT_EQ(padded.size(), kMaxLensBody);
  EXPECT_EQ(Call("PUT", Lens("all"), padded).status, 200);
  // A space after the closing brace is still valid JSON, so only the size can be the ground for
  // refusal.
  Answer over = Call("PUT", Lens("all"), padded + " ");
  EXPECT_EQ(over.status, 400);
  EXPECT_TRUE(over.body.Find("error")->as_string().starts_with("read lens: "));

  struct Case {
    std::string view;
    std::string body;
    int status;
    std::string error;
  };
  // The view is looked up before the lens is parsed, and the fields a lens names are checked
  // against the form of the view's document type.
  const Case cases[] = {
      {"nope", "{}", 404, R"(no view named "nope")"},
      {"all", R"({"sort":"zzz"})", 400, R"(unknown sort field "zzz")"},
      {"all", R"({"filter":{"field":"gone","op":"empty"}})", 400,
       R"(unknown filter field "gone")"},
  };
  for (const Case& c : cases) {
    Answer a = Call("PUT", Lens(c.view), c.body);
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_EQ(a.body.Find("error")->as_string(), c.error);
  }
}

}  // namespace
}  // namespace orvane::runtime
