// Random designs, records and views: the view data that ComputeViewDataAt
// gives, and the data the store's record tables give page by page (flat and
// grouped, following cursors, before and after more writes), must be the data
// of the straightforward computation below: every readable live record
// filtered with EvalFilter, sorted stably by a plain comparison, grouped, and
// trimmed and labelled row by row.
//
// Tables kept on disk: the same answers after the index is made again over
// the kept files, whether the last one closed or stopped where it stood,
// with writes in between that no index saw; and after a process that wrote,
// computed and kept tables was killed at a random moment.
//
// ORVANE_VIEW_SEEDS sets the number of seeds (default 150).
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "appdb/test_support.h"
#include "design/collation.h"
#include "design/filter_time.h"
#include "design/grouping.h"
#include "design/held_words.h"
#include "design/overlay.h"
#include "design/related.h"
#include "design/values.h"
#include "design/view_compute.h"
#include "design/view_index.h"
#include "design/view_sort.h"
#include "documents/store.h"

namespace orvane::design {
namespace {

constexpr char kApp[] = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";
constexpr char kUser[] = "11111111-1111-4111-8111-111111111111";
// Written with its "user:" prefix because it serves as an entry in a readers list, whereas kUser
// is the bare id that NewIdentity takes and Me() adds the prefix to.
constexpr char kOther[] = "user:22222222-2222-4222-8222-222222222222";
constexpr char kDevice[] = "33333333-3333-4333-8333-333333333333";
// Fixed ids, so that the reference pool can name them before the records exist. Seed creates all
// three and then trashes the third, which makes references to it point at a deleted record.
const std::vector<std::string> kClients = {
    "aaaaaaaa-0000-4000-8000-000000000001",
    "aaaaaaaa-0000-4000-8000-000000000002",
    "aaaaaaaa-0000-4000-8000-000000000003"};

std::string Me() { return std::string("user:") + kUser; }

// The source of random choices. A sequence of calls gives the same results again for the same
// seed, so adding, dropping or moving a call changes whatever is drawn after it.
class Gen {
 public:
  explicit Gen(uint64_t seed) : rng_(seed) {}
  // Both ends are included: Int(0, 3) can give 0, 1, 2 or 3.
  int Int(int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng_);
  }
  bool Chance(double p) {
    return std::uniform_real_distribution<double>(0, 1)(rng_) < p;
  }
  // The list must not be empty, since the upper bound would then be -1. The result points into the
  // list, so a caller that passes a temporary list has to copy the element within the same
  // statement.
  template <typename T>
  const T& Pick(const std::vector<T>& v) {
    return v[static_cast<size_t>(Int(0, static_cast<int>(v.size()) - 1))];
  }

