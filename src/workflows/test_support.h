// Shared pieces of the workflow engine's tests: definitions from JSON text,
// records, and in-memory stand-ins for record access, the action sink and the
// people directory.
#ifndef ORVANE_WORKFLOWS_TEST_SUPPORT_H_
#define ORVANE_WORKFLOWS_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/uuid.h"
#include "design/form.h"
#include "model/document.h"
#include "workflows/conditions.h"
#include "workflows/env.h"
#include "workflows/local_docs.h"
#include "workflows/values.h"
#include "workflows/workflows.h"

namespace orvane::workflows::testing_util {

// A parse failure marks the test as failed but does not stop it: the caller goes on with a null
// value, so later checks may fail as a consequence.
inline json::Value J(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

inline json::Object O(std::string_view text) {
  json::Value v = J(text);
  EXPECT_TRUE(v.is_object()) << text;
  return v.is_object() ? std::move(v.as_object()) : json::Object();
}

// A definition that must parse and validate.
inline Definition Def(std::string_view json_text, std::string uuid = "wf-1") {
  // This takes the JSON route of the engine, which includes Validate, so a definition needs its
  // own "name" in the text. On failure the test is marked and an empty Definition is returned.
  auto d = ParseDefinitionJSON(uuid, json_text);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message()) << "\n"
                             << json_text;
  return d ? std::move(*d) : Definition{};
}

inline model::Document Rec(std::string type, std::string title,
                           std::string_view payload = "{}",
                           std::string uuid = "") {
  model::Document d;
  // Without a given uuid the id is derived from type and title, so two records alike in both need
  // explicit ids to be held side by side. It must be computed here, before both strings are moved
  // from below.
  d.uuid = uuid.empty() ? base::DeterministicUUID(type + ":" + title)
                        : std::move(uuid);
  d.app_uuid = "app-1";
  d.type = std::move(type);
  d.title = std::move(title);
  d.payload = O(payload);
  d.revision_id = "rev-" + d.uuid;
  return d;
}

inline DocPtr Ptr(model::Document d) {
  return std::make_shared<const model::Document>(std::move(d));
}

// Record access in memory: Create refuses a uuid it holds, Update keeps the
// new version, Query filters like the local one.
class MemoryDocs : public DocAPI {
 public:
  // The caller's document is changed too: it receives the new revision id, which a later Update
  // has to pass as its base. A refused Create leaves both the document and the store as they were.
  base::Status Create(model::Document& doc, std::string_view) override {
    if (docs.contains(doc.uuid)) {
      return base::Fail(base::ErrorKind::kValidation,
                        "create " + doc.uuid + ": document already exists");
    }
    doc.revision_id = "rev-" + std::to_string(++revs);
    docs[doc.uuid] = doc;
    order.push_back(doc.uuid);
    created.push_back(doc);
    return base::Ok();
  }
  // The result is a copy, so changing it does not touch the store. Records marked deleted are
  // still found here, whereas Query leaves them out.
  base::Result<model::Document> Get(std::string_view uuid) override {
    auto it = docs.find(std::string(uuid));
    if (it == docs.end()) {
      return base::Fail(
          base::ErrorKind::kNotFound,
          "document " + std::string(uuid) + ": document not found");
    }
    return it->second;
  }
  base::Result<std::vector<model::Document>> Query(
      std::string_view type, const json::Object* filter,
      const design::FilterPtr& where, const std::vector<design::SortKey>& sort,
      int64_t limit) override {
    std::vector<model::Document> out;
    // Newest first, like the store.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      const model::Document& d = docs[*it];
      if (d.type != type || d.deleted_at) continue;
      bool ok = true;
      if (filter != nullptr) {
        for (const auto& [k, v] : *filter) {
          // A field that is absent fails the filter even when the wanted value is null. Present
          // values are compared by their loose rendering, so a stored 3 matches a wanted "3".
          const json::Value* have = d.payload ? d.payload->Find(k) : nullptr;
          ok = ok && have != nullptr && LooseEqual(have, &v);
        }
      }
      if (ok && where != nullptr) ok = design::EvalFilter(where, FieldsOf(d));
      if (ok) out.push_back(d);
    }
    // Sorting comes before the cut, so a limit keeps the first records of the requested order and
    // not merely the newest ones.
    SortRecords(out, sort);
    // Zero or a negative limit means no limit.
    if (limit > 0 && out.size() > static_cast<size_t>(limit))
      out.resize(static_cast<size_t>(limit));
    return out;
  }
  base::Status Update(model::Document& doc, std::string_view base,
                      std::string_view) override {
    auto it = docs.find(doc.uuid);
    if (it == docs.end())
      return base::Fail(base::ErrorKind::kNotFound, "document not found");
    // The base must be the revision now stored. After one successful Update the old base is
    // refused as stale, which lets tests provoke a conflicting write.
    if (it->second.revision_id != base)
      return base::Fail(base::ErrorKind::kStaleBase, "stale base revision");
    // Create and Update share one counter, so their revision ids differ from one another: "rev-1",
    // "rev-2" and so on.
    doc.revision_id = "rev-" + std::to_string(++revs);
    it->second = doc;
    updated.push_back(doc);
    return base::Ok();
  }

  // Stores a record as it is (no copy in `created`).
  void Put(const model::Document& d) {
    // The revision id stays as the caller set it, such as the "rev-" plus uuid given by Rec, so a
    // test knows the base for its first Update.
    docs[d.uuid] = d;
    order.push_back(d.uuid);
  }

  // `docs` holds the current version by uuid, and `order` the sequence of insertion that Query
  // walks backwards.
  std::map<std::string, model::Document> docs;
  std::vector<std::string> order;
  // `created` and `updated` are copies taken at the time of each successful call; later updates do
  // not alter them.
  std::vector<model::Document> created;
  std::vector<model::Document> updated;
  int revs = 0;
};

class MemorySink : public ActionSink {
 public:
  // Actions are only collected, in the order they arrive, for the test to inspect; nothing is sent
  // and no call fails.
  base::Status Enqueue(const ExternalAction& a) override {
    actions.push_back(a);
    return base::Ok();
  }
  std::vector<ExternalAction> actions;
};

// Unknown ids give an empty text or an empty list, not an error, so a test sets up only the people
// it needs.
class MemoryPeople : public PeopleLookup {
 public:
  std::string Email(std::string_view id) override {
    auto it = emails.find(std::string(id));
    return it == emails.end() ? "" : it->second;
  }
  std::vector<std::string> Members(std::string_view group) override {
    auto it = members.find(std::string(group));
    return it == members.end() ? std::vector<std::string>{} : it->second;
  }
  std::string Name(std::string_view id) override {
    auto it = names.find(std::string(id));
    return it == names.end() ? "" : it->second;
  }
  std::map<std::string, std::string> emails, names;
  std::map<std::string, std::vector<std::string>> members;
};

// A form from its JSON text.
inline FormPtr Form(std::string_view text) {
  // A form that does not parse marks the test as failed and gives a null pointer, which is also
  // what a lookup for an unknown type returns in the fixtures.
  auto f = design::FormFromJson(J(text));
  EXPECT_TRUE(f.has_value()) << (f ? "" : f.error().message());
  return f ? std::make_shared<const design::Form>(std::move(*f)) : nullptr;
}

}  // namespace orvane::workflows::testing_util

#endif  // ORVANE_WORKFLOWS_TEST_SUPPORT_H_
