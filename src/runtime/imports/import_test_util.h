// Shared pieces of the import endpoint tests: an app behind the record and
// import handlers, form uploads, and the records of a type read back.
#ifndef ORVANE_RUNTIME_IMPORTS_IMPORT_TEST_UTIL_H_
#define ORVANE_RUNTIME_IMPORTS_IMPORT_TEST_UTIL_H_

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/api/api_import.h"
#include "runtime/api/records_test_util.h"
#include "runtime/designchange/design_change.h"

namespace orvane::runtime::testing {

// The fixtures of the import readers.
inline std::string ReaderFixture(std::string_view name) {
  // Binary mode hands the bytes over unchanged, line ends included. A file that cannot be opened
  // gives an empty string and no failure here.
  std::ifstream in(std::string(ORVANE_TEST_SRCDIR) + "/../csvload/testdata/" +
                       std::string(name),
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One form post: the file, and plain form values that are sent ahead of it in name order.
struct Upload {
  std::string filename;
  std::string bytes;
  std::map<std::string, std::string> values;
};

// Must not occur in the content of a test upload, or the receiver would end the part there.
constexpr std::string_view kBoundary = "----orvane-test-boundary-7d3c";

// Builds a multipart/form-data body. Each part has a delimiter line of "--" and the boundary, its
// headers, an empty line and the content. Names and values go in unescaped, so tests have to avoid
// quotes and line breaks in names.
inline std::string FormBody(const Upload& u) {
  std::string body;
  for (const auto& [name, value] : u.values) {
    body += "--" + std::string(kBoundary) + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
    body += value + "\r\n";
  }
  body += "--" + std::string(kBoundary) + "\r\n";
  body += "Content-Disposition: form-data; name=\"file\"; filename=\"" +
          u.filename + "\"\r\nContent-Type: text/csv\r\n\r\n";
  // The line break before the boundary belongs to the delimiter, so the file arrives with exactly
  // its own bytes, with or without a final newline. The trailing "--" closes the form.
  body += u.bytes + "\r\n--" + std::string(kBoundary) + "--\r\n";
  return body;
}

class ImportApiTest : public RecordApiTest {
 protected:
  void SetUp() override {
    StartRecords({}, [](auto& handlers) { RegisterImportHandlers(handlers); });
  }

  // Sends the form and parses the reply. A reply that is not JSON fails the test but still returns
  // the status with a default body, so the caller's own checks run too.
  Answer Post(std::string_view path, const Upload& u) {
    RawResponse r = Raw("POST", path,
                        "Content-Type: multipart/form-data; boundary=" +
                            std::string(kBoundary) + "\r\n",
                        FormBody(u));
    Answer a{r.status, {}};
    auto parsed = json::Parse(r.body);
    EXPECT_TRUE(parsed.has_value()) << r.status << " " << r.body;
    if (parsed) a.body = std::move(*parsed);
    return a;
  }

  Answer Analyze(std::string filename, std::string bytes,
                 std::string doc_type = "") {
    Upload u{std::move(filename), std::move(bytes), {}};
    // Left out when empty, so the handler sees no such value instead of an empty one.
    if (!doc_type.empty()) u.values["docType"] = doc_type;
    return Post("/import/analyze", u);
  }

  // The proposal that takes an analysis as it stands.
  static json::Value ProposalOf(const json::Value& analysis,
                                std::string_view date_layout = "") {
    json::Object p;
    // An analysis without a type gives an empty string here, so the key is present either way.
    p.Set("docType", analysis.Find("docType") ? *analysis.Find("docType")
                                              : json::Value(""));
    p.Set("dateLayout", json::Value(date_layout));
    json::Array cols;
    if (const json::Value* c = analysis.Find("columns")) {
      for (const json::Value& col : c->as_array()) {
        json::Object pc;
        // Copies these keys alone. One that the column lacks is left out, not sent as null.
        for (std::string_view k :
             {"column", "field", "label", "type", "options", "section",
              "currency", "unit", "decimals"}) {
          if (const json::Value* v = col.Find(k)) pc.Set(std::string(k), *v);
        }
        cols.push_back(json::Value(std::move(pc)));
      }
    }
    // Set even when the analysis has no columns, as an empty array, whereas lineItems is copied
    // only if present.
    p.Set("columns", json::Value(std::move(cols)));
    if (const json::Value* li = analysis.Find("lineItems"))
      p.Set("lineItems", *li);
    return json::Value(std::move(p));
  }

  // Sends the file again together with the proposal, which is set last and so replaces an entry of
  // that name in values.
  Answer Apply(std::string filename, std::string bytes,
               const json::Value& proposal,
               std::map<std::string, std::string> values = {}) {
    Upload u{std::move(filename), std::move(bytes), std::move(values)};
    u.values["proposal"] = json::WriteCompact(proposal);
    return Post("/import/apply", u);
  }

  // Analysis and apply as the page does for a small file.
  Answer Import(std::string filename, std::string bytes,
                std::string doc_type = "") {
    // Passes copies, because the same name and bytes are needed again for the apply below. A
    // failed analysis is reported, but the apply still runs.
    Answer a = Analyze(filename, bytes, doc_type);
    EXPECT_EQ(a.status, 200) << W(a.body);
    return Apply(std::move(filename), std::move(bytes), ProposalOf(a.body));
  }

  // Applies a design change given as JSON ({"operations": [...]}).
  void Design(std::string_view change) {
    // A failed ASSERT leaves this helper only; the calling test goes on with its next statement.
    auto parsed = design::ParseChange(J(change).as_object());
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    auto st = ApplyDesignChange(*rt_, *app_, *parsed, nullptr);
    ASSERT_TRUE(st.has_value()) << st.error().message();
  }

  // Live records of every type but design and system ones, and design
  // change records.
  int64_t DataRecords() {
    return Count(
        "SELECT count(*) FROM docs WHERE deleted_at IS NULL AND type NOT LIKE "
        "'design:%' AND type NOT LIKE 'system:%'");
  }
  int64_t DesignChanges() {
    // Has no condition on deleted_at, so deleted change records are counted as well.
    return Count("SELECT count(*) FROM docs WHERE type = 'design:change'");
  }

  // The payloads of a type's live records, oldest first, as compact JSON of
  // the fields named.
  std::vector<std::string> Records(std::string_view type,
                                   const std::vector<std::string>& fields) {
    documents::ListOptions all;
    auto docs = app_->store->List(type, all);
    EXPECT_TRUE(docs.has_value());
    std::vector<std::string> out;
    if (!docs) return out;
    // Walks the list backwards to get the oldest record first.
    for (auto it = docs->rbegin(); it != docs->rend(); ++it) {
      json::Object o;
      for (const std::string& f : fields) {
        // A field the record lacks is written as null, so a test cannot tell a missing field from
        // a null one.
        const json::Value* v = it->payload ? it->payload->Find(f) : nullptr;
        o.Set(f, v ? *v : json::Value());
      }
      out.push_back(json::WriteCompact(json::Value(std::move(o))));
    }
    return out;
  }
};

}  // namespace orvane::runtime::testing

#endif  // ORVANE_RUNTIME_IMPORTS_IMPORT_TEST_UTIL_H_