 private:
  std::mt19937_64 rng_;
};

// A text that does not parse fails the test but does not stop it; the caller goes on with a
// default value.
json::Value J(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// Stored values per field type, awkward ones included. "-" is no value.
const std::map<std::string, std::vector<std::string>>& Pools() {
  // The entries are JSON source, not values: 5 is a number while "5" inside quotes is a text, and
  // both stand in the number pool. Being static, the lists outlive the references that Pick
  // returns into them.
  static const std::map<std::string, std::vector<std::string>> kPools = {
      {"select",
       {"-", "null", R"("")", R"("todo")", R"("doing")", R"("done")",
        R"("zebra")", R"("Todo")", "5", R"("9")"}},
      {"multiselect",
       {"-", R"(["a"])", R"(["b","a"])", R"(["a","b"])", "[]", R"("a")",
        R"(["<&>"])"}},
      {"number",
       {"-", "null", "5", R"("5")", R"("007")", "12.5", "-3", R"("1e3")",
        R"("abc")", "1e400", R"("9")", R"("10")", "0", "true", R"("")",
        R"(" 5")", "-0"}},
      {"date",
       {"-", R"("2024-03-10")", R"("2024-03-11")", R"("2025-01-01")",
        R"("2024-3-1")", "1710000000000", R"("soon")", R"("2023-03-10")",
        R"("2024-02-29")"}},
      {"datetime",
       {"-", R"("2024-03-10T10:00:00Z")", R"("2024-03-10T23:30:00+02:00")",
        R"("2024-03-10T10:00")", R"("2024-03-09T10:00:00Z")"}},
      {"checkbox", {"-", "true", "false", R"("true")", "1"}},
      {"person",
       {"-", R"("user:11111111-1111-4111-8111-111111111111")",
        R"("user:22222222-2222-4222-8222-222222222222")", R"("")",
        R"("group:44444444-4444-4444-8444-444444444444")"}},
      {"reference",
       {"-", R"("aaaaaaaa-0000-4000-8000-000000000001")",
        R"("aaaaaaaa-0000-4000-8000-000000000002")",
        R"("aaaaaaaa-0000-4000-8000-000000000003")", R"("nope")"}},
      {"text",
       {"-", R"("Hello world")", R"("hello worlds")", R"("hello")", R"("É")",
        R"("é")", R"("B")", R"("a")", R"("in_progress")", R"("in progress")",
        R"("x1")", R"("10")", R"("<&>")", R"({"k":1})", R"("Épicerie")",
        R"("Skärgårds")", R"("Łukasz")", R"("Lyon")", R"("Item 9")",
        R"("Item 10")", R"("Wolfeschlegelsteinhausen Ø")",
        R"("Wolfeschlegelsteinhausen O")", R"("Wolfeschlegelsteinhausen 10")"}},
      {"address",
       {"-", R"("12 Main St, Lyon")", R"("12 main st lyon")",
        R"("Rue 1, Paris")", R"("  ")", "5"}},
  };
  return kPools;
}

// The design a seed runs against. The bundle is built with the same form, and field_names also has
// names no form field carries, so filters, sort keys, groups and columns can name things that are
// not there.
struct World {
  Form form;
  Bundle bundle;
  std::vector<std::string> field_names;  // form fields and record fields
};

Field MakeField(std::string name, std::string type) {
  Field f;
  f.name = std::move(name);
  f.type = std::move(type);
  return f;
}

// Builds a design in a fixed order of draws. The child process of the kill test calls this with
// the same seed to get the same design as its parent, so no draw here may depend on anything but
// the generator.
World RandomWorld(Gen& g) {
  World w;
  std::vector<Field> fields;
  Field status = MakeField("status", "select");
  status.options = {{"todo", "To do", "#111"},
                    {"doing", "Doing", ""},
                    {"done", "Done", "#333"}};
  if (g.Chance(0.3)) status.options.push_back({"todo", "Again", ""});
  fields.push_back(status);
  Field tags = MakeField("tags", "multiselect");
  // Option "c" has an empty label and is in no stored value of the pool, so it is an option that
  // no record holds.
  tags.options = {{"a", "Ay", ""}, {"b", "Bee", "#0f0"}, {"c", "", ""}};
  fields.push_back(tags);
  fields.push_back(MakeField("amount", "currency"));
  fields.push_back(MakeField("qty", "number"));
  fields.push_back(MakeField("due", "date"));
  fields.push_back(MakeField("at", "datetime"));
  fields.push_back(MakeField("flag", "checkbox"));
  fields.push_back(MakeField("owner", "person"));
  Field client = MakeField("client", "reference");
  client.reference = ReferenceConfig{};
  client.reference->target_type = "client";
  fields.push_back(client);
  fields.push_back(MakeField("note", "text"));
  Field old = MakeField("old", "text");
  // A text field that carries options shelved in its extra data. Two of the values, in_progress
  // and x1, are in the text pool, so records do hold them; "in progress" with a space is there as
  // well, as a near miss.
  old.extra.Set("shelvedOptions",
                J(R"([{"value":"in_progress","label":"In progress"},
                      {"value":"x1","label":"Alpha"},
                      {"value":"user:22222222-2222-4222-8222-222222222222",
                       "label":"Other"}])"));
  fields.push_back(old);
  fields.push_back(MakeField("home", "address"));
  // A form field that shares its name with the record's own title. If it survives the cut below,
  // field_names holds "title" twice and it is picked more often.
  if (g.Chance(0.2)) {
    Field title = MakeField("title", "select");
    title.options = {{"b", "", ""}, {"A", "", ""}};
    fields.push_back(title);
  }
  // The shuffle runs on an engine of its own, seeded by one number from g. The cut after it keeps
  // from 6 up to all 12 or 13 fields, so a well-known name such as "status" or "note" may be
  // absent from the form while the rest of the design still refers to it.
  std::shuffle(fields.begin(), fields.end(), std::mt19937(g.Int(0, 1 << 30)));
  fields.resize(static_cast<size_t>(g.Int(6, static_cast<int>(fields.size()))));
  w.form.document_type = "task";
  w.form.fields = fields;
  for (const Field& f : fields) w.field_names.push_back(f.name);
  // Names added whatever the form kept: the record's own title and times, "gone", which is no
  // field at all, and two address parts, which stay even when "home" was cut.
  for (const char* n : {"title", "createdAt", "updatedAt", "gone", "home.city",
                        "home.postcode"})
    w.field_names.push_back(n);

  Application app;
  DocTypeDef task;
  task.name = "task";
  // "note" and "old" may have been cut from the form, so the type can name a title or body field
  // that does not exist.
  task.title_field = g.Chance(0.5) ? "note" : "";
  task.body_field = g.Chance(0.3) ? "old" : "";
  DocTypeDef client_type;
  client_type.name = "client";
  app.document_types = {task, client_type};
  Form clients;
  clients.document_type = "client";
  auto b = NewBundle(app, {w.form, clients}, {});
  EXPECT_TRUE(b.has_value());
  w.bundle = std::move(*b);
  return w;
}

// Gives the pool a field's values come from, and answers with a key that Pools() has, so that at()
// does not throw. A currency field draws from "number"; a name without a form field, such as
// "createdAt" or "gone", draws from "text".
std::string TypeOf(const Form& form, const std::string& name) {
  const Field* f = form.FieldByName(name);
  if (f == nullptr) return "text";
  if (f->type == "multiselect" || f->type == "select") return f->type;
  if (f->type == "currency") return "number";
  return Pools().contains(f->type) ? f->type : "text";
}

// Draws one value for each form field. A drawn "-" leaves the key out altogether, which differs
// from the stored null that some pools also offer.
json::Object RandomPayload(Gen& g, const World& w) {
  json::Object p;
  for (const Field& f : w.form.fields) {
    const std::string& text = g.Pick(Pools().at(TypeOf(w.form, f.name)));
    if (text != "-") p.Set(f.name, J(text));
  }
  // A literal key with a dot in it, which bears the same name as the city part worked out from the
  // "home" address.
  if (g.Chance(0.1)) p.Set("home.city", J(R"("Own city")"));
  if (g.Chance(0.05)) p.Set("", J(R"("blank key")"));
  return p;
}

// Builds a random filter tree. Groups can appear at depths 0, 1 and 2; at depth 3 a condition is
// forced, which ends the recursion. A group may have no children, and unknown kinds and operators
// are drawn on purpose, because both computations have to agree on those too.
FilterPtr RandomFilter(Gen& g, const World& w, int depth) {
  auto f = std::make_shared<Filter>();
  if (depth < 3 && g.Chance(0.3)) {
    f->kind = g.Chance(0.5) ? "and" : "or";
    int n = g.Int(0, 3);
    for (int i = 0; i < n; ++i)
      f->children.push_back(RandomFilter(g, w, depth + 1));
    return f;
  }
  f->kind =
      g.Pick(std::vector<std::string>{"", "condition", "condition", "odd"});
  f->field = g.Pick(w.field_names);
  static const std::vector<std::string> kOps = {
      "eq",     "neq",        "contains",    "gt",        "gte",
      "lt",     "lte",        "empty",       "not_empty", "in",
      "within", "not_within", "anniversary", "bogus"};
  f->op = g.Pick(kOps);
  // Draws an operand from the pool of the field being compared, so that matches are likely. One in
  // ten is "@me", whatever the field's type.
  auto operand = [&]() {
    if (g.Chance(0.1)) return json::Value("@me");
    std::string text = g.Pick(Pools().at(TypeOf(w.form, f->field)));
    // "-" is not JSON and would not parse, so it is replaced by a text.
    if (text == "-") text = R"("todo")";
    // Operands come from design JSON, numbers as doubles.
    auto parsed =
        FilterFromJson(J(R"({"field":"x","op":"eq","value":)" + text + "}"));
    return parsed && (*parsed)->value ? *(*parsed)->value : json::Value();
  };
  if (f->op == "within" || f->op == "not_within" || f->op == "anniversary") {
    f->value = json::Value(
        g.Pick(std::vector<std::string>{"today", "this_month", "last_7_days",
                                        "this_year", "next_30_days", "nope"}));
  } else if (f->op == "in") {
    // One time in ten "in" gets a single value where a list is expected; a list may also be empty.
    if (g.Chance(0.9)) {
      json::Array list;
      int n = g.Int(0, 3);
      for (int i = 0; i < n; ++i) list.push_back(operand());
      if (g.Chance(0.2)) list.push_back(json::Value("@me"));
      f->value = json::Value(std::move(list));
    } else {
      f->value = operand();
    }
  } else if (f->op != "empty" && f->op != "not_empty") {
    // One time in twenty a comparison has no operand at all.
    if (g.Chance(0.95)) f->value = operand();
  }
  return f;
}

// Draws a view whose parts need not fit each other or the form: a calendar with groups, a board
// without any, sort keys and columns for missing fields. Up to two sort keys are used, so many
// records tie.
View RandomView(Gen& g, const World& w) {
  View v;
  v.name = "v";
  v.document_type = "task";
  if (g.Chance(0.8)) v.filter = RandomFilter(g, w, 0);
  int keys = g.Int(0, 2);
  for (int i = 0; i < keys; ++i)
    v.sort.push_back(SortKey{g.Pick(w.field_names), g.Chance(0.4)});
  v.display_mode = g.Pick(std::vector<std::string>{
      "", "table", "board", "board", "cards", "calendar", "timeline"});
  double group = g.Chance(0.5) ? 1 : 0;
  if (group > 0) {
    GroupBy gb;
    // An empty group field differs from no grouping: a board without group_by gets one derived
    // from the form, while an empty field leaves the view flat.
    gb.field = g.Chance(0.15) ? "" : g.Pick(w.field_names);
    // The two record times are not used for groups; such a pick becomes "status", which may itself
    // be missing from the form.
    if (gb.field == "createdAt" || gb.field == "updatedAt") gb.field = "status";
    // The entry with an empty colour covers a mapped group for which no colour must be written.
    if (g.Chance(0.3)) gb.color_map = {{"todo", "#f00"}, {"a", ""}};
    v.group_by = gb;
  }
  if (g.Chance(0.6)) {
    int n = g.Int(1, 4);
    for (int i = 0; i < n; ++i)
      v.columns.push_back(Column{g.Pick(w.field_names), "", ""});
  }
  if (g.Chance(0.3)) {
    v.card_layout = CardLayout{};
    v.card_layout->title = "note";
    v.card_layout->subtitle = "client";
  }
  if (g.Chance(0.2)) {
    v.calendar_layout = CalendarLayout{};
    v.calendar_layout->end = "at";
  }
  return v;
}

// Its titles differ from the stored ones ("Client"), which shows where a label came from. By bytes
// "Zeta Corp" comes before "alpha inc", just as their ids do; ignoring case it comes after, so an
// order by label can be told from an order by id.
class TestLabeler : public ViewLabeler {
 public:
  std::string PersonName(std::string_view id) override {
    return id == Me() ? "Me" : "";
  }
  std::string ReferenceTitle(std::string_view uuid) override {
    if (uuid == kClients[0]) return "Zeta Corp";
    if (uuid == kClients[1]) return "alpha inc";
    return "";  // the third one is "gone"
  }
};

// Address parts by the words of the text.
AddressParts FakeParts(const std::vector<std::string>& texts) {
  // The answer depends on the text alone, so the resolver of the record tables and the reference
  // get the same parts. Texts without either city, such as the blank one, have no entry in the
  // answer, and Paris comes with an empty postcode.
  AddressParts out;
  for (const std::string& t : texts) {
    if (t.find("Lyon") != std::string::npos ||
        t.find("lyon") != std::string::npos)
      out[t] = {{"city", "Lyon"}, {"country", "FR"}};
    if (t.find("Paris") != std::string::npos)
      out[t] = {{"city", "Paris"}, {"postcode", ""}};
  }
  return out;
}

// ---- The straightforward computation. ----

int RefCompare(const json::Value* a, const json::Value* b, const Field* f) {
  // A stored null counts as a missing value. Missing values compare as greater than any other, so
  // they come last when ascending and first when descending.
  if (a != nullptr && a->is_null()) a = nullptr;
  if (b != nullptr && b->is_null()) b = nullptr;
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? 1 : -1);
  if (f != nullptr && f->type == "select" && !f->options.empty()) {
    std::string ta = ValueText(a), tb = ValueText(b);
    if (ta.empty() || tb.empty())
      return ta.empty() == tb.empty() ? 0 : (ta.empty() ? -1 : 1);
    auto rank = [&](const std::string& t) {
      for (size_t i = 0; i < f->options.size(); ++i)
        if (f->options[i].value == t) return i;
      return f->options.size();
    };
    size_t ra = rank(ta), rb = rank(tb);
    return ra < rb ? -1 : (ra > rb ? 1 : 0);
  }
  // Two numbers compare by value, and a number goes before anything that is not one. Keeping
  // numbers and words apart this way keeps the order consistent for the sort: 9 before 10, and
  // both before "abc".
  std::optional<double> na = ToNumber(*a), nb = ToNumber(*b);
  if (na && nb) return *na < *nb ? -1 : (*na > *nb ? 1 : 0);
  if (na || nb) return na ? -1 : 1;
  // What is left compares by collation key, after HeldWord has had the chance to replace a stored
  // choice by its word.
  auto held = HeldChoiceWords(f);
  std::string wa = CollationKey(HeldWord(held ? &*held : nullptr, a));
  std::string wb = CollationKey(HeldWord(held ? &*held : nullptr, b));
  return wa < wb ? -1 : (wa > wb ? 1 : 0);
}

// Computes the answer with no index, paging or shortcuts, so it can be judged by reading it. The
// records come in by value because they are moved into the result, and they must already carry the
// address parts the filter asks for; Expected adds those.
json::Value Reference(const View& input, const Bundle& bundle,
                      const ZonedTime& now, std::vector<model::Document> docs,
                      ViewLabeler* labeler) {
  View v = input;
  const Form* form = bundle.FormFor(v.document_type);
  // A board without a group is grouped by the form's first select field. The search ends at that
  // field even if it has no name, in which case the view stays ungrouped.
  if (v.display_mode == "board" && !v.group_by && form != nullptr) {
    for (const Field& f : form->fields) {
      if (f.type != "select") continue;
      if (!f.name.empty()) v.group_by = GroupBy{f.name, {}};
      break;
    }
  }
  // Applied from the inside out: held choices, then "@me", then time words such as "today".
  // Evaluation below therefore needs neither the user nor the clock.
  FilterPtr filter = ResolveTimeValues(
      ResolveUserValue(WithHeldChoices(v.filter, form), Me()), now);
  std::vector<model::Document> kept;
  for (auto& d : docs) {
    RecordFields r{d.title, d.created_at, d.updated_at,
                   d.payload ? &*d.payload : nullptr};
    if (EvalFilter(filter, r)) kept.push_back(std::move(d));
  }
  // One scratch value for each side, because the pointers for both keys are in use at the same
  // time.
  json::Value scratch_a, scratch_b;
  std::stable_sort(
      kept.begin(), kept.end(),
      [&](const model::Document& a, const model::Document& b) {
        for (const SortKey& k : v.sort) {
          const Field* f = form ? form->FieldByName(k.field) : nullptr;
          int c = RefCompare(RecordKeyValue(a, k.field, scratch_a),
                             RecordKeyValue(b, k.field, scratch_b), f);
          // Descending reverses the test instead of the list, so records with equal keys keep the
          // order they were listed in, whatever the direction. The record tables have to reproduce
          // that order for ties too.
          if (c != 0) return k.desc ? c > 0 : c < 0;
        }
        return false;
      });
  // Planned from v, not from the input, so that a group field derived above is taken into account.
  RowPlan plan = PlanViewRows(v, form, &bundle);
  ViewLabels labels(labeler);
  json::Object out;
  out.Set("view", ViewToJson(v));
  if (!v.group_by || v.group_by->field.empty()) {
    json::Array rows;
    for (const auto& d : kept) rows.push_back(ViewRow(d, plan, form, labels));
    out.Set("rows", json::Value(std::move(rows)));
    return json::Value(std::move(out));
  }
  const std::string& gf = v.group_by->field;
  // Keys are kept in the order the sorted records first show them, which the map of rows would
  // lose. That order is handed to BoardLaneKeysBy.
  std::vector<std::string> keys;
  std::map<std::string, json::Array> rows;
  for (const auto& d : kept) {
    json::Value scratch;
    std::string key = GroupKeyOf(RecordKeyValue(d, gf, scratch));
    if (!rows.contains(key)) keys.push_back(key);
    rows[key].push_back(ViewRow(d, plan, form, labels));
  }
  const Field* field = form ? form->FieldByName(gf) : nullptr;
  GroupLabelFn label = [&](const std::string& k) {
    return GroupLabel(field, &labels, k);
  };
  json::Array groups;
  // The lanes decide what is written, not the groups found: for a lane that no record falls in,
  // rows[k] gives an empty list.
  for (const std::string& k :
       BoardLaneKeysBy(v, field, keys, filter.get(), &label)) {
    json::Object o;
    o.Set("key", k);
    o.Set("label", GroupLabel(field, &labels, k));
    o.Set("docs", json::Value(rows[k]));
    if (std::string c = GroupColor(v, k); !c.empty()) o.Set("color", c);
    groups.emplace_back(std::move(o));
  }
  out.Set("groups", json::Value(std::move(groups)));
  return json::Value(std::move(out));
}

// ---- Running both. ----

json::Value WithoutPaging(json::Value v) {
  // Removes what only a paged answer has, so that the rest can be compared as text with the
  // reference, which never sets these keys. Works on its own copy.
  for (const char* k :
       {"total", "paged", "truncated", "cursor", "addressFilterIncomplete"})
    v.as_object().Erase(k);
  if (json::Value* groups = v.as_object().Find("groups")) {
    for (json::Value& g : groups->as_array())
      for (const char* k : {"count", "cursor", "lazy"}) g.as_object().Erase(k);
  }
  return v;
}

// Runs random designs against a real store. A test calls Seed, then Check as often as it likes
// with writes or restarts in between, and TearDown by hand before the next seed. Assertions in
// these helpers leave just the helper, so tests look at HasFatalFailure after calling them.
class ViewPropertyTest : public ::testing::Test {
 protected:
  // With `keep`, the index keeps its tables on disk and writes them as soon
  // as anything changed.
  void Seed(uint64_t seed, bool keep = false) {
    Gen g(seed);
    world_ = RandomWorld(g);
    path_ = tmp_.Sub("app" + std::to_string(seed) + ".db");
    db_ = appdb::testing_util::NewPlainApp(path_, kApp);
    ASSERT_NE(db_, nullptr);
    // Drawn right after the design and before any record. The child process repeats these first
    // draws to arrive at the same step, so nothing may be drawn in between.
    step_rows_ = static_cast<size_t>(g.Int(3, 40));
    keep_ = keep;
    // Opened before the records are written, so the index is registered when the first batch
    // commits.
    OpenStore(seed);
    auto st = store_->RunBatch([&](documents::Batch& b) -> base::Status {
      for (size_t i = 0; i < kClients.size(); ++i) {
        model::Document c;
        c.uuid = kClients[i];
        c.app_uuid = kApp;
        c.type = "client";
        c.title = i == 2 ? "Gone" : "Client";
        ORVANE_RETURN_IF_ERROR(b.Create(c));
      }
      int n = g.Int(0, 60);
      for (int i = 0; i < n; ++i) ORVANE_RETURN_IF_ERROR(MakeRecord(g, b));
      return base::Ok();
    });
    ASSERT_TRUE(st.has_value()) << st.error().message();
    // Trashed only after the batch, since deleting needs the revision that the creation gave the
    // record.
    ASSERT_TRUE(store_->Delete(kClients[2], Head(kClients[2])).has_value());
  }

