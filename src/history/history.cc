/*
 * Turns a list of revision snapshots into the events a reader sees, by comparing each snapshot
 * with the last one that could be read. EventsWith drives the work: it parses a snapshot, picks
 * events by the revision's operation, lets the field and file helpers append the differences, and
 * then carries the parsed state forward. Because each comparison looks back, the revisions must
 * come in oldest first, although the result is ordered newest first. ToJson then writes a finished
 * event, with any nested changes, as JSON.
 */
#include "history/history.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "history/values.h"
#include "model/attachment.h"

namespace orvane::history {
namespace {

// What is read from one snapshot; each part on its own.
struct Snapshot {
  std::optional<json::Object> payload;  // nullopt: unreadable
  std::string title;
  std::vector<model::AttachmentRef> files;  // from the meta
};

// Bytes that do not parse to an object leave all three parts at their defaults. A bad payload
// alone leaves just the payload unset, as the title and files are taken before it is looked at.
Snapshot Read(const std::string& bytes) {
  Snapshot s;
  if (bytes.empty()) return s;
  auto parsed = json::Parse(bytes);
  if (!parsed.has_value() || !parsed->is_object()) return s;
  json::Object& obj = parsed->as_object();

  const json::Value* title = obj.Find("title");
  if (title != nullptr && title->is_string()) s.title = title->as_string();

  const json::Value* meta = obj.Find("meta");
  if (meta != nullptr && meta->is_object()) {
    s.files = model::AttachmentRefList(&meta->as_object());
  }

  json::Value* payload = obj.Find("payload");
  // A missing or null payload counts as readable and empty, so the comparison still runs and
  // fields that held values before are reported as cleared or removed.
  if (payload == nullptr || payload->is_null()) {
    s.payload = json::Object();
  } else if (payload->is_object() && NumbersAsDoublesInPlace(*payload)) {
    s.payload = std::move(payload->as_object());
  }
  return s;
}

// Title and payload as one canonical text, equal for two snapshots exactly
// when their titles and payloads are (numbers by value); empty when the
// snapshot does not decode. Only restores need it, so it is made on demand.
std::string ContentKey(const std::string& bytes) {
  // The empty string means no key. Callers must test for it before comparing, or two undecodable
  // snapshots would look equal.
  if (bytes.empty()) return "";
  auto parsed = json::Parse(bytes);
  if (!parsed.has_value() || !parsed->is_object()) return "";
  json::Object key;
  for (const char* name : {"payload", "title"}) {
    json::Value v;
    if (json::Value* found = parsed->as_object().Find(name)) {
      v = std::move(*found);
    }
    // Runs before the canonical text is written, so 1 and 1.0 give the same key.
    if (!NumbersAsDoublesInPlace(v)) return "";
    key.Set(name, std::move(v));
  }
  return json::WriteCanonical(json::Value(std::move(key)));
}

Event BaseEvent(const Revision& r) {
  Event e;
  e.rev_id = r.uuid;
  e.author_id = r.author;
  e.author_name = r.author_name;
  e.device = r.device;
  e.timestamp = r.client_time;
  return e;
}

// Builds an event about the whole revision, with an id such as "r1:created" for revision r1. The
// id is put together before the verb is moved from.
Event Verb(const Revision& r, std::string verb) {
  Event e = BaseEvent(r);
  e.id = r.uuid + ":" + verb;
  e.verb = std::move(verb);
  return e;
}

// The result points into the object and is null for a missing key, so it must not outlive the
// payload it came from.
const json::Value* Find(const json::Object& o, const std::string& key) {
  return o.Find(key);
}

// The keys whose values differ: the form's fields in form order first, then
// the remaining keys in byte order.
std::vector<std::string> ChangedKeys(const json::Object& before,
                                     const json::Object& after,
                                     const design::Form* form) {
  // The union of both key sets, so added and dropped fields are seen too. With keys a and b
  // before, c after, and a form listing c then a, the order compared is c, a, b.
  std::set<std::string> keys;
  for (const auto& [k, v] : before) keys.insert(k);
  for (const auto& [k, v] : after) keys.insert(k);
  std::vector<std::string> ordered;
  ordered.reserve(keys.size());
  if (form != nullptr) {
    for (const design::Field& f : form->fields) {
      auto it = keys.find(f.name);
      if (it == keys.end()) continue;
      // Copied before the erase below, which invalidates the iterator.
      ordered.push_back(*it);
      keys.erase(it);  // a repeated field name counts once
    }
  }
  ordered.insert(ordered.end(), keys.begin(), keys.end());
  std::vector<std::string> changed;
  for (std::string& k : ordered) {
    if (!SameValue(Find(before, k), Find(after, k))) {
      changed.push_back(std::move(k));
    }
  }
  return changed;
}

// A value that is missing or not a list has no items, so the first list given to a field that was
// missing reports each of its items as added.
std::vector<std::string> Items(const json::Value* v) {
  std::vector<std::string> out;
  if (v == nullptr || !v->is_array()) return out;
  for (const json::Value& e : v->as_array()) out.push_back(ScalarText(&e));
  return out;
}

// Appends the events for each changed key to the given list, which is either the main event list
// or the nested changes of a restore. A list yields one event per item gained or lost; any other
// value yields one event for the whole field.
void FieldEvents(const Revision& r, const json::Object& before,
                 const json::Object& after, const design::Form* form,
                 std::vector<Event>& out) {
  for (const std::string& key : ChangedKeys(before, after, form)) {
    const design::Field* def =
        form != nullptr ? form->FieldByName(key) : nullptr;
    const json::Value* old_value = Find(before, key);
    const json::Value* new_value = Find(after, key);
    Event base = BaseEvent(r);
    base.field = key;
    base.field_label =
        def != nullptr && !def->label.empty() ? def->label : HumanizeKey(key);
    // The suffix keeps ids apart when one field yields several events: adding red to tags in
    // revision r1 gives "r1:tags:+red", while a whole-field event is just "r1:tags".
    auto event = [&](std::string id_suffix, std::string verb) {
      Event e = base;
      e.id = r.uuid + ":" + key + id_suffix;
      e.verb = std::move(verb);
      return e;
    };

    const bool old_list = old_value != nullptr && old_value->is_array();
    const bool new_list = new_value != nullptr && new_value->is_array();
    if (old_list || new_list) {
      const std::vector<std::string> old_items = Items(old_value);
      const std::vector<std::string> new_items = Items(new_value);
      // The sets serve lookup alone; the loops walk the vectors so that events keep the order of
      // the items.
      const std::unordered_set<std::string> old_set(old_items.begin(),
                                                    old_items.end());
      const std::unordered_set<std::string> new_set(new_items.begin(),
                                                    new_items.end());
      bool any = false;
      for (const std::string& item : new_items) {
        if (old_set.contains(item)) continue;
        Event e = event(":+" + item, "added");
        e.to = OptionLabel(def, item);
        out.push_back(std::move(e));
        any = true;
      }
      for (const std::string& item : old_items) {
        if (new_set.contains(item)) continue;
        Event e = event(":-" + item, "removed");
        e.from = OptionLabel(def, item);
        out.push_back(std::move(e));
        any = true;
      }
      // Going from one "a" to two also ends here, since both sets hold the same single item and
      // neither loop reports it.
      if (!any) out.push_back(event("", "edited"));  // a reordering
      continue;
    }

    const bool old_empty = IsEmpty(old_value);
    const bool new_empty = IsEmpty(new_value);
    if (old_empty && !new_empty) {
      Event e = event("", "set");
      e.to = OptionLabel(def, ScalarText(new_value));
      out.push_back(std::move(e));
    } else if (!old_empty && new_empty) {
      Event e = event("", "cleared");
      e.from = OptionLabel(def, ScalarText(old_value));
      out.push_back(std::move(e));
    } else if (def != nullptr &&
               (def->type == "textarea" || def->type == "richtext")) {
      // Long text is marked as edited without its old and new values.
      out.push_back(event("", "edited"));
    } else {
      Event e = event("", "moved");
      e.from = OptionLabel(def, ScalarText(old_value));
      e.to = OptionLabel(def, ScalarText(new_value));
      out.push_back(std::move(e));
    }
  }
}

std::string FileName(const model::AttachmentRef& ref) {
  return ref.filename.empty() ? "a file" : ref.filename;
}

// Pairs new entries with old ones by uuid, through their version lists when the current uuid has
// changed. If the old list has file A and the new one has B with A among its versions, the result
// is one "replaced" event from A to B, not a detach and an attach. Going back from B to A pairs up
// as well, because the index also holds the old entry's versions.
void FileEvents(const Revision& r,
                const std::vector<model::AttachmentRef>& old_refs,
                const std::vector<model::AttachmentRef>& new_refs,
                std::vector<Event>& out) {
  if (old_refs.empty() && new_refs.empty()) return;

  // Every earlier entry under its current file and each earlier version.
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < old_refs.size(); ++i) {
    // emplace keeps the first entry stored for a uuid, so when two old entries share one, the
    // earlier entry is matched.
    index.emplace(old_refs[i].uuid, i);
    for (const model::AttachmentRef& v : old_refs[i].versions) {
      index.emplace(v.uuid, i);
    }
  }
  std::vector<bool> matched(old_refs.size(), false);
  auto event = [&](const std::string& uuid, std::string verb) {
    Event e = BaseEvent(r);
    e.id = r.uuid + ":att:" + uuid;
    e.verb = std::move(verb);
    return e;
  };
  for (const model::AttachmentRef& ref : new_refs) {
    std::optional<size_t> found;
    if (auto it = index.find(ref.uuid); it != index.end()) {
      found = it->second;
    } else {
      // Tried only when the current uuid is unknown to the old list; the first listed version that
      // is known decides the match.
      for (const model::AttachmentRef& v : ref.versions) {
        if (auto vi = index.find(v.uuid); vi != index.end()) {
          found = vi->second;
          break;
        }
      }
    }
    if (!found.has_value()) {
      Event e = event(ref.uuid, "attached");
      e.to = FileName(ref);
      out.push_back(std::move(e));
      continue;
    }
    const model::AttachmentRef& earlier = old_refs[*found];
    // Must be set before the unchanged case skips ahead, or files that stayed would be reported as
    // detached below.
    matched[*found] = true;
    if (earlier.uuid == ref.uuid) continue;
    Event e = event(ref.uuid, "replaced");
    e.from = FileName(earlier);
    e.to = FileName(ref);
    e.note = ref.note;
    out.push_back(std::move(e));
  }
  for (size_t i = 0; i < old_refs.size(); ++i) {
    if (matched[i]) continue;
    Event e = event(old_refs[i].uuid, "detached");
    e.from = FileName(old_refs[i]);
    out.push_back(std::move(e));
  }
}

// The title field's values are the same in both payloads (so a changed title
// came from elsewhere).
bool TitleFieldUnchanged(const json::Object& before, const json::Object& after,
                         std::string_view title_field) {
  // With no title field, a differing title can't have been told as a field change, so it counts as
  // a rename.
  if (title_field.empty()) return true;
  const std::string key(title_field);
  return SameValue(Find(before, key), Find(after, key));
}

// What the next revision is compared with: the parts of the latest readable snapshot.
struct State {
  json::Object payload;
  std::string title;
  std::vector<model::AttachmentRef> files;
};

}  // namespace

