/*
 * Compares two versions of a document, server and client, against the base they are measured from.
 * Compare lays the fields out as FieldViews and has Outcome judge each one; the deletion is judged
 * last, since its verdict depends on whether either side changed any field. File then sorts every
 * outcome into one of the lists of the Comparison. Nothing is merged here: an outcome carries the
 * three values and a verdict. The ToJson functions turn the result into JSON, where the client's
 * value is called "mine".
 */
#include "merge/compare.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace orvane::merge {
namespace {

// Texts longer than this are compared as long text.
constexpr size_t kLongText = 512;

// Selects the equality for a field: kValue compares JSON values, where the order of an array
// counts, and kSecurity compares lists of names, where it does not. ConflictKind also reads it to
// recognise the security fields.
enum class Rule { kValue, kSecurity };

// The working form of one field.
struct FieldView {
  // The name reported in the outcome: "title", "security.readers", or "payload." and the key.
  std::string path;
  std::string key;  // payload key; empty for the fixed fields
  json::Value base, server, client;
  // The flags tell a missing key from a key that holds null. Without them, removing a key whose
  // value was null would look like no change.
  bool base_present = false;
  bool server_present = false;
  bool client_present = false;
  Rule rule = Rule::kValue;
};

bool Equal(Rule rule, const json::Value& a, const json::Value& b) {
  return rule == Rule::kSecurity ? SecurityEqual(a, b) : ValueEqual(a, b);
}

// A missing list becomes null and an empty one an empty array. SecurityEqual treats the two alike,
// but the outcome still shows which it was.
json::Value ListValue(const model::IdentityList& list) {
  if (!list.has_value()) return nullptr;
  json::Array out;
  out.reserve(list->size());
  for (const std::string& s : *list) out.emplace_back(s);
  return out;
}

json::Value ParentValue(const model::Document& d) {
  if (!d.parent_uuid.has_value()) return nullptr;
  return *d.parent_uuid;
}

// Takes a pointer because the base may be missing; that gives null, the same as a live document.
json::Value DeletedValue(const model::Document* d) {
  if (d == nullptr || !d->deleted_at.has_value()) return nullptr;
  return *d->deleted_at;
}

// `get` is a plain function pointer, so the lambdas passed in must not capture. With no base,
// base_present stays false and Changed then counts both sides as changed: equal titles end as
// kBothSame, different ones as a conflict.
FieldView Fixed(std::string path, Rule rule, const model::Document* base,
                const model::Document& server, const model::Document& client,
                json::Value (*get)(const model::Document&)) {
  FieldView f;
  f.path = std::move(path);
  f.rule = rule;
  f.base_present = base != nullptr;
  if (base != nullptr) f.base = get(*base);
  f.server_present = f.client_present = true;
  f.server = get(server);
  f.client = get(client);
  return f;
}

// Null for a missing document, a missing payload and a missing key alike, so callers need no
// checks of their own.
const json::Value* PayloadValue(const model::Document* d,
                                std::string_view key) {
  if (d == nullptr || !d->payload.has_value()) return nullptr;
  return d->payload->Find(key);
}

std::vector<FieldView> FieldViews(const model::Document* base,
                                  const model::Document& server,
                                  const model::Document& client) {
  std::vector<FieldView> out;
  // Compare picks title and parent out by the indexes 0 and 1 and takes the rest from 2 on, so the
  // order of these four must not change.
  out.push_back(
      Fixed("title", Rule::kValue, base, server, client,
            [](const model::Document& d) -> json::Value { return d.title; }));
  out.push_back(
      Fixed("parentUuid", Rule::kValue, base, server, client, ParentValue));
  out.push_back(Fixed(
      "security.readers", Rule::kSecurity, base, server, client,
      [](const model::Document& d) { return ListValue(d.security.readers); }));
  out.push_back(Fixed(
      "security.authors", Rule::kSecurity, base, server, client,
      [](const model::Document& d) { return ListValue(d.security.authors); }));

  // The union of the keys of all three documents, so that a key both sides removed still gets its
  // view. The set drops repeats and makes the order of the outcomes independent of the order
  // within the payloads.
  std::set<std::string> keys;  // ascending byte order
  for (const model::Document* d : {base, &server, &client}) {
    if (d == nullptr || !d->payload.has_value()) continue;
    for (const auto& [k, v] : *d->payload) keys.insert(k);
  }
  for (const std::string& key : keys) {
    FieldView f;
    f.path = "payload." + key;
    f.key = key;
    if (const json::Value* v = PayloadValue(base, key)) {
      f.base_present = true;
      f.base = *v;
    }
    if (const json::Value* v = PayloadValue(&server, key)) {
      f.server_present = true;
      f.server = *v;
    }
    if (const json::Value* v = PayloadValue(&client, key)) {
      f.client_present = true;
      f.client = *v;
    }
    out.push_back(std::move(f));
  }
  return out;
}

// Appearing or disappearing is a change whatever the value, null included. A key missing both here
// and in the base is unchanged, and its values are not compared.
bool Changed(const FieldView& f, bool present, const json::Value& value) {
  if (present != f.base_present) return true;
  return present && !Equal(f.rule, f.base, value);
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.substr(s.size() - suffix.size()) == suffix;
}

// Counts bytes, not characters; exactly 512 is not yet long.
bool LongText(const json::Value& v) {
  return v.is_string() && v.as_string().size() > kLongText;
}

bool Compound(const json::Value& v) { return v.is_array() || v.is_object(); }

// Called only when both sides changed the field and disagree. The fixed fields are settled first;
// they have no key, so the name tests below apply to payload fields alone.
OutcomeKind ConflictKind(const FieldView& f) {
  if (f.path == "parentUuid") return OutcomeKind::kConflictParent;
  if (f.rule == Rule::kSecurity) return OutcomeKind::kConflictSecurity;
  if (f.key.empty()) return OutcomeKind::kConflictSameField;  // the title
  std::string lower = f.key;
  for (char& c : lower) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes of UTF-8 text can be where char is signed.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Tested before the compound check, so an array under "notes_rich" is a rich text conflict and
  // not an array one. One long version is enough: a base of 10 bytes against a server text of 600
  // counts.
  if (EndsWith(lower, "_rich") || EndsWith(lower, "richtext") ||
      LongText(f.base) || LongText(f.server) || LongText(f.client)) {
    return OutcomeKind::kConflictRichtext;
  }
  if (Compound(f.base) || Compound(f.server) || Compound(f.client)) {
    return OutcomeKind::kConflictArray;
  }
  return OutcomeKind::kConflictSameField;
}

// Uses up the view: its path and values are moved into the result. The two flags only ever go from
// false to true, so after the last field they tell whether each side changed anything.
FieldOutcome Outcome(FieldView& f, bool& server_changed_any,
                     bool& client_changed_any) {
  const bool server_changed = Changed(f, f.server_present, f.server);
  const bool client_changed = Changed(f, f.client_present, f.client);
  // Two missing values agree, so a key removed on both sides ends as kBothSame.
  const bool agree = f.server_present == f.client_present &&
                     (!f.server_present || Equal(f.rule, f.server, f.client));
  // A change both sides made alike counts for both flags, so it can later turn a deletion on one
  // side into a conflict.
  server_changed_any = server_changed_any || server_changed;
  client_changed_any = client_changed_any || client_changed;

  OutcomeKind kind;
  // With base 1: server 2 and client 1 give kTakeServer, 2 and 2 give kBothSame, 2 and 3 go on to
  // ConflictKind. Agreement must be tested before the one-sided cases end in the conflict branch.
  if (!server_changed && !client_changed) {
    kind = OutcomeKind::kUnchanged;
  } else if (agree) {
    kind = OutcomeKind::kBothSame;
  } else if (!client_changed) {
    kind = OutcomeKind::kTakeServer;
  } else if (!server_changed) {
    kind = OutcomeKind::kTakeClient;
  } else {
    kind = ConflictKind(f);
  }
  // The kind has to be settled before this point, as ConflictKind reads the path and values that
  // are moved away here.
  return FieldOutcome{.path = std::move(f.path),
                      .kind = kind,
                      .base = std::move(f.base),
                      .server = std::move(f.server),
                      .client = std::move(f.client)};
}

// Only deleted-or-live is compared, never the times.
FieldOutcome DeletionOutcome(const model::Document* base,
                             const model::Document& server,
                             const model::Document& client,
                             bool server_changed_any, bool client_changed_any) {
  // A missing base counts as live. In that case the title alone sets both change flags, so a
  // deletion on only one side becomes a conflict.
  const bool base_deleted = base != nullptr && base->deleted_at.has_value();
  const bool server_deleted = server.deleted_at.has_value();
  const bool client_deleted = client.deleted_at.has_value();
  OutcomeKind kind;
  // Deleted on both sides at different times, from a live base, is kBothSame; the outcome still
  // shows both times.
  if (server_deleted == client_deleted) {
    kind = base_deleted != server_deleted ? OutcomeKind::kBothSame
                                          : OutcomeKind::kUnchanged;
  } else if (server_deleted) {
    if (base_deleted) {
      kind = OutcomeKind::kTakeClient;  // this device took it out of the trash
    } else if (client_changed_any) {
      kind = OutcomeKind::kConflictDeleteEdit;
    } else {
      kind = OutcomeKind::kTakeServer;
    }
  } else {
    // The mirror case: the client's version is deleted and the server's is live. A deleted base
    // means the server restored it; otherwise edits on the server stand against the client's
    // deletion.
    if (base_deleted) {
      kind = OutcomeKind::kTakeServer;
    } else if (server_changed_any) {
      kind = OutcomeKind::kConflictDeleteEdit;
    } else {
      kind = OutcomeKind::kTakeClient;
    }
  }
  return FieldOutcome{.path = "deletedAt",
                      .kind = kind,
                      .base = DeletedValue(base),
                      .server = DeletedValue(&server),
                      .client = DeletedValue(&client)};
}

std::optional<double> AsDouble(const json::Value& v) {
  return v.is_number() ? v.GetDouble() : std::nullopt;
}

// A list of texts, or nullopt for anything else.
std::optional<std::vector<std::string>> Texts(const json::Value& v) {
  // Null reads as an empty list, while a single element that is not a text makes the whole value
  // no list at all.
  if (v.is_null()) return std::vector<std::string>();
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(v.as_array().size());
  for (const json::Value& e : v.as_array()) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.as_string());
  }
  return out;
}