  // A store and an index over db_, as an app opened again makes them.
  void OpenStore(uint64_t seed) {
    security::Identity who =
        security::NewIdentity(kUser, kDevice, {"sales"}, {});
    who.role = "editor";
    store_ = std::make_unique<documents::Store>(db_, who);
    // The index gets a copy of the design that its callback keeps alive, independent of world_.
    BundlePtr bundle = std::make_shared<Bundle>(*world_.bundle.Clone());
    index_ = ViewIndex::New(
        db_, [bundle] { return bundle; },
        ViewIndex::Options{.max_tables = 8,
                           .step_rows = step_rows_,
                           .keep_on_disk = keep_,
                           .save_after_changes = 1,
                           .save_check_ms = 1});
    store_->RegisterProjector(index_);
    clock_ = std::make_unique<Gen>(seed + 1);
    store_->SetClock([this] {
      // Times are made to collide: one in twenty is 0, the others fall in a window of seven that
      // moves on by one for every seven records made. With tick_ at 14 they lie between 1002 and
      // 1008. Sorting by time thus meets many ties, and a later write may bear an earlier time.
      return clock_->Chance(0.05) ? 0 : 1000 + clock_->Int(0, 6) + tick_ / 7;
    });
  }

  // The index goes (closed, or stopped where it stood) and a new one is
  // made over the same database, as after a restart.
  void Restart(uint64_t seed, bool close) {
    // Without Close the index is dropped as it stands. The database stays open in both cases, and
    // step_rows_ and keep_ carry over to the new index.
    if (close) index_->Close();
    store_.reset();
    index_.reset();
    OpenStore(seed);
  }