// Empty optional text is left out, but "from" and "to" are written whenever they are set, even to
// an empty string. Nested changes go through this same function.
json::Value ToJson(const Event& e) {
  json::Object out;
  out.Set("id", e.id);
  out.Set("revId", e.rev_id);
  out.Set("authorId", e.author_id);
  if (!e.author_name.empty()) out.Set("authorName", e.author_name);
  if (!e.device.empty()) out.Set("device", e.device);
  out.Set("timestamp", e.timestamp);
  if (!e.field.empty()) out.Set("field", e.field);
  if (!e.field_label.empty()) out.Set("fieldLabel", e.field_label);
  out.Set("verb", e.verb);
  if (e.from.has_value()) out.Set("from", *e.from);
  if (e.to.has_value()) out.Set("to", *e.to);
  if (!e.source_rev_id.empty()) out.Set("sourceRevId", e.source_rev_id);
  if (!e.note.empty()) out.Set("note", e.note);
  if (!e.changes.empty()) {
    json::Array changes;
    changes.reserve(e.changes.size());
    for (const Event& c : e.changes) changes.push_back(ToJson(c));
    out.Set("changes", std::move(changes));
  }
  return out;
}

std::vector<Event> EventsWith(const std::vector<Revision>& revisions,
                              const design::Form* form,
                              std::string_view title_field) {
  // Each key is computed at most once, and an empty result is cached too. The vector is never
  // resized, so references returned by content_key stay valid.
  std::vector<std::optional<std::string>> keys(revisions.size());
  auto content_key = [&](size_t i) -> const std::string& {
    if (!keys[i].has_value()) keys[i] = ContentKey(revisions[i].snapshot);
    return *keys[i];
  };

  std::vector<Event> made;
  // Where each revision's events begin in `made`.
  std::vector<size_t> starts;
  starts.reserve(revisions.size() + 1);
  // Stays unset until a snapshot has been read, and is not replaced by an unreadable one. If the
  // second of three snapshots is unreadable, the third is compared with the first.
  std::optional<State> prev;
  for (size_t i = 0; i < revisions.size(); ++i) {
    const Revision& r = revisions[i];
    starts.push_back(made.size());
    Snapshot s = Read(r.snapshot);
    const bool readable = s.payload.has_value();
    const std::string& op = r.op;
    const bool special = op == "create" || op == "delete" || op == "restore" ||
                         op == "restore_revision";

    if (op == "create") {
      made.push_back(Verb(r, "created"));
    } else if (op == "delete") {
      made.push_back(Verb(r, "deleted"));
    } else if (op == "restore") {
      made.push_back(Verb(r, "untrashed"));
    } else if (op == "restore_revision") {
      Event e = Verb(r, "restored");
      e.source_rev_id = r.source_rev_id;
      // The search needs a revision before the skipped one, hence at least two earlier ones; the
      // bound also keeps i - 1 from wrapping at zero. An empty key is refused because it would
      // match any other undecodable snapshot.
      if (e.source_rev_id.empty() && i >= 2 && !content_key(i).empty()) {
        // The revision just before is skipped: it is what the restore
        // replaced, not what it went back to.
        for (size_t j = i - 1; j-- > 0;) {
          // The nearest earlier match wins. For i = 4 the candidates are 2, 1 and 0, since the
          // loop decrements before its body runs.
          if (content_key(j) == content_key(i)) {
            e.source_rev_id = revisions[j].uuid;
            break;
          }
        }
      }
      // Without both sides the restore is still reported, just without nested changes.
      if (prev.has_value() && readable) {
        FieldEvents(r, prev->payload, *s.payload, form, e.changes);
        // Files the restore puts back or takes away are part of what it
        // did, told with it rather than beside it.
        FileEvents(r, prev->files, s.files, e.changes);
      }
      made.push_back(std::move(e));
    } else if (!prev.has_value()) {
      // Marks a revision that has no readable state before it, whether or not its own snapshot can
      // be read.
      made.push_back(Verb(r, "baseline"));
    } else if (readable) {
      FieldEvents(r, prev->payload, *s.payload, form, made);
      // When the title field itself changed, the field event already tells it, so a second event
      // is held back.
      if (prev->title != s.title &&
          TitleFieldUnchanged(prev->payload, *s.payload, title_field)) {
        Event e = Verb(r, "renamed");
        e.from = prev->title;
        e.to = s.title;
        made.push_back(std::move(e));
      }
    }

    // Special operations are left out here: a restored revision has its file events nested
    // already, and the others are told by their single event.
    if (!special && prev.has_value() && readable) {
      FileEvents(r, prev->files, s.files, made);
    }
    if (readable) {
      // Done last, since it empties the snapshot that the steps above read. Special operations
      // also move the state forward, so their changes are not blamed on the next revision.
      prev = State{.payload = std::move(*s.payload),
                   .title = std::move(s.title),
                   .files = std::move(s.files)};
    }
  }
  // Closing entry, so that the last revision's range also has an end.
  starts.push_back(made.size());

  // Newest first. All events of one revision share its time, so sorting the
  // revisions (stably) sorts the events stably, without moving them around
  // more than once.
  std::vector<size_t> order(revisions.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Times 10, 30 and 20 give the order 1, 2, 0. Revisions with equal times keep their input order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return revisions[a].client_time > revisions[b].client_time;
  });
  std::vector<Event> out;
  out.reserve(made.size());
  for (size_t i : order) {
    // A revision without events has equal bounds and adds nothing. Each index occurs once in the
    // order, so no event is moved from twice.
    for (size_t k = starts[i]; k < starts[i + 1]; ++k) {
      out.push_back(std::move(made[k]));
    }
  }
  return out;
}

}  // namespace orvane::history
