// Request bodies as the endpoints read them: a value of the wrong type is a
// 400 naming the key, never silently dropped, and a refused body writes
// nothing.
#include <gtest/gtest.h>

#include <string>

#include "runtime/test_util.h"

namespace orvane::runtime {
namespace {

using testing::Answer;

// Each test gets its own runtime with no app in it, which the empty app list expected at the end
// of CatalogueBodies relies on.
class ApiDecodeTest : public testing::ApiTest {
 protected:
  void SetUp() override { Start(); }
};

// A malformed claim of the editor's base revisions must never switch the
// optimistic check off: the change is refused as a whole.
TEST_F(ApiDecodeTest, DesignChangeBodies) {
  Answer created = Call("POST", "/api/apps", R"({"name":"Stock"})");
  ASSERT_EQ(created.status, 201);
  const std::string uuid = created.body.Find("uuid")->as_string();
  const std::string design = "/api/apps/" + uuid + "/design";
  const std::string change = design + "/change";
  Answer app = Call("GET", design);
  ASSERT_EQ(app.status, 200);
  // The application record's uuid and revision are read before any change is sent. Together they
  // form the claim that is right once and stale afterwards.
  const std::string app_doc =
      app.body.Find("application")->Find("docUuid")->as_string();
  const std::string app_rev =
      app.body.Find("application")->Find("revisionId")->as_string();

  // A valid operation, accepted further down with status 200, so a refused body that contains it
  // is refused for its other part alone.
  const std::string op =
      R"({"op":"add_document_type","params":{"documentType":{"name":"item"}}})";
  // A null body, a missing key, an empty list and a null list all count as having no operations. A
  // value of another type is an error that gives the path to it, such as operations[1].op for the
  // second entry.
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"null", "design change has no operations"},
      {R"({"summary":"s"})", "design change has no operations"},
      {R"({"operations":[]})", "design change has no operations"},
      {R"({"operations":null})", "design change has no operations"},
      {"[1]", "invalid JSON body: expected an object, got a list"},
      {R"({"operations":"add"})",
       "invalid JSON body: operations: expected a list, got text"},
      {R"({"summary":5,"operations":[)" + op + "]}",
       "invalid JSON body: summary: expected text, got a number"},
      {R"({"operations":[5]})",
       "invalid JSON body: operations[0]: expected an object, got a number"},
      {R"({"operations":[)" + op + R"(,{"op":7}]})",
       "invalid JSON body: operations[1].op: expected text, got a number"},
      {R"({"operations":[{"op":"add_view","params":"x"}]})",
       "invalid JSON body: operations[0].params: expected an object, got "
       "text"},
      {R"({"operations":[)" + op + R"(],"baseRevisions":["x"]})",
       "invalid JSON body: baseRevisions: expected an object, got a list"},
      {R"({"operations":[)" + op + R"(],"baseRevisions":{")" + app_doc +
           R"(":5}})",
       "invalid JSON body: baseRevisions." + app_doc +
           ": expected text, got a number"},
      {R"({"operations":[)" + op + R"(],"baseRevisions":{")" + app_doc +
           R"(":null}})",
       "invalid JSON body: baseRevisions." + app_doc +
           ": expected text, got null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Answer a = Call("POST", change, c.body);
    EXPECT_EQ(a.status, 400);
    const json::Value* err = a.body.Find("error");
    // Stops before the pointer is followed when an answer has no error text.
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->as_string(), c.error);
  }
  // Nothing above was written.
  Answer after = Call("GET", design);
  // The whole design is compared with the one read at the start. This covers the body whose first
  // operation is valid and whose second is not: the first must not have been written by itself.
  EXPECT_EQ(json::WriteCompact(after.body), json::WriteCompact(app.body));

  // Well-formed claims are checked: the right one passes, then it is stale.
  const std::string claimed = R"({"operations":[)" + op +
                              R"(],"baseRevisions":{")" + app_doc + R"(":")" +
                              app_rev + R"("}})";
  // The claim names the current revision, so the change is applied. That moves the application
  // record to a new revision and leaves app_rev behind.
  EXPECT_EQ(Call("POST", change, claimed).status, 200);
  // It adds a different type, "bin", so the 409 comes from the outdated revision and not from
  // adding "item" twice.
  Answer stale = Call(
      "POST", change,
      R"({"operations":[{"op":"add_document_type","params":{"documentType":{"name":"bin"}}}],"baseRevisions":{")" +
          app_doc + R"(":")" + app_rev + R"("}})");
  EXPECT_EQ(stale.status, 409);
}

TEST_F(ApiDecodeTest, CatalogueBodies) {
  // The cases cover wrong types for text, a flag and a name, a body too large to be read, and one
  // good body. The 70,000-character name is answered with 413, and only the status is checked
  // there.
  struct Case {
    std::string method, target, body;
    int status;
    std::string error;  // checked when not empty
  } cases[] = {
      {"POST", "/api/apps", R"({"name":"A","description":5})", 400,
       "invalid JSON body: description: expected text, got a number"},
      {"POST", "/api/apps", R"({"name":"A","seedSample":"yes"})", 400,
       "invalid JSON body: seedSample: expected true or false, got text"},
      {"POST", "/api/apps", R"({"name":")" + std::string(70'000, 'a') + "\"}",
       413, ""},
      {"POST", "/api/me", R"({"name":["Ann"]})", 400,
       "invalid JSON body: name: expected text, got a list"},
      {"POST", "/api/me", R"({"name":"Ann","email":"ann@example.com"})", 200,
       ""},
  };
  for (const Case& c : cases) {
    // The trace is cut to 60 characters so that a failure does not print the 70,000-character
    // body.
    SCOPED_TRACE(c.body.substr(0, 60));
    Answer a = Call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status);
    // An empty expected error skips the text check, as for the 413 and the accepted body.
    if (!c.error.empty()) {
      ASSERT_NE(a.body.Find("error"), nullptr);
      EXPECT_EQ(a.body.Find("error")->as_string(), c.error);
    }
  }
  // No refused body made an app.
  EXPECT_EQ(Call("GET", "/api/apps").body.Find("apps")->as_array().size(), 0u);
}

}  // namespace
}  // namespace orvane::runtime