  // Adds one task to the batch. About a tenth can be read by kOther alone, and some of the others
  // through the "sales" group, which the viewer belongs to. Create fills in the uuid and revision
  // that the deletion below relies on.
  base::Status MakeRecord(Gen& g, documents::Batch& b) {
    ++tick_;
    model::Document d;
    d.app_uuid = kApp;
    d.type = "task";
    d.title = g.Pick(std::vector<std::string>{"A", "b", "10", "9", "", "Alpha",
                                              "alpha", "É"});
    d.payload = RandomPayload(g, world_);
    const bool hidden = g.Chance(0.1);
    if (g.Chance(0.15))
      d.security.readers = std::vector<std::string>{"group:sales"};
    // Comes after the group setting and replaces it, so a hidden record is not opened again
    // through "sales".
    if (hidden) d.security.readers = std::vector<std::string>{kOther};
    ORVANE_RETURN_IF_ERROR(b.Create(d));
    if (!hidden && g.Chance(0.1))
      ORVANE_RETURN_IF_ERROR(b.Delete(d.uuid, d.revision_id));
    return base::Ok();
  }

  // The current revision, as updates and deletions require it; empty when the record cannot be
  // fetched.
  std::string Head(const std::string& uuid) {
    auto d = store_->Get(uuid);
    return d ? d->revision_id : "";
  }

