/*
 * Answers chat messages by matching them against fixed patterns and writes the answer as compact
 * JSON text. Complete picks the message, reads the known types, forms and views out of the system
 * text, and tries one recogniser after another until one claims the message; otherwise it sends
 * the help text. The helpers in namespace rule turn loose words into names, labels and field
 * types. Recognisers only describe operations in their reply and change nothing themselves.
 */
#include "assistant/rule.h"

#include <fmt/format.h>
#include <re2/re2.h>
#include <utf8proc.h>

#include <algorithm>

#include "assistant/patterns.h"
#include "assistant/text.h"
#include "assistant/wire.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/unicode_space.h"
#include "design/view.h"

namespace orvane::assistant {

namespace rule {

// Lower-cases the text, keeps letters and digits and turns each run of other characters between
// them into one "_". "Due - Date!" becomes "due_date". Text without a letter or digit gives an
// empty string, which callers test for where they need a name.
std::string Slugify(std::string_view text) {
  const std::string lower = LowerText(Trim(text));
  std::string out;
  bool gap = false;
  for (size_t i = 0; i < lower.size();) {
    size_t len = 0;
    const int32_t r = RuneAt(lower, i, &len);
    const bool keep = r >= 0 && (IsLetter(static_cast<char32_t>(r)) ||
                                 IsDigit(static_cast<char32_t>(r)));
    if (keep) {
      // The "_" is written only once another kept character follows, and not while the result is
      // empty, so no slug starts or ends with one that came from a separator.
      if (gap && !out.empty()) out += '_';
      gap = false;
      out.append(lower.substr(i, len));
    } else {
      gap = true;
    }
    i += len;
  }
  // A run at the end leaves one trailing "_", which is dropped.
  return out;
}

// Strips a plural ending by spelling alone. The endings are tested on a lower-cased copy but cut
// from the trimmed original, so "Boxes" gives "Box" with its capital kept.
std::string Singular(std::string_view word) {
  const std::string_view w = Trim(word);
  const std::string l = LowerAscii(w);
  auto ends = [&](std::string_view s) { return l.ends_with(s); };
  if (ends("ies")) return std::string(w.substr(0, w.size() - 3)) + "y";
  // These endings must be tested before the plain "s", which would turn "boxes" into "boxe". The
  // next test keeps words such as "class" and "status" whole.
  if (ends("sses") || ends("shes") || ends("ches") || ends("xes"))
    return std::string(w.substr(0, w.size() - 2));
  if (ends("ss") || ends("us")) return std::string(w);
  if (ends("s")) return std::string(w.substr(0, w.size() - 1));
  return std::string(w);
}

// Upper-cases the first character of each word and leaves the rest as typed; runs of white space
// shrink to one space and those at the ends vanish. "due  DATE" becomes "Due DATE".
std::string TitleCase(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size()) {
      size_t len = 0;
      const int32_t r = RuneAt(text, i, &len);
      if (r < 0 || !base::IsUnicodeSpace(static_cast<char32_t>(r))) break;
      i += len;
    }
    if (i >= text.size()) break;
    if (!out.empty()) out += ' ';
    size_t len = 0;
    const int32_t first = RuneAt(text, i, &len);
    if (first >= 0) {
      // A first character that can't be decoded is copied byte for byte in the other branch, since
      // there is no code point to upper-case.
      AppendRune(out, static_cast<char32_t>(utf8proc_toupper(first)));
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
    while (i < text.size()) {
      const int32_t r = RuneAt(text, i, &len);
      if (r >= 0 && base::IsUnicodeSpace(static_cast<char32_t>(r))) break;
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::vector<std::string> SplitList(std::string_view text) {
  // The spaces around "and" are part of the search, so "brands" is not cut. "leads, deals, and
  // notes" becomes "leads, deals,,notes", and the empty piece between the two commas is dropped
  // below, which leaves three items.
  std::string s = ReplaceAll(ReplaceAll(text, " and ", ","), " & ", ",");
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    const size_t comma = s.find(',', start);
    const std::string_view piece = Trim(std::string_view(s).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// Compares slugs, so "Due date" finds a field named due_date or labelled "Due Date"; the first hit
// in form order wins. The result points into the form and must not outlive it. A null form gives
// null.
const design::Field* FindField(const design::Form* form,
                               std::string_view words) {
  if (form == nullptr) return nullptr;
  const std::string target = Slugify(words);
  for (const design::Field& f : form->fields) {
    if (Slugify(f.name) == target || Slugify(f.label) == target) return &f;
  }
  return nullptr;
}

// Falls back to the slug of the words, so a view can still name a field when the type has no form
// or the form has no such field.
std::string ResolveFieldName(const design::Form* form, std::string_view words) {
  if (const design::Field* f = FindField(form, words)) return f->name;
  return Slugify(words);
}

std::pair<std::string, design::OptionList> InferFieldType(
    std::string_view words) {
  const std::string l = LowerText(words);
  // The order of the tests decides between competing words: "due amount" fits both this test and
  // the number test and becomes a date.
  if (ContainsAny(l, {"date", "due", "deadline", "renewal"}))
    return {"date", {}};
  if (ContainsAny(l, {"amount", "count", "qty", "quantity", "price", "total",
                      "cost", "number"}))
    return {"number", {}};
  if (l.starts_with("is ") || l.starts_with("has ")) return {"checkbox", {}};
  if (Contains(l, "status")) {
    // Of the types inferred here only the select comes with options; the other branches return an
    // empty list, and AddField then writes no options key.
    return {"select",
            {{"open", "Open", ""},
             {"in_progress", "In Progress", ""},
             {"done", "Done", ""}}};
  }
  return {"text", {}};
}

}  // namespace rule

using rule::Singular;
using rule::Slugify;
using rule::TitleCase;

// Compares in the singular but returns a known type in its own spelling: with a known type
// "tasks", the words "Task" give "tasks". Unknown words give their singular slug, so a result
// doesn't prove that the type exists, and it can be empty when the words hold no letter or digit.
std::string RuleContext::MatchDocType(std::string_view words) const {
  const std::string target = Slugify(Singular(words));
  for (const std::string& t : doc_types) {
    if (t == target || Slugify(t) == target || Slugify(Singular(t)) == target)
      return t;
  }
  return target;
}

// The pointer leads into this context's own forms, so it must not outlive the context. Null means
// that no form was read for the type.
const design::Form* RuleContext::FormOf(std::string_view type) const {
  auto it = forms.find(type);
  return it == forms.end() ? nullptr : &it->second;
}

// Never reports an error: missing tags, unreadable JSON or a value that is no object give an empty
// context, and a single bad form or view is skipped. The recognisers then work with fewer known
// names.
RuleContext ParseRuleContext(std::string_view system) {
  RuleContext ctx;
  // Searching from the end takes the last tag of each kind, so an earlier mention of the tags in
  // the system text is passed over.
  const size_t open = system.rfind("<app-context>");
  const size_t close = system.rfind("</app-context>");
  if (open == std::string_view::npos || close == std::string_view::npos ||
      open >= close)
    return ctx;
  const size_t from = open + std::string_view("<app-context>").size();
  auto v = json::Parse(system.substr(from, close - from));
  if (!v || !v->is_object()) return ctx;
  // Types come from three places, docTypes, forms and views, and a type is often named in more
  // than one. Keeping the first occurrence fixes the order in which MatchDocType tries them.
  auto add_type = [&](const std::string& t) {
    if (t.empty()) return;
    for (const std::string& have : ctx.doc_types)
      if (have == t) return;
    ctx.doc_types.push_back(t);
  };
  if (const json::Value* d = v->Find("docTypes");
      d != nullptr && d->is_array()) {
    for (const json::Value& t : d->as_array())
      if (t.is_string()) add_type(t.as_string());
  }
  if (const json::Value* f = v->Find("forms"); f != nullptr && f->is_array()) {
    for (const json::Value& fo : f->as_array()) {
      if (!fo.is_object()) continue;
      auto form = design::ParseForm(fo.as_object());
      if (!form || form->document_type.empty()) continue;
      // The type is copied out first because the form is moved into the map on the next line and
      // add_type still needs the name. A later form for the same type replaces the earlier one.
      const std::string type = form->document_type;
      ctx.forms.insert_or_assign(type, std::move(*form));
      add_type(type);
    }
  }
  if (const json::Value* vs = v->Find("views");
      vs != nullptr && vs->is_array()) {
    for (const json::Value& vo : vs->as_array()) {
      if (!vo.is_object()) continue;
      auto view = design::ParseView(vo.as_object());
      if (!view || view->name.empty()) continue;
      ctx.view_names.insert(view->name);
      add_type(view->document_type);
    }
  }
  return ctx;
}

namespace {

// Tells apart two kinds of "no". With ok false the message didn't fit and the next recogniser gets
// its turn; with ok true the search ends, even if text holds an error.
struct Recognised {
  bool ok = false;
  base::Result<std::string> text = std::string();
};

std::string Encode(const WireReply& r) {
  return json::WriteCompact(WireReplyToJson(r));
}

WireReply Chat(std::string message) {
  WireReply r;
  r.message = std::move(message);
  return r;
}

// Words that say which field to add but are no name for it: articles and
// "new" or "another" before the name, and the kinds of field.
constexpr std::string_view kLeadWords[] = {"a",   "an",      "the", "new",
                                           "one", "another", "more"};
// KindWord compares these with a slug whose "_" were turned into spaces, so an entry must be in
// lower case with single spaces and no punctuation. "check-box" arrives here as "check box".
constexpr std::string_view kKindWords[] = {
    "text",         "textarea",    "long text",  "number",    "numeric",
    "date",         "datetime",    "date time",  "time",      "checkbox",
    "check box",    "tick box",    "tickbox",    "yes no",    "boolean",
    "select",       "dropdown",    "drop down",  "choice",    "multiselect",
    "multi select", "email",       "e mail",     "phone",     "url",
    "link",         "web address", "currency",   "money",     "person",
    "people",       "file",        "attachment", "signature", "rich text",
    "richtext",     "reference",   "rating",     "address",   "custom"};

// The field words without the lead words before the name.
std::string WithoutLeadWords(std::string_view words) {
  std::string_view rest = Trim(words);
  // Repeats until a pass drops nothing, because lead words can come in another order than the
  // list. "new the due date" loses "new" in the first pass and "the" in the second.
  for (bool dropped = true; dropped;) {
    dropped = false;
    for (std::string_view w : kLeadWords) {
      // Asking for a space or tab after the word keeps "address" from losing its "a". A lead word
      // standing alone is handled by the other branch and leaves nothing.
      if (rest.size() > w.size() &&
          (rest[w.size()] == ' ' || rest[w.size()] == '\t') &&
          LowerText(rest.substr(0, w.size())) == w) {
        rest = Trim(rest.substr(w.size()));
        dropped = true;
      } else if (LowerText(rest) == w) {
        rest = {};
        dropped = true;
      }
    }
  }
  return std::string(rest);
}

bool KindWord(std::string_view words) {
  std::string spaced = Slugify(words);
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  for (std::string_view w : kKindWords)
    if (spaced == w) return true;
  return false;
}

Recognised AddField(std::string_view message, const RuleContext& ctx) {
  std::string words, type_words;
  if (!RE2::FullMatch(message, patterns::RuleAddField(), &words, &type_words))
    return {};
  const std::string kind = WithoutLeadWords(words);
  words = kind;
  const std::string type = ctx.MatchDocType(type_words);
  // An empty type means that the type words held no usable character, so the message is left to
  // the later recognisers.
  if (type.empty()) return {};
  // "add a field to tasks", "add a new text field to tasks": no name was
  // said, so it is asked for instead of made up.
  if (Slugify(words).empty() || KindWord(words)) {
    const std::string what =
        words.empty() ? "field" : LowerText(words) + " field";
    // This counts as recognised although it proposes nothing, so the question reaches the person
    // instead of a later recogniser's answer or the help text.
    return {true, Encode(Chat(fmt::format(
                      "What should the new {} on {} be called? Say it with its "
                      "name, for example \"add a due date field to {}\".",
                      what, type, Trim(type_words))))};
  }
  // From here the same words feed three values: "due date" gives the name due_date, the label "Due
  // Date" and, through InferFieldType, the type date.
  const std::string name = Slugify(words);
  const std::string label = TitleCase(words);
  auto [ftype, options] = rule::InferFieldType(words);
  WireReply r =
      Chat(fmt::format("I can add an optional {} field ({}) to {} documents.",
                       label, ftype, type));
  WireProposal p;
  p.summary = fmt::format("Add {} field to {}", label, type);
  p.bullets = {fmt::format("Add a {} field to the {} form", label, type),
               fmt::format("Field type: {}", ftype), "Make it optional"};
  json::Object field{{"name", json::Value(name)},
                     {"label", json::Value(label)},
                     {"type", json::Value(ftype)}};
  if (!options.empty()) {
    json::Array list;
    for (const design::Option& o : options)
      list.push_back(json::Object{{"value", json::Value(o.value)},
                                  {"label", json::Value(o.label)}});
    field.Set("options", std::move(list));
  }
  p.operations.push_back(WireOperation{
      "add_field", json::Object{{"documentType", json::Value(type)},
                                {"field", std::move(field)}}});
  r.proposal = std::move(p);
  return {true, Encode(r)};
}

Recognised RequireField(std::string_view message, const RuleContext& ctx) {
  std::string words, type_words;
  // Both phrasings fill the same two captures in the same order, field words first and type words
  // second; a new phrasing has to keep that order.
  if (!RE2::FullMatch(message, patterns::RuleRequireField(), &words,
                      &type_words) &&
      !RE2::FullMatch(message, patterns::RuleMakeRequired(), &words,
                      &type_words))
    return {};
  words = std::string(Trim(words));
  const std::string type = ctx.MatchDocType(type_words);
  const design::Form* form = ctx.FormOf(type);
  // The proposal needs the field's present definition, which only the form holds, so without a
  // form the answer is a question back.
  if (form == nullptr) {
    return {true, Encode(Chat(fmt::format(
                      "I couldn't find a form for {}, so I can't make {} "
                      "required. Which document type did you mean?",
                      base::Quote(type), base::Quote(words))))};
  }
  const design::Field* field = rule::FindField(form, words);
  if (field == nullptr) {
    return {true,
            Encode(Chat(fmt::format(
                "The {} form has no {} field. Add it first (\"add a {} field "
                "to {}s\") or tell me which field to require.",
                type, base::Quote(words), LowerText(words), type)))};
  }
  json::Value encoded = design::FieldToJson(*field);
  if (!encoded.is_object()) {
    // The error travels inside a recognised result, so Complete returns it to its caller and does
    // not hide it behind the help text.
    return {true, std::unexpected(base::Error(
                      base::ErrorKind::kInternal,
                      "rule backend: encode field: not an object"))};
  }
  json::Object map = std::move(encoded.as_object());
  // The operation carries the field's whole encoded definition with only this key set, so its
  // type, label and options go along unchanged.
  map.Set("required", json::Value(true));
  const std::string shown = field->label.empty() ? field->name : field->label;
  WireReply r = Chat(fmt::format(
      "I can make the {} field required on {} documents.", shown, type));
  WireProposal p;
  p.summary = fmt::format("Require {} on {}", shown, type);
  p.bullets = {
      fmt::format("Make the {} field required on the {} form", shown, type),
      "New and edited documents must fill it in; existing documents are "
      "untouched"};
  p.operations.push_back(WireOperation{
      "update_field", json::Object{{"documentType", json::Value(type)},
                                   {"name", json::Value(field->name)},
                                   {"field", std::move(map)}}});
  r.proposal = std::move(p);
  return {true, Encode(r)};
}

Recognised CreateView(std::string_view message, const RuleContext& ctx) {
  std::string kind, type_words, group_words, cond_field, cond_value;
  // Captures for the optional parts come back as empty strings when the message left them out; the
  // tests below rely on that.
  if (!RE2::FullMatch(message, patterns::RuleCreateView(), &kind, &type_words,
                      &group_words, &cond_field, &cond_value))
    return {};
  kind = LowerText(Trim(kind));
  group_words = std::string(Trim(group_words));
  cond_field = std::string(Trim(cond_field));
  cond_value = std::string(Trim(cond_value));
  const std::string type = ctx.MatchDocType(type_words);
  const design::Form* form = ctx.FormOf(type);
  // Naming a field to group by makes the view a board even when the message didn't say "board".
  const bool board = kind == "board" || !group_words.empty();
  std::string group;
  if (!group_words.empty()) {
    group = rule::ResolveFieldName(form, group_words);
  } else if (board && form != nullptr) {
    // A board without a named group takes the form's first select field. If there is none, the
    // view stays a board and gets no groupBy key.
    for (const design::Field& f : form->fields) {
      if (f.type == "select") {
        group = f.name;
        break;
      }
    }
  }
  // For type task this gives "task_by_status" with a group, "task_board" for a board without one
  // and "task_view" otherwise.
  const std::string base = group.empty() ? type + (board ? "_board" : "_view")
                                         : type + "_by_" + group;
  std::string name = base;
  // Numbering starts at 2: if "task_view" and "task_view_2" are taken, the result is
  // "task_view_3". Only view names found in the context are seen.
  for (int n = 2; ctx.view_names.contains(name); ++n)
    name = base + "_" + std::to_string(n);
  json::Object view{{"name", json::Value(name)},
                    {"documentType", json::Value(type)}};
  if (board) view.Set("displayMode", json::Value("board"));
  if (!group.empty())
    view.Set("groupBy", json::Object{{"field", json::Value(group)}});
  if (!cond_field.empty()) {
    // The field words are resolved to a field name, while the value goes into the condition as the
    // trimmed text the person typed.
    view.Set(
        "filter",
        json::Object{
            {"kind", json::Value("condition")},
            {"field", json::Value(rule::ResolveFieldName(form, cond_field))},
            {"op", json::Value("eq")},
            {"value", json::Value(cond_value)}});
  }
  if (form != nullptr) {
    json::Array columns;
    for (const design::Field& f : form->fields) {
      // The limit counts columns added, not fields looked at: with an attachment as second field,
      // the first, third, fourth and fifth fields are shown.
      if (columns.size() >= 4) break;
      if (f.type == "attachment" || f.type == "computed") continue;
      columns.push_back(json::Object{
          {"field", json::Value(f.name)},
          {"label", json::Value(f.label.empty() ? f.name : f.label)}});
    }
    if (!columns.empty()) view.Set("columns", std::move(columns));
  }
  const std::string word = board ? "board" : "table";
  WireReply r =
      Chat(fmt::format("I can create a {} view of {} documents.", word, type));
  WireProposal p;
  p.summary = fmt::format("Create {} view {}", word, base::Quote(name));
  p.bullets.push_back(fmt::format("Create a {} view named {} for {} documents",
                                  word, base::Quote(name), type));
  if (!group.empty()) p.bullets.push_back("Group it by " + group);
  if (!cond_field.empty()) {
    p.bullets.push_back(fmt::format("Show only documents where {} is {}",
                                    cond_field, base::Quote(cond_value)));
  }
  p.operations.push_back(
      WireOperation{"add_view", json::Object{{"view", std::move(view)}}});
  r.proposal = std::move(p);
  return {true, Encode(r)};
}

// Builds a proposal without operations, only a summary, the security impact and a warning, so
// there is nothing in it to carry out. The words are quoted back as typed and no type is looked
// up, which is why no context is passed in.
Recognised Hide(std::string_view message) {
  std::string what, whom;
  if (!RE2::FullMatch(message, patterns::RuleHide(), &what, &whom)) return {};
  what = std::string(Trim(what));
  whom = std::string(Trim(whom));
  WireReply r = Chat(fmt::format(
      "Hiding {} from {} changes document security (who can read them), "
      "which I don't change automatically. Set who can read records in this "
      "app's Settings — under Roles and Default document access — or share "
      "individual records. Nothing is changed until you do.",
      what, whom));
  WireProposal p;
  p.summary =
      fmt::format("Restrict who can read {} (change this in Settings)", what);
  p.bullets = {fmt::format("Would limit who can read {}", what),
               fmt::format("{} would lose read access", TitleCase(whom))};
  p.security_impact =
      fmt::format("Documents matching {} would no longer be readable by {}.",
                  base::Quote(what), whom);
  p.warnings = {
      "Security-sensitive: this changes who can see documents. Nothing is "
      "applied automatically — set it in the app's Settings."};
  r.proposal = std::move(p);
  return {true, Encode(r)};
}

Recognised NewApp(std::string_view message) {
  std::string name_words, list;
  if (!RE2::FullMatch(message, patterns::RuleNewApp(), &name_words, &list))
    return {};
  const std::vector<std::string> things = rule::SplitList(list);
  // A list that splits into nothing leaves the message unrecognised, so no app without any named
  // thing is proposed.
  if (things.empty()) return {};
  std::string app_name = TitleCase(Trim(name_words));
  if (app_name.empty()) app_name = "New App";
  std::string joined;
  for (const std::string& t : things) {
    if (!joined.empty()) joined += ", ";
    joined += t;
  }
  WireAppDef app;
  app.name = app_name;
  app.description = "Manage " + joined + ".";
  const json::Array status_options = {
      json::Object{{"value", json::Value("open")},
                   {"label", json::Value("Open")}},
      json::Object{{"value", json::Value("in_progress")},
                   {"label", json::Value("In Progress")}},
      json::Object{{"value", json::Value("done")},
                   {"label", json::Value("Done")}}};
  for (const std::string& thing : things) {
    const std::string singular = Singular(thing);
    const std::string type = Slugify(singular);
    if (type.empty()) continue;
    bool made = false;
    // Types are compared after singular and slug, so "tasks, Task" makes one type; the first
    // wording supplies the label and the view name.
    for (const design::DocTypeDef& d : app.document_types)
      if (d.name == type) made = true;
    if (made) continue;
    design::DocTypeDef def;
    def.name = type;
    def.label = TitleCase(singular);
    // The title field has to be one the form defines. The name field below is required and the
    // example record fills it, so these places must change together.
    def.title_field = "name";
    app.document_types.push_back(def);
    // Types whose name holds one of these words, such as sales_order, get a status field. The same
    // flag adds the column to the view, so the view shows no field that the form lacks.
    const bool status =
        ContainsAny(type, {"task", "todo", "ticket", "issue", "lead", "deal",
                           "order", "request", "job"});
    json::Array fields;
    fields.push_back(json::Object{{"name", json::Value("name")},
                                  {"label", json::Value("Name")},
                                  {"type", json::Value("text")},
                                  {"required", json::Value(true)}});
    if (status) {
      fields.push_back(json::Object{{"name", json::Value("status")},
                                    {"label", json::Value("Status")},
                                    {"type", json::Value("select")},
                                    {"options", status_options}});
    }
    fields.push_back(json::Object{{"name", json::Value("notes")},
                                  {"label", json::Value("Notes")},
                                  {"type", json::Value("textarea")}});
    app.forms.push_back(json::Object{{"documentType", json::Value(type)},
                                     {"fields", std::move(fields)}});
    std::string view_name = Slugify(thing);
    // A thing given in the singular would name its view like its type, so an "s" is added: "task"
    // gives the type task and the view tasks. The navigation item below uses this same name.
    if (view_name == type) view_name = type + "s";
    json::Array columns;
    columns.push_back(json::Object{{"field", json::Value("name")},
                                   {"label", json::Value("Name")}});
    if (status) {
      columns.push_back(json::Object{{"field", json::Value("status")},
                                     {"label", json::Value("Status")}});
    }
    app.views.push_back(json::Object{{"name", json::Value(view_name)},
                                     {"documentType", json::Value(type)},
                                     {"displayMode", json::Value("table")},
                                     {"columns", std::move(columns)}});
    app.navigation.push_back(design::NavItem{view_name, "", TitleCase(thing)});
    // Search covers name and notes because every form built here has both; status is not among
    // them since only some types have it.
    app.search.emplace_back(type, std::vector<std::string>{"name", "notes"});
    const std::string example = "Example " + TitleCase(singular);
    app.sample_docs.push_back(
        SampleDoc{type, example, json::Object{{"name", json::Value(example)}}});
  }
  WireNewApp r;
  r.message =
      fmt::format("Here is a proposed {} app with {} document types: {}.",
                  app_name, app.document_types.size(), joined);
  r.app = std::move(app);
  return {true, json::WriteCompact(WireNewAppToJson(r))};
}

}  // namespace

base::Result<std::string> RuleBackend::Complete(
    const base::CancelToken&, std::string_view system,
    const std::vector<Turn>& turns) {
  std::string message;
  bool found = false;
  // Walks back from the newest turn to the last one the person wrote; an empty role counts as the
  // person's. Earlier turns are not read, so each message must be complete in itself.
  for (auto it = turns.rbegin(); it != turns.rend(); ++it) {
    if (it->role == "user" || it->role.empty()) {
      message = it->content;
      found = true;
      break;
    }
  }
  // With no turn by the person, the last turn is used whatever its role, and with no turns at all
  // the message stays empty.
  if (!found && !turns.empty()) message = turns.back().content;
  const RuleContext ctx = ParseRuleContext(system);
  // The order is the priority: a message that fits two patterns goes to the earlier recogniser,
  // and the later ones are not run.
  Recognised r = NewApp(message);
  if (!r.ok) r = AddField(message, ctx);
  if (!r.ok) r = RequireField(message, ctx);
  if (!r.ok) r = CreateView(message, ctx);
  if (!r.ok) r = Hide(message);
  if (r.ok) {
    // A recogniser that claimed the message but failed ends here with its error, before the
    // fallback to the help text.
    if (!r.text) return std::unexpected(std::move(r.text).error());
    return std::move(*r.text);
  }
  return Encode(Chat(std::string(kRuleHelp)));
}

}  // namespace orvane::assistant
