/*
 * Feeds hand-written revision lists to EventsWith and checks the events that come back, then
 * checks the value helpers directly. Snap writes a snapshot's JSON and Rev wraps it in a revision;
 * Summary flattens the resulting events to short strings, so that a whole history compares as one
 * list. Because events come newest first, the tests give the creation the lowest time and drop it
 * from the back when only the later changes matter. Exact ids and the JSON form are checked apart
 * from the summaries, which leave them out.
 */
#include "history/history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "design/form.h"
#include "history/values.h"

namespace orvane::history {
namespace {

// File uuids that differ only in their last digit. A file event's id ends in one of them, which
// shows which file the event was made for.
constexpr char kA[] = "0190a5e2-7b3c-7d4e-8f00-00000000000a";
constexpr char kB[] = "0190a5e2-7b3c-7d4e-8f00-00000000000b";
constexpr char kC[] = "0190a5e2-7b3c-7d4e-8f00-00000000000c";

// The parts are pasted in without escaping, so a title must hold no quotes or backslashes, while
// payload and meta are raw JSON. That lets a test pass a payload the history has to reject, such
// as a list.
std::string Snap(std::string_view title, std::string_view payload,
                 std::string_view meta = "") {
  std::string s = std::string(R"({"uuid":"d","title":")") + std::string(title) +
                  R"(","payload":)" + std::string(payload);
  // An empty meta leaves the key out altogether; passing "{}" writes an empty object instead.
  if (!meta.empty()) s += R"(,"meta":)" + std::string(meta);
  return s + "}";
}

// The author name and the source revision stay empty, so expected JSON has no "authorName", and a
// restore must find its source itself unless a test sets one.
Revision Rev(std::string uuid, std::string op, int64_t time,
             std::string snapshot) {
  Revision r;
  r.uuid = std::move(uuid);
  r.op = std::move(op);
  r.author = "user:u";
  r.device = "dev";
  r.client_time = time;
  r.snapshot = std::move(snapshot);
  return r;
}

// A form whose fields differ in what decides the verb or the text of an event: type, options,
// label and shelved options. Keys used in the cases but not declared here, such as "due_date",
// exercise the path without a field.
design::Form TaskForm() {
  design::Form form;
  form.document_type = "task";
  // The returned pointer is used within the same statement only, since the next push_back may move
  // the fields.
  auto field = [&](std::string name, std::string label, std::string type) {
    design::Field f;
    f.name = std::move(name);
    f.label = std::move(label);
    f.type = std::move(type);
    form.fields.push_back(std::move(f));
    return &form.fields.back();
  };
  field("name", "Name", "text");
  // "done" has an empty label, so it has to show as its own value.
  field("status", "Status", "select")->options = {{"open", "Open", ""},
                                                  {"done", "", ""}};
  field("notes", "Notes", "richtext");
  field("essay", "", "textarea");
  // Only "a" is an option; other tags in the cases, such as "b" and "c", show as their raw text.
  field("tags", "Tags", "multiselect")->options = {{"a", "Alpha", ""}};
  field("count", "Count", "number");
  field("ok", "OK", "checkbox");
  // The field has no options of its own, which is the condition for looking at the shelved ones:
  // "x" then reads "Ex", while "y" stays "y".
  field("kind", "Kind", "text")
      ->extra.Set("shelvedOptions",
                  *json::Parse(R"([{"value":"x","label":"Ex"}])"));
  return form;
}

// "verb field from>to" for every event, absent sides shown as "_".
std::vector<std::string> Summary(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) {
    std::string s = e.verb;
    if (!e.field.empty()) s += " " + e.field;
    // Tests for presence, not for text, so a value that is set but empty prints as nothing and
    // stays distinct from the "_" of an absent one. A cleared status gives "cleared status
    // Open>_".
    if (e.from.has_value() || e.to.has_value()) {
      s += " " + e.from.value_or("_") + ">" + e.to.value_or("_");
    }
    out.push_back(s);
  }
  return out;
}