void File(Comparison& out, FieldOutcome o) {
  switch (o.kind) {
    case OutcomeKind::kUnchanged:
      out.unchanged.push_back(std::move(o));
      break;
    case OutcomeKind::kBothSame:
      out.both_same.push_back(std::move(o));
      break;
    case OutcomeKind::kTakeServer:
    case OutcomeKind::kTakeClient:
      out.one_side_changed.push_back(std::move(o));
      break;
    case OutcomeKind::kConflictDeleteEdit:
      out.deletion_conflicts.push_back(std::move(o));
      break;
    case OutcomeKind::kConflictSecurity:
      out.security_conflicts.push_back(std::move(o));
      break;
    // Takes the same-field, rich text, array and parent conflicts. A kind added to the enum lands
    // here too unless it gets a case of its own.
    default:
      out.changed_differently.push_back(std::move(o));
      break;
  }
}

json::Value ListJson(const std::vector<FieldOutcome>& list) {
  json::Array out;
  out.reserve(list.size());
  for (const FieldOutcome& o : list) out.push_back(ToJson(o));
  return out;
}

}  // namespace

// These texts are the "kind" values ToJson writes, so changing one changes the output. The switch
// has no default, which lets the compiler warn when a kind lacks its text.
std::string_view OutcomeKindText(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::kUnchanged:
      return "unchanged";
    case OutcomeKind::kBothSame:
      return "both_same";
    case OutcomeKind::kTakeServer:
      return "take_server";
    case OutcomeKind::kTakeClient:
      return "take_client";
    case OutcomeKind::kConflictSameField:
      return "conflict_same_field";
    case OutcomeKind::kConflictRichtext:
      return "conflict_richtext";
    case OutcomeKind::kConflictArray:
      return "conflict_array";
    case OutcomeKind::kConflictParent:
      return "conflict_parent";
    case OutcomeKind::kConflictSecurity:
      return "conflict_security";
    case OutcomeKind::kConflictDeleteEdit:
      return "conflict_delete_edit";
  }
  return "";
}