  // Updates, trashes, restores and adds records through the store.
  void MoreWrites(Gen& g) {
    documents::ListOptions all;
    // Trashed records are listed as well, because they are the ones that can be restored.
    all.include_deleted = true;
    auto listed = store_->List("task", all);
    ASSERT_TRUE(listed.has_value());
    for (int i = 0; i < 6 && !listed->empty(); ++i) {
      model::Document d = g.Pick(*listed);
      // Read again because the list was taken before the loop: a record picked twice has a newer
      // revision by then, or may have been taken from the viewer, and is then skipped. The results
      // of the writes are ignored; the expected answer is read from the store afterwards, so a
      // refused write does no harm.
      auto now = store_->Get(d.uuid);
      if (!now) continue;
      if (now->deleted_at) {
        (void)store_->Restore(d.uuid);
      } else if (g.Chance(0.3)) {
        (void)store_->Delete(d.uuid, now->revision_id);
      } else if (g.Chance(0.15)) {
        // Taken from the viewer, or given to everyone.
        now->security.readers = g.Chance(0.5)
                                    ? std::optional<std::vector<std::string>>(
                                          std::vector<std::string>{kOther})
                                    : std::nullopt;
        (void)store_->Update(*now, now->revision_id);
      } else {
        now->payload = RandomPayload(g, world_);
        now->title = g.Pick(std::vector<std::string>{"A", "zz", "10"});
        (void)store_->Update(*now, now->revision_id);
      }
    }
    auto st = store_->RunBatch([&](documents::Batch& b) -> base::Status {
      for (int i = g.Int(0, 4); i > 0; --i)
        ORVANE_RETURN_IF_ERROR(MakeRecord(g, b));
      return base::Ok();
    });
    ASSERT_TRUE(st.has_value()) << st.error().message();
  }

  // Lists the records anew on each call, under the store's identity, and so reflects the writes
  // made so far.
  json::Value Expected(const View& view, const ZonedTime& now) {
    auto listed = store_->List("task", {});
    EXPECT_TRUE(listed.has_value());
    std::vector<model::Document> docs = std::move(*listed);
    // Parts are worked out just for the address fields that the filter names.
    std::vector<std::string> fields = FilterAddressFields(view.filter);
    for (auto& d : docs) {
      auto with = WithAddressParts(
          std::make_shared<model::Document>(d), fields, [](std::string_view t) {
            // One text is asked about at a time, so the answer has one entry or none and begin()
            // is the right one.
            auto p = FakeParts({std::string(t)});
            return p.empty() ? std::map<std::string, std::string>{}
                             : p.begin()->second;
          });
      d = *with;
    }
    TestLabeler labeler;
    return Reference(view, world_.bundle, now, std::move(docs), &labeler);
  }