// The field events of one update from `before` to `after`.
std::vector<std::string> Changes(std::string_view before,
                                 std::string_view after,
                                 const design::Form* form) {
  // Both snapshots have the title "t", so no rename mixes with the field events, and times 1 and 2
  // put the creation last.
  std::vector<Revision> revs = {Rev("r1", "create", 1, Snap("t", before)),
                                Rev("r2", "update", 2, Snap("t", after))};
  std::vector<Event> events = EventsWith(revs, form, "");
  events.pop_back();  // "created"
  return Summary(events);
}

using Strings = std::vector<std::string>;

// The op alone decides here, as there is nothing to compare with: a first revision that is not a
// creation becomes a baseline, and no revisions give no events.
TEST(EventsWith, FirstRevision) {
  EXPECT_EQ(Summary(EventsWith({Rev("r", "create", 1, Snap("t", "{}"))},
                               nullptr, "")),
            Strings{"created"});
  EXPECT_EQ(Summary(EventsWith({Rev("r", "update", 1, Snap("t", "{}"))},
                               nullptr, "")),
            Strings{"baseline"});
  EXPECT_TRUE(EventsWith({}, nullptr, "").empty());
}

TEST(EventsWith, FieldEvents) {
  const design::Form form = TaskForm();
  struct Case {
    const char* name;
    const char* before;
    const char* after;
    Strings want;
  };
  // Empty wants mean the two payloads count as equal: 1 and 1.0 are one number, and a blank text
  // equals null. Text is rounded to four decimals, so 0.00001 is a change from 1 yet reads "0".
  // For lists, additions come before removals, and a mere change of order is "edited". An old
  // plain text is not taken as a list item, so "a" becoming ["a","b"] adds both. Declared fields
  // come in form order (name, count), then the other keys by bytes (a, z).
  const Case cases[] = {
      {"nothing changed", R"({"a":1,"b":[1]})", R"({"b":[1.0],"a":1})", {}},
      {"undeclared key",
       R"({"due_date":"1"})",
       R"({"due_date":"2"})",
       {"moved due_date 1>2"}},
      {"option labels",
       R"({"status":"open"})",
       R"({"status":"done"})",
       {"moved status Open>done"}},
      {"unclaimed option",
       R"({"status":"open"})",
       R"({"status":"zzz"})",
       {"moved status Open>zzz"}},
      {"shelved options",
       R"({"kind":"y"})",
       R"({"kind":"x"})",
       {"moved kind y>Ex"}},
      {"3 and 3.0", R"({"count":3})", R"({"count":3.0})", {}},
      {"1.5 to 2", R"({"count":1.5})", R"({"count":2})", {"moved count 1.5>2"}},
      {"tiny number",
       R"({"count":1})",
       R"({"count":0.00001})",
       {"moved count 1>0"}},
      {"false to true",
       R"({"ok":false})",
       R"({"ok":true})",
       {"moved ok No>Yes"}},
      {"absent to true", R"({})", R"({"ok":true})", {"set ok _>Yes"}},
      {"blank to letter",
       R"({"name":"  "})",
       R"({"name":"a"})",
       {"set name _>a"}},
      {"no-break space is blank",
       "{\"name\":\"\xc2\xa0\"}",
       R"({"name":null})",
       {}},
      {"cleared",
       R"({"status":"open"})",
       R"({"status":""})",
       {"cleared status Open>_"}},
      {"multiselect",
       R"({"tags":["a","b"]})",
       R"({"tags":["b","c"]})",
       {"added tags _>c", "removed tags Alpha>_"}},
      {"reordered",
       R"({"tags":["a","b"]})",
       R"({"tags":["b","a"]})",
       {"edited tags"}},
      {"text became a list",
       R"({"tags":"a"})",
       R"({"tags":["a","b"]})",
       {"added tags _>Alpha", "added tags _>b"}},
      {"rich text",
       R"({"notes":"<p>a</p>"})",
       R"({"notes":"<p>b</p>"})",
       {"edited notes"}},
      {"textarea", R"({"essay":"a"})", R"({"essay":"b"})", {"edited essay"}},
      {"form order, then bytes",
       R"({"z":1,"count":1,"a":1,"name":"x"})",
       R"({"z":2,"count":2,"a":2,"name":"y"})",
       {"moved name x>y", "moved count 1>2", "moved a 1>2", "moved z 1>2"}},
      {"nested values",
       R"({"o":{"k":[1,2]}})",
       R"({"o":{"k":[1,3]}})",
       {R"(moved o {"k":[1,2]}>{"k":[1,3]})"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Changes(c.before, c.after, &form), c.want) << c.name;
  }
}

// Two events from the update and one creation make three. The added tag comes first because "tags"
// is declared in the form and "due_date" is not.
TEST(EventsWith, FieldEventDetails) {
  const design::Form form = TaskForm();
  std::vector<Revision> revs = {
      Rev("r1", "create", 1, Snap("t", R"({"tags":["a"],"due_date":1})")),
      Rev("r2", "update", 2, Snap("t", R"({"tags":["a","a2"],"due_date":2})"))};
  std::vector<Event> events = EventsWith(revs, &form, "");
  ASSERT_EQ(events.size(), 3u);
  // An event for a list item carries a sign and the item in its id, so that several items changed
  // in one revision keep distinct ids.
  EXPECT_EQ(events[0].id, "r2:tags:+a2");
  EXPECT_EQ(events[0].field_label, "Tags");
  EXPECT_EQ(events[1].id, "r2:due_date");
  // No field declares this key, so the label is made from the key itself.
  EXPECT_EQ(events[1].field_label, "Due Date");
  // The expected text also fixes the order of the keys and the absence of those that are empty
  // here: author name, source, note and changes.
  EXPECT_EQ(json::WriteCompact(ToJson(events[1])),
            R"({"id":"r2:due_date","revId":"r2","authorId":"user:u",)"
            R"("device":"dev","timestamp":2,"field":"due_date",)"
            R"("fieldLabel":"Due Date","verb":"moved","from":"1","to":"2"})");
}

TEST(EventsWith, Titles) {
  struct Case {
    const char* name;
    const char* title_field;
    const char* before;
    const char* after;
    Strings want;
  };
  // The snapshot title goes from A to B in every case. When the named title field changed as well,
  // its own event already tells of it and no "renamed" is added; otherwise the rename follows the
  // field events. Without a title field, both the name change and the rename are listed.
  const Case cases[] = {
      {"through the title field",
       "name",
       R"({"name":"a"})",
       R"({"name":"b"})",
       {"moved name a>b"}},
      {"elsewhere",
       "name",
       R"({"name":"a","x":1})",
       R"({"name":"a","x":2})",
       {"moved x 1>2", "renamed A>B"}},
      {"no title field",
       "",
       R"({"name":"a"})",
       R"({"name":"b"})",
       {"moved name a>b", "renamed A>B"}},
  };
  for (const Case& c : cases) {
    std::vector<Revision> revs = {Rev("r1", "create", 1, Snap("A", c.before)),
                                  Rev("r2", "update", 2, Snap("B", c.after))};
    Strings got = Summary(EventsWith(revs, nullptr, c.title_field));
    // Removes the creation, which has the lowest time and so stands last.
    got.pop_back();
    EXPECT_EQ(got, c.want) << c.name;
  }
  // An empty old title is still written as text.
  std::vector<Revision> revs = {Rev("r1", "create", 1, Snap("", "{}")),
                                Rev("r2", "update", 2, Snap("B", "{}"))};
  // The old title is set though empty, so "from" must be written; only an absent value leaves the
  // key out.
  EXPECT_EQ(json::WriteCompact(ToJson(EventsWith(revs, nullptr, "")[0])),
            R"({"id":"r2:renamed","revId":"r2","authorId":"user:u",)"
            R"("device":"dev","timestamp":2,"verb":"renamed","from":"",)"
            R"("to":"B"})");
}

TEST(EventsWith, RestoreNamesItsSource) {
  struct Case {
    const char* name;
    std::vector<const char*> titles;  // create, updates..., then the restore
    const char* given;
    const char* want;
  };
  // With no source given, the search goes backwards for a snapshot equal to the restored one, but
  // the revision just before the restore does not count. Titles a, b, b therefore find nothing,
  // and a, b, a, c, a find r2 before r0. A given source is kept as it is, even "rx", which names
  // no revision in the list.
  const Case cases[] = {
      {"two before", {"a", "b", "a"}, "", "r0"},
      {"only just before", {"a", "b", "b"}, "", ""},
      {"given wins", {"a", "b", "a"}, "rx", "rx"},
      {"nearest match first", {"a", "b", "a", "c", "a"}, "", "r2"},
  };
  for (const Case& c : cases) {
    std::vector<Revision> revs;
    for (size_t i = 0; i < c.titles.size(); ++i) {
      const bool last = i + 1 == c.titles.size();
      // The index serves as both uuid and time, so the restore, being last, has the highest time
      // and is the first event.
      revs.push_back(Rev("r" + std::to_string(i),
                         i == 0 ? "create"
                         : last ? "restore_revision"
                                : "update",
                         static_cast<int64_t>(i), Snap(c.titles[i], "{}")));
    }
    // An empty string here leaves the source to be found by comparison.
    revs.back().source_rev_id = c.given;
    std::vector<Event> events = EventsWith(revs, nullptr, "");
    ASSERT_EQ(events[0].verb, "restored") << c.name;
    EXPECT_EQ(events[0].source_rev_id, c.want) << c.name;
  }
}

// A restore is one entry: what it changed, files included, are its changes.
TEST(EventsWith, RestoreCarriesFieldAndFileChanges) {
  const std::string a =
      std::string(R"({"uuid":")") + kA + R"(","filename":"a.pdf"})";
  const std::string b =
      std::string(R"({"uuid":")") + kB + R"(","filename":"b.pdf"})";
  auto meta = [](const std::string& entries) {
    return R"({"attachments":[)" + entries + "]}";
  };
  struct Case {
    const char* name;
    std::string first, second;  // the metas of the creation and the update
    Strings changes;            // of the restore of the creation
  };
  // The update takes n from 1 to 2 and the restore takes it back, so each list starts with "moved
  // n 2>1" and the file events follow. In "one file for another" neither file lists the other
  // among its versions, so the result is an attachment and a detachment, not a replacement.
  const Case cases[] = {
      {"a file removed since comes back",
       meta(a),
       "{}",
       {"moved n 2>1", "attached _>a.pdf"}},
      {"a file attached since goes",
       "{}",
       meta(a),
       {"moved n 2>1", "detached a.pdf>_"}},
      {"one file for another",
       meta(a),
       meta(b),
       {"moved n 2>1", "attached _>a.pdf", "detached b.pdf>_"}},
      {"files as they were", meta(a), meta(a), {"moved n 2>1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The third revision repeats the first one's snapshot exactly, which is how r1 is recognised
    // as the source without being named.
    std::vector<Revision> revs = {
        Rev("r1", "create", 1, Snap("t", R"({"n":1})", c.first)),
        Rev("r2", "update", 2, Snap("t", R"({"n":2})", c.second)),
        Rev("r3", "restore_revision", 3, Snap("t", R"({"n":1})", c.first))};
    std::vector<Event> events = EventsWith(revs, nullptr, "");
    ASSERT_EQ(events[0].verb, "restored");
    EXPECT_EQ(events[0].source_rev_id, "r1");
    EXPECT_EQ(Summary(events[0].changes), c.changes);
    // Nested changes take their ids from the restoring revision, not from the one restored.
    EXPECT_EQ(events[0].changes[0].id, "r3:n");
    // Nothing of the restore is listed beside it.
    EXPECT_EQ(events[1].rev_id, "r2");
  }
  // The changes go out with the entry.
  std::vector<Revision> revs = {
      Rev("r1", "create", 1, Snap("t", "{}")),
      Rev("r2", "update", 2, Snap("t", "{}", meta(a))),
      Rev("r3", "restore_revision", 3, Snap("t", "{}"))};
  // The restore brings back a record without files, so the file attached in r2 is detached, as a
  // change inside the restore.
  json::Value out = ToJson(EventsWith(revs, nullptr, "")[0]);
  const json::Value& change = out.Find("changes")->as_array().at(0);
  // A detached file has only a value before, so there is no "to", and no "field" either, since
  // file events belong to no payload key.
  EXPECT_EQ(json::WriteCompact(change),
            std::string(R"({"id":"r3:att:)") + kA +
                R"(","revId":"r3","authorId":"user:u","device":"dev",)"
                R"("timestamp":3,"verb":"detached","from":"a.pdf"})");
}

TEST(EventsWith, FileEvents) {
  auto meta = [](std::string entries) {
    return R"({"attachments":[)" + entries + "]}";
  };
  const std::string a =
      std::string(R"({"uuid":")") + kA + R"(","filename":"a.pdf"})";
  // The earlier file is listed under "versions" of the later one. This link is what makes the
  // change a replacement instead of one file going and another coming.
  const std::string b_over_a = std::string(R"({"uuid":")") + kB +
                               R"(","filename":"b.pdf","note":"v2",)" +
                               R"("versions":[)" + a + "]}";
  // Has no filename, so its event must fall back to the words "a file".
  const std::string c = std::string(R"({"uuid":")") + kC + R"("})";
  struct Case {
    const char* name;
    std::string before, after;
    Strings want;
    std::string id;
  };
  // The id names the file the event ends with: the new one when attached or replaced, the removed
  // one when detached. Going back to the earlier version is also a replacement, with the two names
  // swapped and the id of the file that is current again.
  const Case cases[] = {
      {"attached",
       "{}",
       meta(a),
       {"attached _>a.pdf"},
       std::string("r2:att:") + kA},
      {"replaced",
       meta(a),
       meta(b_over_a),
       {"replaced a.pdf>b.pdf"},
       std::string("r2:att:") + kB},
      {"detached",
       meta(a + "," + c),
       meta(a),
       {"detached a file>_"},
       std::string("r2:att:") + kC},
      {"unchanged", meta(b_over_a), meta(b_over_a), {}, ""},
      {"back to the earlier version",
       meta(b_over_a),
       meta(a),
       {"replaced b.pdf>a.pdf"},
       std::string("r2:att:") + kA},
  };
  for (const Case& c : cases) {
    std::vector<Revision> revs = {
        Rev("r1", "create", 1, Snap("t", "{}", c.before)),
        Rev("r2", "update", 2, Snap("t", "{}", c.after))};
    std::vector<Event> events = EventsWith(revs, nullptr, "");
    events.pop_back();
    EXPECT_EQ(Summary(events), c.want) << c.name;
    // The "unchanged" case has no event to look at, and the check for emptiness keeps a failed
    // comparison above from indexing into an empty list.
    if (!c.id.empty() && !events.empty()) {
      EXPECT_EQ(events[0].id, c.id) << c.name;
    }
    if (std::string(c.name) == "replaced") {
      EXPECT_EQ(events[0].note, "v2");
    }
  }
}

// A revision that cannot be read still yields an event when its op alone is enough, as for
// "deleted" or the baseline of a first revision, but it never becomes the base of a later
// comparison.
TEST(EventsWith, UnreadableSnapshots) {
  // r2 and r3 are not JSON, r5 has a list for its payload, and r6 holds a number beyond the range
  // of a double. So r4 is compared with r1, giving 1>x, and r7 with r4, giving x>y.
  std::vector<Revision> revs = {
      Rev("r1", "create", 1, Snap("t", R"({"n":1})")),
      Rev("r2", "update", 2, "not json"),
      Rev("r3", "delete", 3, "{"),
      Rev("r4", "update", 4, Snap("t", R"({"n":"x"})")),
      Rev("r5", "update", 5, Snap("t", "[]")),
      Rev("r6", "update", 6, Snap("t", R"({"n":1e400})")),
      Rev("r7", "update", 7, Snap("t", R"({"n":"y"})")),
  };
  // The next readable revision is compared with the last readable one.
  EXPECT_EQ(Summary(EventsWith(revs, nullptr, "")),
            (Strings{"moved n x>y", "moved n 1>x", "deleted", "created"}));
  // With no readable revision before, an update is a baseline.
  EXPECT_EQ(Summary(EventsWith({Rev("r1", "update", 1, "x"),
                                Rev("r2", "update", 2, Snap("t", "{}"))},
                               nullptr, "")),
            (Strings{"baseline", "baseline"}));
}

TEST(EventsWith, NewestFirstKeepingOrderWithinATime) {
  // Times 9 and 7 come first, although r5 follows r4 in the list. The three revisions at time 5
  // then keep the order given, creation first, and within r2 and r3 key "a" stays before "b". The
  // op "restore" means out of the trash, unlike "restore_revision".
  std::vector<Revision> revs = {
      Rev("r1", "create", 5, Snap("t", R"({"a":1})")),
      Rev("r2", "update", 5, Snap("t", R"({"a":2,"b":1})")),
      Rev("r3", "update", 5, Snap("t", R"({"a":3})")),
      Rev("r4", "delete", 9, Snap("t", R"({"a":3})")),
      Rev("r5", "restore", 7, Snap("t", R"({"a":3})")),
  };
  std::vector<std::string> ids;
  for (const Event& e : EventsWith(revs, nullptr, "")) ids.push_back(e.id);
  EXPECT_EQ(ids, (Strings{"r4:deleted", "r5:untrashed", "r1:created", "r2:a",
                          "r2:b", "r3:a", "r3:b"}));
}

TEST(Values, Rules) {
  // Runs of separators count as one and those at the ends vanish. The accented first letter is
  // upper-cased as a whole code point, and a key made only of separators comes back unchanged.
  EXPECT_EQ(HumanizeKey("legacy_field"), "Legacy Field");
  EXPECT_EQ(HumanizeKey("__a--b..c_"), "A B C");
  EXPECT_EQ(HumanizeKey("élan_vital"), "Élan Vital");
  EXPECT_EQ(HumanizeKey("_-."), "_-.");
  struct Num {
    const char* text;
    const char* want;
  };
  // Only zeros after the decimal point are trimmed, so 10 keeps its own, and 1e21 is written out
  // in full instead of with an exponent.
  for (const Num& n :
       {Num{"3.5", "3.5"}, Num{"10", "10"}, Num{"0.00001", "0"},
        Num{"1e21", "1000000000000000000000"}, Num{"-7.25", "-7.25"}}) {
    json::Value v = *json::Value::NumberFromText(n.text);
    EXPECT_EQ(ScalarText(&v), n.want) << n.text;
  }
  // Zero and "No" are real answers and must not count as empty. The blank text ends in an em
  // space, so the test covers more than ASCII spaces.
  const json::Value zero(0), no(false), blank("\t \xe2\x80\x83");
  EXPECT_FALSE(IsEmpty(&zero));
  EXPECT_FALSE(IsEmpty(&no));
  EXPECT_TRUE(IsEmpty(&blank));
  // An absent value and a blank one are the same, which keeps a key that goes from missing to
  // blank out of the history.
  EXPECT_TRUE(SameValue(nullptr, &blank));
}

}  // namespace
}  // namespace orvane::history
