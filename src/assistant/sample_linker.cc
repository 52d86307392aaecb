/*
 * Turns the titles that sample documents use to point at each other into the ids those documents
 * received, and fills required person fields with the creator. The constructor reduces the app and
 * its forms to lookup tables. Order then sorts a batch so that link targets come first where
 * possible. For each document in turn, Resolve rewrites the payload before it is created and
 * Record notes its titles and id afterwards. A link can only find what was recorded earlier, so
 * skipping Record or the sorting loses links.
 */
#include "assistant/sample_linker.h"

#include <algorithm>
#include <set>

#include "assistant/text.h"
#include "base/uuid.h"

namespace orvane::assistant {

std::string NormTitle(std::string_view title) { return LowerText(Trim(title)); }

// An absent field, null, an empty array and a blank string count as empty; 0 and false are real
// values and don't.
bool EmptySampleValue(const json::Value* v) {
  if (v == nullptr || v->is_null()) return true;
  if (v->is_array()) return v->as_array().empty();
  if (v->is_string()) return IsBlank(v->as_string());
  return false;
}

TitleSampleLinker::TitleSampleLinker(const design::Application& app,
                                     const std::vector<design::Form>& forms,
                                     std::string creator)
    : creator_(std::move(creator)) {
  for (const design::DocTypeDef& d : app.document_types)
    title_fields_[d.name] = d.title_field;
  for (const design::Form& form : forms) {
    for (const design::Field& f : form.fields) {
      // Optional person fields are not collected, so Resolve leaves them as they came. The flag
      // marks fields that take a list.
      if ((f.type == "person" || f.type == "people") && f.required)
        people_[form.document_type].push_back({f.name, f.type == "people"});
      if (f.type == "reference" && f.reference) {
        std::vector<std::string> targets = f.reference->Targets();
        if (!targets.empty())
          links_[form.document_type].push_back({f.name, std::move(targets)});
      }
    }
  }
}

// Groups the batch by type, targets first, keeping the given order within a type. If invoices link
// to customers, invoice 1, customer 1, invoice 2 becomes customer 1, invoice 1, invoice 2.
std::vector<SampleDoc> TitleSampleLinker::Order(std::vector<SampleDoc> docs) {
  std::vector<std::string> collections;
  for (const SampleDoc& d : docs) {
    if (std::find(collections.begin(), collections.end(), d.type) ==
        collections.end())
      collections.push_back(d.type);
  }
  auto present = [&](std::string_view c) {
    return std::find(collections.begin(), collections.end(), c) !=
           collections.end();
  };
  std::map<std::string, std::set<std::string>> needs;
  for (const std::string& c : collections) {
    auto it = links_.find(c);
    if (it == links_.end()) continue;
    for (const Link& l : it->second) {
      for (const std::string& t : l.targets) {
        // A link to its own type or to a type outside the batch is no reason to wait; counting
        // either would leave the type never ready.
        if (t != c && present(t)) needs[c].insert(t);
      }
    }
  }
  std::vector<std::string> emitted;
  std::set<std::string> done;
  while (emitted.size() < collections.size()) {
    bool any = false;
    for (const std::string& c : collections) {
      if (done.contains(c)) continue;
      bool ready = true;
      for (const std::string& n : needs[c]) ready = ready && done.contains(n);
      if (!ready) continue;
      emitted.push_back(c);
      done.insert(c);
      any = true;
    }
    // Without this the outer loop would never end, as two types that target each other are never
    // ready. Types merely waiting on such a ring are released here too.
    if (!any) {
      // The rest link to each other in a ring: first appearance decides.
      for (const std::string& c : collections) {
        if (done.insert(c).second) emitted.push_back(c);
      }
    }
  }
  std::vector<SampleDoc> out;
  out.reserve(docs.size());
  for (const std::string& c : emitted) {
    for (SampleDoc& d : docs) {
      if (d.type == c) out.push_back(std::move(d));
    }
  }
  return out;
}

// Targets are tried in their listed order, so a title found in two types goes to the first. Empty
// means not found.
std::string TitleSampleLinker::Lookup(const std::vector<std::string>& targets,
                                      std::string_view title) const {
  const std::string want = NormTitle(title);
  for (const std::string& t : targets) {
    auto c = created_.find(t);
    if (c == created_.end()) continue;
    if (auto it = c->second.find(want); it != c->second.end())
      return it->second;
  }
  return "";
}

json::Object TitleSampleLinker::Resolve(std::string_view collection,
                                        std::string_view,
                                        const json::Object& payload) {
  auto links = links_.find(collection);
  auto people = people_.find(collection);
  const bool fills = !creator_.empty() && people != people_.end();
  if (links == links_.end() && !fills) return payload;
  json::Object out = payload;
  if (fills) {
    for (const Person& p : people->second) {
      // Find gives null for a missing field, which counts as empty, so missing fields are filled
      // as well.
      if (!EmptySampleValue(out.Find(p.field))) continue;
      out.Set(p.field, p.many ? json::Value(json::Array{json::Value(creator_)})
                              : json::Value(creator_));
    }
  }
  if (links != links_.end()) {
    for (const Link& l : links->second) {
      json::Value* v = out.Find(l.field);
      if (v == nullptr) continue;
      // Only a single title can be resolved; a list, number or blank is removed. v points into
      // out, so it must not be used after Erase.
      if (!v->is_string() || IsBlank(v->as_string())) {
        out.Erase(l.field);
        continue;
      }
      if (base::ValidUUID(v->as_string())) continue;
      std::string id = Lookup(l.targets, v->as_string());
      if (id.empty()) {
        // A title nobody recorded is dropped rather than left as text where an id belongs.
        out.Erase(l.field);
      } else {
        *v = json::Value(std::move(id));
      }
    }
  }
  return out;
}

// Files the id under both the given title and the payload's own title field, since the two may
// differ and a link may use either. With a duplicate title, later links keep going to the first
// document.
void TitleSampleLinker::Record(std::string_view collection,
                               std::string_view title,
                               const json::Object& payload,
                               std::string_view id) {
  if (id.empty()) return;
  auto& titles = created_[std::string(collection)];
  auto remember = [&](std::string_view t) {
    const std::string n = NormTitle(t);
    if (!n.empty()) titles.emplace(n, std::string(id));  // the first keeps it
  };
  remember(title);
  auto tf = title_fields_.find(collection);
  if (tf != title_fields_.end() && !tf->second.empty()) {
    const json::Value* v = payload.Find(tf->second);
    if (v != nullptr && v->is_string() && !v->as_string().empty())
      remember(v->as_string());
  }
}

}  // namespace orvane::assistant