  // Compares every way of computing the view with the straightforward one.
  void Check(Gen& g, const View& view, const ZonedTime& now) {
    // Taken once, before the other computations. Nothing writes to the store during a check, so
    // all of them have to match this one answer.
    const json::Value want = Expected(view, now);
    const std::string want_text = json::WriteCompact(want);
    TestLabeler labeler;
    SCOPED_TRACE("view " + json::WriteCompact(ViewToJson(view)));

    // The whole computation over a lister that adds address parts itself.
    auto pure = ComputeViewDataAt(
        &view, &world_.bundle, Me(), now,
        [&](std::string_view type)
            -> base::Result<std::vector<model::Document>> {
          // The same records and address parts that Expected starts from, so a difference here
          // lies in the computation and not in its input.
          auto listed = store_->List(type, {});
          if (!listed) return listed;
          std::vector<std::string> fields = FilterAddressFields(view.filter);
          for (auto& d : *listed) {
            d = *WithAddressParts(
                std::make_shared<model::Document>(d), fields,
                [](std::string_view t) {
                  auto p = FakeParts({std::string(t)});
                  return p.empty() ? std::map<std::string, std::string>{}
                                   : p.begin()->second;
                });
          }
          return listed;
        },
        &labeler);
    ASSERT_TRUE(pure.has_value()) << pure.error().message();
    ASSERT_EQ(json::WriteCompact(*pure), want_text) << "ComputeViewDataAt";

    // The record tables, everything at once and then page by page.
    AddressPartsResolver resolver = FakeParts;
    auto source = index_->Source(store_->identity());
    ViewPageRequest all;
    // No page limit: the whole answer must equal the reference once the paging keys are removed.
    all.all = true;
    all.resolver = &resolver;
    auto whole = ComputeViewPage(view, &world_.bundle, Me(), now, *source,
                                 &labeler, all);
    ASSERT_TRUE(whole.has_value()) << whole.error().message();
    ASSERT_EQ(json::WriteCompact(WithoutPaging(*whole)), want_text)
        << "all rows";

    ViewPageRequest page;
    page.limit = static_cast<size_t>(g.Int(1, 6));
    // Small budgets make later groups arrive with their counts but without rows, down to a budget
    // of 0; the group loop below fetches those rows through the cursors.
    page.group_row_budget = static_cast<size_t>(g.Int(0, 12));
    page.resolver = &resolver;
    auto first = ComputeViewPage(view, &world_.bundle, Me(), now, *source,
                                 &labeler, page);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    if (const json::Value* rows = want.Find("rows")) {
      json::Array got;
      json::Value answer = *first;
      for (int pages = 0;; ++pages) {
        // Stops the test if cursors keep coming without an end.
        ASSERT_LT(pages, 200);
        const json::Array& part = answer.Find("rows")->as_array();
        ASSERT_LE(part.size(), page.limit);
        got.insert(got.end(), part.begin(), part.end());
        const json::Value* cursor = answer.Find("cursor");
        if (cursor == nullptr) break;
        ASSERT_TRUE(answer.Find("paged") != nullptr);
        // Copies the limit and the resolver of the first request, since a cursor has to be
        // followed under the same conditions.
        ViewPageRequest next = page;
        next.cursor = cursor->as_string();
        auto more = ComputeViewPage(view, &world_.bundle, Me(), now, *source,
                                    &labeler, next);
        ASSERT_TRUE(more.has_value()) << more.error().message();
        answer = *more;
      }
      EXPECT_EQ(json::WriteCompact(json::Value(got)), json::WriteCompact(*rows))
          << "flat pages";
      // A page reached by passing over rows, from the start or from the
      // first page's cursor, holds the rows at that place, and its cursor
      // goes on from there.
      const json::Array& every = rows->as_array();
      // Runs to one past the number of rows, so that an offset at the end and one beyond it are
      // tried too; both must give an empty page.
      const size_t offset = static_cast<size_t>(
          g.Int(0, static_cast<int>(every.size()) + 1));
      const json::Value* first_cursor = first->Find("cursor");
      for (bool from_cursor : {false, true}) {
        if (from_cursor && first_cursor == nullptr) continue;
        SCOPED_TRACE(fmt::format("offset {} from {}", offset,
                                 from_cursor ? "the cursor" : "the start"));
        // The place in the full list where the page should begin. With 10 rows, a limit of 3 and
        // an offset of 4, it is 4 from the start and 7 from the first cursor, as that cursor
        // already stands after 3 rows. The bound keeps the slice within the list.
        const size_t at =
            std::min(every.size(), offset + (from_cursor ? page.limit : 0));
        ViewPageRequest far = page;
        far.offset = offset;
        if (from_cursor) far.cursor = first_cursor->as_string();
        auto answer = ComputeViewPage(view, &world_.bundle, Me(), now,
                                      *source, &labeler, far);
        ASSERT_TRUE(answer.has_value()) << answer.error().message();
        const size_t end = std::min(every.size(), at + page.limit);
        json::Array want_part(every.begin() + static_cast<std::ptrdiff_t>(at),
                              every.begin() + static_cast<std::ptrdiff_t>(end));
        EXPECT_EQ(json::WriteCompact(*answer->Find("rows")),
                  json::WriteCompact(json::Value(want_part)));
        // The total counts all rows of the view, not those left after the offset.
        EXPECT_EQ(answer->Find("total")->GetInt64(),
                  static_cast<int64_t>(every.size()));
        const json::Value* cursor = answer->Find("cursor");
        // A cursor is there exactly when rows remain. In the example, the page from 4 ends at 7
        // and has one; the page from 7 ends at 10 and has none.
        ASSERT_EQ(cursor != nullptr, end < every.size());
        if (cursor == nullptr) continue;
        // Starts from page and not from far: the cursor already includes the rows passed over, and
        // repeating the offset would pass over as many again.
        ViewPageRequest next = page;
        next.cursor = cursor->as_string();
        auto more = ComputeViewPage(view, &world_.bundle, Me(), now, *source,
                                    &labeler, next);
        ASSERT_TRUE(more.has_value()) << more.error().message();
        const size_t more_end = std::min(every.size(), end + page.limit);
        json::Array want_more(
            every.begin() + static_cast<std::ptrdiff_t>(end),
            every.begin() + static_cast<std::ptrdiff_t>(more_end));
        EXPECT_EQ(json::WriteCompact(*more->Find("rows")),
                  json::WriteCompact(json::Value(want_more)));
      }
      EXPECT_EQ(first->Find("total")->GetInt64(),
                static_cast<int64_t>(rows->as_array().size()));
      return;
    }
    const json::Array& want_groups = want.Find("groups")->as_array();
    const json::Array& got_groups = first->Find("groups")->as_array();
    // The first answer must name all groups in order, including those whose rows are still to
    // come.
    ASSERT_EQ(got_groups.size(), want_groups.size());
    int64_t total = 0;
    for (size_t i = 0; i < want_groups.size(); ++i) {
      const json::Value& wg = want_groups[i];
      // A copy, because the loop below replaces it with the same group from each following page.
      json::Value gg = got_groups[i];
      SCOPED_TRACE("group " + wg.Find("key")->as_string());
      ASSERT_EQ(gg.Find("key")->as_string(), wg.Find("key")->as_string());
      EXPECT_EQ(gg.Find("label")->as_string(), wg.Find("label")->as_string());
      const size_t want_count = wg.Find("docs")->as_array().size();
      // The count covers the whole group, even when few or none of its rows came along.
      EXPECT_EQ(gg.Find("count")->GetInt64(), static_cast<int64_t>(want_count));
      total += static_cast<int64_t>(want_count);
      json::Array docs;
      for (int pages = 0;; ++pages) {
        ASSERT_LT(pages, 200);
        const json::Array& part = gg.Find("docs")->as_array();
        // The limit holds for each group on its own, not for the rows of all groups together.
        ASSERT_LE(part.size(), page.limit);
        docs.insert(docs.end(), part.begin(), part.end());
        const json::Value* cursor = gg.Find("cursor");
        if (cursor == nullptr) break;
        ViewPageRequest next = page;
        next.cursor = cursor->as_string();
        auto more = ComputeViewPage(view, &world_.bundle, Me(), now, *source,
                                    &labeler, next);
        ASSERT_TRUE(more.has_value()) << more.error().message();
        // A group's cursor answers for that group alone.
        ASSERT_EQ(more->Find("groups")->as_array().size(), 1u);
        gg = more->Find("groups")->as_array()[0];
      }
      EXPECT_EQ(json::WriteCompact(json::Value(docs)),
                json::WriteCompact(*wg.Find("docs")));
      // One group's rows reached by passing over some of them.
      const json::Array& every = wg.Find("docs")->as_array();
      ViewPageRequest far = page;
      // The key may be empty, which asks for the group of records without a value and not for all
      // groups.
      far.group = wg.Find("key")->as_string();
      far.offset = static_cast<size_t>(
          g.Int(0, static_cast<int>(every.size()) + 1));
      auto answer = ComputeViewPage(view, &world_.bundle, Me(), now, *source,
                                    &labeler, far);
      ASSERT_TRUE(answer.has_value()) << answer.error().message();
      ASSERT_EQ(answer->Find("groups")->as_array().size(), 1u);
      const json::Value& one = answer->Find("groups")->as_array()[0];
      // No cursor is involved here, so the offset counts from the group's first row.
      const size_t at = std::min(every.size(), far.offset);
      const size_t end = std::min(every.size(), at + page.limit);
      json::Array want_part(every.begin() + static_cast<std::ptrdiff_t>(at),
                            every.begin() + static_cast<std::ptrdiff_t>(end));
      EXPECT_EQ(json::WriteCompact(*one.Find("docs")),
                json::WriteCompact(json::Value(want_part)))
          << "offset " << far.offset;
      EXPECT_EQ(one.Find("cursor") != nullptr, end < every.size());
    }
    EXPECT_EQ(first->Find("total")->GetInt64(), total);
  }