bool ValueEqual(const json::Value& a, const json::Value& b) {
  // Null equals only null; past this line neither side is null.
  if (a.is_null() || b.is_null()) return a.is_null() && b.is_null();
  if (a.is_number()) {
    std::optional<double> x = AsDouble(a);
    // A number too large for a double is compared by its text below.
    if (x.has_value()) {
      // Nullopt when `b` is no number or has no double value, which settles the comparison as
      // unequal. Comparing as doubles makes 1 and 1.0 equal.
      std::optional<double> y = AsDouble(b);
      return y.has_value() && *x == *y;
    }
    return a == b;
  }
  switch (a.type()) {
    case json::Type::kBool:
      return b.is_bool() && a.as_bool() == b.as_bool();
    case json::Type::kString:
      return b.is_string() && a.as_string() == b.as_string();
    case json::Type::kObject: {
      if (!b.is_object()) return false;
      const json::Object& x = a.as_object();
      const json::Object& y = b.as_object();
      if (x.size() != y.size()) return false;
      // With equal sizes, finding every key of `x` in `y` is enough to show that the keys are the
      // same, and the order of members does not matter: {"a":1,"b":2} equals {"b":2,"a":1}.
      for (const auto& [k, v] : x) {
        const json::Value* w = y.Find(k);
        if (w == nullptr || !ValueEqual(v, *w)) return false;
      }
      return true;
    }
    case json::Type::kArray: {
      if (!b.is_array()) return false;
      const json::Array& x = a.as_array();
      const json::Array& y = b.as_array();
      if (x.size() != y.size()) return false;
      // Arrays compare by position, so [1,2] and [2,1] differ.
      for (size_t i = 0; i < x.size(); ++i) {
        if (!ValueEqual(x[i], y[i])) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

// Sorts copies, so order is ignored but repeats count: [a,b] equals [b,a], while [a,a] differs
// from [a]. Null equals the empty list. The values Compare passes come from ListValue, which
// yields only null or lists of texts.
bool SecurityEqual(const json::Value& a, const json::Value& b) {
  std::vector<std::string> x = Texts(a).value_or(std::vector<std::string>());
  std::vector<std::string> y = Texts(b).value_or(std::vector<std::string>());
  if (x.size() != y.size()) return false;
  std::sort(x.begin(), x.end());
  std::sort(y.begin(), y.end());
  return x == y;
}

// `base` may be null; without a server or client version there is nothing to compare and the
// result is empty.
Comparison Compare(const model::Document* base, const model::Document* server,
                   const model::Document* client) {
  Comparison out;
  if (server == nullptr || client == nullptr) return out;

  std::vector<FieldView> views = FieldViews(base, *server, *client);
  bool server_changed_any = false;
  bool client_changed_any = false;
  std::vector<FieldOutcome> outcomes;
  outcomes.reserve(views.size());
  // Every field has to be judged before DeletionOutcome runs, because the change flags are
  // complete only after the last one.
  for (FieldView& f : views) {
    outcomes.push_back(Outcome(f, server_changed_any, client_changed_any));
  }

  // Title and parent, then the deletion, then the rest in comparison order.
  File(out, std::move(outcomes[0]));
  // Indexes 0 and 1 exist for any input, since FieldViews puts in the four fixed fields whatever
  // the payloads hold.
  File(out, std::move(outcomes[1]));
  File(out, DeletionOutcome(base, *server, *client, server_changed_any,
                            client_changed_any));
  // The two security lists, then the payload keys in byte order. File appends, so this order is
  // also the order within each list.
  for (size_t i = 2; i < outcomes.size(); ++i) {
    File(out, std::move(outcomes[i]));
  }
  return out;
}

json::Value ToJson(const FieldOutcome& outcome) {
  return json::Object{{"path", outcome.path},
                      {"kind", OutcomeKindText(outcome.kind)},
                      {"base", outcome.base},
                      {"server", outcome.server},
                      {"mine", outcome.client}};
}

// All six keys are written even when their lists are empty, so a reader finds an empty array
// rather than a missing key.
json::Value ToJson(const Comparison& c) {
  return json::Object{{"unchanged", ListJson(c.unchanged)},
                      {"bothSame", ListJson(c.both_same)},
                      {"oneSideChanged", ListJson(c.one_side_changed)},
                      {"changedDifferently", ListJson(c.changed_differently)},
                      {"deletionConflicts", ListJson(c.deletion_conflicts)},
                      {"securityConflicts", ListJson(c.security_conflicts)}};
}

}  // namespace orvane::merge