  // Called by a test after each seed and once more by the framework at the end. Everything is
  // reset and db_ is checked, so the second call finds nothing to do. Store and index go before
  // the database they work on is closed.
  void TearDown() override {
    store_.reset();
    index_.reset();
    if (db_) (void)db_->Close();
    db_.reset();
  }

  // Shared by all seeds of a test; each seed has a database file of its own in it, named after its
  // number.
  appdb::testing_util::TempDir tmp_;
  World world_;
  std::string path_;
  size_t step_rows_ = 5000;
  bool keep_ = false;
  std::shared_ptr<appdb::DB> db_;
  std::unique_ptr<documents::Store> store_;
  std::shared_ptr<ViewIndex> index_;
  std::unique_ptr<Gen> clock_;
  // Counts the records made and drives the clock forward. It is not set back between seeds, so the
  // times in a later seed also depend on how many records the earlier ones made.
  int tick_ = 0;
};

int Seeds() {
  const char* env = std::getenv("ORVANE_VIEW_SEEDS");
  // A setting that is not a number reads as 0 and is raised to 1, so at least one seed runs.
  return env != nullptr ? std::max(1, std::atoi(env)) : 150;
}

TEST_F(ViewPropertyTest, EveryPathGivesTheStraightforwardAnswer) {
  // A fixed time, because the filters use words such as "today". It lies among the dates of the
  // pools: 2024-03-10 is today, 2024-03-11 is in the same month, and 2023-03-10 is a year earlier
  // to the day.
  const ZonedTime now{1710072000000, *LocateZone("UTC")};  // 2024-03-10 12:00
  for (int seed = 1; seed <= Seeds(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Seed(static_cast<uint64_t>(seed));
    if (HasFatalFailure()) return;
    // A second stream, apart from the one that made the design and records, supplies the views,
    // page sizes and later writes.
    Gen g(static_cast<uint64_t>(seed) * 7919);
    // Half the seeds give mostly-distinct columns an entry per value.
    ValueColumn::SetDistinctFromForTesting(seed % 2 ? 3 : 50000);
    // The first round reads tables built from the seeded records, the second reads them after more
    // writes have gone through the store.
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 6; ++i) {
        Check(g, RandomView(g, world_), now);
        if (HasFatalFailure()) return;
      }
      MoreWrites(g);
      if (HasFatalFailure()) return;
    }
    TearDown();
  }
  // Put back because the setting belongs to the class and would otherwise stay in force for later
  // tests in the same process.
  ValueColumn::SetDistinctFromForTesting(50000);
}

TEST_F(ViewPropertyTest, KeptTablesGiveTheStraightforwardAnswerAfterARestart) {
  const ZonedTime now{1710072000000, *LocateZone("UTC")};
  // Runs a third of the seeds, 50 by default, and at least one when fewer than three are asked
  // for.
  for (int seed = 1; seed <= std::max(1, Seeds() / 3); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Seed(static_cast<uint64_t>(seed), /*keep=*/true);
    if (HasFatalFailure()) return;
    Gen g(static_cast<uint64_t>(seed) * 104729);
    ValueColumn::SetDistinctFromForTesting(seed % 2 ? 3 : 50000);
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 3; ++i) {
        Check(g, RandomView(g, world_), now);
        if (HasFatalFailure()) return;
      }
      MoreWrites(g);
      if (HasFatalFailure()) return;
      // Half the restarts close the index first and half drop it with its last changes possibly
      // unsaved. Both must lead to the same answers in the next round.
      Restart(static_cast<uint64_t>(seed), g.Chance(0.5));
      // Writes no index sees: a run whose table of the type was not held.
      if (g.Chance(0.5)) {
        // The store and index are set aside, and MoreWrites, which works on store_, gets a fresh
        // store with no projector registered. The index is not told of these writes and has to
        // find them in the database when it is next asked.
        auto kept = std::move(index_);
        auto kept_store = std::move(store_);
        store_ =
            std::make_unique<documents::Store>(db_, kept_store->identity());
        store_->SetClock([] { return int64_t{2000}; });
        MoreWrites(g);
        // Both are put back before the check for failure, so an early return leaves the fixture
        // whole for TearDown.
        store_ = std::move(kept_store);
        index_ = std::move(kept);
        if (HasFatalFailure()) return;
      }
    }
    TearDown();
  }
  ValueColumn::SetDistinctFromForTesting(50000);
}

// The child of the test below (which runs it; disabled otherwise): keeps
// writing and computing views over an index that keeps its tables, until it
// is killed.
TEST_F(ViewPropertyTest, DISABLED_KeptTablesChild) {
  const char* env = std::getenv("ORVANE_KEPT_TABLES_CHILD");
  ASSERT_NE(env, nullptr);
  const std::string child_arg = env;
  // The variable holds the path, a colon and the seed. Searching from the end allows a path that
  // has colons itself.
  const size_t colon = child_arg.rfind(':');
  const uint64_t seed = std::stoull(child_arg.substr(colon + 1));
  // Repeats the first draws of Seed in the same order, so the design and step match those of the
  // database the parent made. The records are already there and are not made again.
  Gen g(seed);
  world_ = RandomWorld(g);
  step_rows_ = static_cast<size_t>(g.Int(3, 40));
  keep_ = true;
  auto db = appdb::Open(child_arg.substr(0, colon), "");
  ASSERT_TRUE(db.has_value()) << db.error().message();
  db_ = *db;
  OpenStore(seed + 17);
  const ZonedTime now{1710072000000, *LocateZone("UTC")};
  TestLabeler labeler;
  AddressPartsResolver resolver = FakeParts;
  Gen w(seed * 31);
  // Has no way out, since the parent ends it by a signal. The answers are not looked at here;
  // computing views is what gets tables built and saved while writes go on.
  for (;;) {
    MoreWrites(w);
    const View view = RandomView(w, world_);
    auto source = index_->Source(store_->identity());
    ViewPageRequest page;
    page.limit = 5;
    page.resolver = &resolver;
    (void)ComputeViewPage(view, &world_.bundle, Me(), now, *source, &labeler,
                          page);
  }
}

TEST_F(ViewPropertyTest, KeptTablesAfterAKillGiveTheStraightforwardAnswer) {
  const ZonedTime now{1710072000000, *LocateZone("UTC")};
  // A fifteenth of the seeds, 10 by default, because each one starts three processes and waits for
  // them.
  for (int seed = 1; seed <= std::max(1, Seeds() / 15); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Seed(static_cast<uint64_t>(seed), /*keep=*/true);
    if (HasFatalFailure()) return;
    // The parent lets go of the index, the store and the database before a child opens the same
    // file.
    index_->Close();
    store_.reset();
    index_.reset();
    ASSERT_TRUE(db_->Close());
    Gen g(static_cast<uint64_t>(seed) * 7);
    // Three kills in a row on the same files, so a later child starts from whatever the one before
    // it left behind.
    for (int kill = 0; kill < 3; ++kill) {
      const std::string child_arg = path_ + ":" + std::to_string(seed);
      std::string filter =
          "--gtest_filter=ViewPropertyTest.DISABLED_KeptTablesChild";
      std::string also = "--gtest_also_run_disabled_tests";
      std::string env_var = "ORVANE_KEPT_TABLES_CHILD=" + child_arg;
      // On Linux this path leads to the running program, so the child is this same test binary,
      // limited by the filter to the one disabled test.
      std::string self = "/proc/self/exe";
      // The argument lists take writable pointers, hence data() on named strings that live until
      // after the spawn.
      std::vector<char*> argv = {self.data(), filter.data(), also.data(),
                                 nullptr};
      // The child gets this one variable as its whole environment; nothing is inherited from the
      // parent.
      std::vector<char*> envp = {env_var.data(), nullptr};
      posix_spawn_file_actions_t quiet;
      posix_spawn_file_actions_init(&quiet);
      // Sends standard output to /dev/null; standard error is left as it is.
      posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
      pid_t pid = 0;
      const int spawned = ::posix_spawn(&pid, self.c_str(), &quiet, nullptr,
                                        argv.data(), envp.data());
      posix_spawn_file_actions_destroy(&quiet);
      ASSERT_EQ(spawned, 0);
      // Counted from the spawn, so the kill may come while the child is still starting, in the
      // middle of a write, or while a table is being saved.
      std::this_thread::sleep_for(std::chrono::milliseconds(g.Int(50, 400)));
      ::kill(pid, SIGKILL);
      int status = 0;
      // Waits until the child is really gone, so that it no longer holds the files when they are
      // next opened.
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      // A child that stopped by itself, for instance on a failed assertion, was not interrupted at
      // work, and the run would show nothing about kills.
      ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself";
    }
    auto db = appdb::Open(path_, "");
    ASSERT_TRUE(db.has_value()) << db.error().message();
    db_ = *db;
    // world_ and step_rows_ are still those of Seed, so the new index reads the files under the
    // design they were written for.
    OpenStore(static_cast<uint64_t>(seed));
    for (int i = 0; i < 4; ++i) {
      Check(g, RandomView(g, world_), now);
      if (HasFatalFailure()) return;
    }
    TearDown();
  }
}

}  // namespace
}  // namespace orvane::design
