// The checks of what one step of a definition writes, whom it e-mails, what
// it attaches, where it posts and what the AI may answer.
#include <fmt/format.h>

#include "base/ascii.h"
#include "workflows/definition_helpers.h"
#include "workflows/design_check.h"
#include "workflows/design_check_steps.h"
#include "workflows/values.h"
#include "workflows/webhook_address.h"

namespace orvane::workflows::check {
namespace {

// Compares single steps of a workflow definition with the app's design and words the findings for
// whoever wrote the workflow. The checks share a StepContext, which holds the definition, a design
// bundle that may be null, and the out list that takes their warnings. Form-based checks first
// work out the collection a step touches, from its forEach, its doc or the trigger, and then look
// up its form. An empty name or a null form means unknown, and they stay silent instead of
// guessing. CheckUpdate can also refuse a step through its status. The last two functions need no
// design and name the parts that will be skipped.
constexpr std::string_view kAddressTypes[] = {"email",    "text", "textarea",
                                              "richtext", "url",  "hidden"};
// In CheckRecipients these fail as an address just as unlisted types do; the list only selects the
// advice given.
constexpr std::string_view kPersonTypes[] = {"person", "people", "group"};

// Taking the array by reference lets the compiler work out N, so a list can grow without a
// separate length to update.
template <size_t N>
bool Among(const std::string_view (&set)[N], std::string_view s) {
  for (std::string_view x : set) {
    if (x == s) return true;
  }
  return false;
}

// Spelled out as ASCII ranges so that the result does not depend on the locale, as isalnum would,
// and a negative char is simply refused.
bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

// "{{query.<name>.first.uuid}}" exactly: the name, or nothing.
std::string_view FirstOfSearch(std::string_view doc) {
  constexpr std::string_view kHead = "{{query.", kTail = ".first.uuid}}";
  // The dot that ends the head can also start the tail, so "{{query.first.uuid}}" (20 characters)
  // passes both tests although head and tail need 8 + 13 = 21. Without the length test the
  // subtraction below would wrap around. It also turns away an empty name.
  if (!doc.starts_with(kHead) || !doc.ends_with(kTail) ||
      doc.size() <= kHead.size() + kTail.size())
    return "";
  // "{{query.open.first.uuid}}" has 25 characters, so 25 - 21 = 4 are taken from offset 8: "open".
  // The result is a view into doc, which must outlive it.
  std::string_view name =
      doc.substr(kHead.size(), doc.size() - kHead.size() - kTail.size());
  for (char c : name) {
    if (!NameChar(c)) return "";
  }
  return name;
}

std::string Wording(const design::Field& f) { return f.DisplayName(); }

// Lets callers pass a null bundle or an unresolved, empty collection name straight in and test
// just the result for null.
const design::Form* FormOf(const design::Bundle* bundle,
                           std::string_view type) {
  return bundle == nullptr || type.empty() ? nullptr : bundle->FormFor(type);
}

std::string Curly(std::string_view s) {
  return fmt::format("\u201c{}\u201d", s);
}

}  // namespace

// Finds the collection behind a named search. The first query_documents step with that name wins;
// the result is empty when none matches or the matching step gives no type.
std::string SearchCollection(const Definition& def, std::string_view as) {
  for (const Step& s : def.steps) {
    if (s.op != "query_documents") continue;
    std::string name = TextAt(s.params, "as");
    // A search without an "as" goes by "result", so a forEach of "result" finds it.
    if (name.empty()) name = "result";
    if (name != as) continue;
    return TextAt(s.params, "type");
  }
  return "";
}

// A forEach moves the step from the triggering record to the records a search found. If it names
// no known search the result is "", not the trigger's collection, so the step is not judged by the
// wrong form.
std::string ScopeCollection(const Definition& def, const json::Object& params) {
  const std::string each = TextAt(params, "forEach");
  if (!each.empty()) return SearchCollection(def, each);
  return def.trigger.document_type;
}

// Resolves in order: forEach, then an empty doc or the trigger's own record, then the first hit of
// a search. Any other doc gives "", which makes CheckUpdate and CheckAIAnswer skip their form
// checks.
std::string UpdateTarget(const Definition& def, const json::Object& params) {
  const std::string each = TextAt(params, "forEach");
  if (!each.empty()) return SearchCollection(def, each);
  const std::string doc = TextAt(params, "doc");
  if (doc.empty() || doc == "{{doc.uuid}}") return def.trigger.document_type;
  if (std::string_view name = FirstOfSearch(doc); !name.empty())
    return SearchCollection(def, name);
  return "";
}

// Unlike UpdateTarget, this follows a link held in a reference field of the trigger's collection,
// but has no branch for the first hit of a search.
std::string WriteTarget(const design::Bundle* bundle, const Definition& def,
                        const json::Object& params) {
  if (!TextAt(params, "forEach").empty()) return UpdateTarget(def, params);
  const std::string doc = TextAt(params, "doc");
  if (doc.empty() || doc == "{{doc.uuid}}") return def.trigger.document_type;
  std::string_view link = PayloadTokenName(doc, "doc");
  if (link.empty()) link = PayloadTokenName(doc, "prev");
  const design::Form* form = FormOf(bundle, def.trigger.document_type);
  if (link.empty() || form == nullptr) return "";
  // The first field of that name that links to exactly one collection.
  for (const design::Field& f : form->fields) {
    if (f.name != link || f.type != "reference" || !f.reference) continue;
    std::vector<std::string> targets = f.reference->Targets();
    if (targets.size() == 1) return targets[0];
  }
  return "";
}

// Adds one warning per literal that is not an option of its field. The comparison is with the
// option's value and is exact, letter case included. Fields without options and fields the step
// does not write are left alone.
void CheckOptionValues(const StepContext& c, std::string_view type,
                       const json::Object& values) {
  const design::Form* form = FormOf(c.bundle, type);
  if (form == nullptr) return;
  for (const design::Field& f : form->fields) {
    if (f.options.empty()) continue;
    const json::Value* v = values.Find(f.name);
    if (v == nullptr) continue;
    for (const std::string& lit : LiteralStrings(v)) {
      bool known = false;
      for (const design::Option& o : f.options) known = known || o.value == lit;
      if (known) continue;
      c.out.Add(fmt::format(
          "This sets \u201c{}\u201d to \u201c{}\u201d, which is not one of its "
          "options on {} \u2014 add that option to the field, or this step "
          "will fail every time it runs.",
          Wording(f), lit, CollectionLabel(c.bundle, type)));
    }
  }
}

base::Status CheckUpdate(const StepContext& c, const json::Object& params) {
  const std::string target = UpdateTarget(c.def, params);
  const json::Value* append = params.Find("append");
  // Later code dereferences append on the strength of this flag, so the null test has to stay part
  // of it.
  const bool appends = append != nullptr && append->is_object();
  if (!target.empty() && appends && c.bundle != nullptr) {
    if (const design::Application* app = c.bundle->App()) {
      if (const design::DocTypeDef* d = app->DocType(target);
          d != nullptr && !d->title_field.empty() &&
          append->as_object().Contains(d->title_field)) {
        return base::Fail(
            base::ErrorKind::kInvalidArgument,
            fmt::format("adding a note to \u201c{}\u201d would rename the "
                        "record: it is the title field for {}, so the note "
                        "needs a different field",
                        d->title_field, CollectionLabel(c.bundle, target)));
      }
    }
  }
  if (const json::Value* set = params.Find("set"); set && set->is_object())
    CheckOptionValues(c, target, set->as_object());
  if (const json::Value* sf = params.Find("set_field"); sf && sf->is_object()) {
    const std::string field = TextAt(sf->as_object(), "field");
    if (!field.empty()) {
      const json::Value* v = sf->as_object().Find("value");
      // Wrapped as a one-entry object, set_field goes through the same option check as set.
      json::Object one;
      one.Set(field, v != nullptr ? *v : json::Value());
      CheckOptionValues(c, target, one);
    }
  }
  if (!target.empty() && appends) {
    if (const design::Form* form = FormOf(c.bundle, target)) {
      for (const design::Field& f : form->fields) {
        if (f.options.empty() || !append->as_object().Contains(f.name))
          continue;
        c.out.Add(fmt::format(
            "Adding text to \u201c{}\u201d on {} can never work: it holds one "
            "of its listed options, so anything added to it stops being one. "
            "Set it to an option instead, or add the note to a text field.",
            Wording(f), CollectionLabel(c.bundle, target)));
      }
    }
  }
  return base::Ok();
}

// Judges recipients by field type. "to" may be one string or an array; other shapes and empty
// entries are dropped, and an entry that does not lead to a field of the scope's form goes
// unreported.
void CheckRecipients(const StepContext& c, std::string_view scope,
                     const json::Object& params) {
  const json::Value* to = params.Find("to");
  std::vector<std::string> texts;
  if (to != nullptr && to->is_string() && !to->as_string().empty()) {
    texts.push_back(to->as_string());
  } else if (to != nullptr && to->is_array()) {
    for (const json::Value& v : to->as_array()) {
      if (v.is_string() && !v.as_string().empty())
        texts.push_back(v.as_string());
    }
  }
  const design::Form* form = FormOf(c.bundle, scope);
  for (const std::string& t : texts) {
    std::string_view field = PayloadTokenName(TrimBlank(t), "doc");
    if (field.empty() || form == nullptr) continue;
    const design::Field* f = form->FieldByName(field);
    if (f == nullptr || Among(kAddressTypes, f->type)) continue;
    const std::string label = CollectionLabel(c.bundle, scope);
    if (Among(kPersonTypes, f->type)) {
      c.out.Add(fmt::format(
          "This emails \u201c{}\u201d on {}, which names a person rather than "
          "an address \u2014 ask for their email address instead, or this "
          "step will fail every time it runs.",
          Wording(*f), label));
    } else if (f->type == "reference") {
      c.out.Add(fmt::format(
          "This emails \u201c{}\u201d on {}, which links to another record "
          "rather than holding an address \u2014 point it at an email field, "
          "or this step will fail every time it runs.",
          Wording(*f), label));
    } else {
      c.out.Add(fmt::format(
          "This emails \u201c{}\u201d on {}, which cannot hold an email "
          "address \u2014 point it at one, or this step will fail every time "
          "it runs.",
          Wording(*f), label));
    }
  }
}

// step is this step's index in c.def.steps and must not exceed its size, because the loop reads
// the entries before it.
void CheckAttachment(const StepContext& c, size_t step,
                     const json::Object& params) {
  const json::Value* attach = params.Find("attachPdf");
  // Only a JSON true counts; a string "true" or an absent key ends the check.
  if (attach == nullptr || !attach->is_bool() || !attach->as_bool()) return;
  const std::string doc(TrimBlank(TextAt(params, "doc")));
  if (doc.empty()) {
    c.out.Add(
        "This attaches a PDF but does not say which record's \u2014 without "
        "that, the email is never sent, so this step will fail every time it "
        "runs.");
    return;
  }
  // A PDF made by a later step is not there yet when the email goes out, so for step 2 only
  // entries 0 and 1 are looked at.
  for (size_t i = 0; i < step; ++i) {
    if (c.def.steps[i].op == "generate_pdf") return;
  }
  c.out.Add(
      "This attaches the record's newest PDF, and no earlier step here makes "
      "one \u2014 for a record that has no PDF yet, the email is not sent at "
      "all rather than sent without it.");
}

void CheckWebhook(const StepContext& c, const json::Object& params) {
  const std::string url = TextAt(params, "url");
  // bare is a view into url, so url has to stay unchanged while it is used. Trimming and dropping
  // trailing slashes lets the placeholder match even when it was written with them.
  std::string_view bare = TrimBlank(url);
  while (bare.ends_with('/')) bare.remove_suffix(1);
  if (base::EqualsIgnoringAsciiCase(bare, kPlaceholderWebhook)) {
    c.out.Add(
        "This posts to the placeholder address the app filled in because no "
        "webhook URL was given \u2014 put your own in the sentence and build "
        "it again, or this step will fail every time it runs.");
  }
  // The placeholder warning does not end the check, so one address can draw both warnings; an
  // empty url has no host to test.
  if (url.empty()) return;
  auto [host, is_private] = PrivateWebhookHost(url);
  if (is_private) {
    c.out.Add(fmt::format(
        "This posts to {}, which is a private address \u2014 webhooks can "
        "only reach public internet addresses, so this step will fail every "
        "time it runs. Use the public web address of the service instead.",
        host));
  }
}

// Weighs the answers the AI may give against the options of the field that stores them. A field
// without options takes any answer, so it ends the check early, as an unknown form or field does.
void CheckAIAnswer(const StepContext& c, const json::Object& params) {
  const std::string target = UpdateTarget(c.def, params);
  const design::Form* form = FormOf(c.bundle, target);
  if (form == nullptr) return;
  const design::Field* f = form->FieldByName(TextAt(params, "field"));
  if (f == nullptr || f->options.empty()) return;
  const std::string label = CollectionLabel(c.bundle, target);
  const std::vector<std::string> answers =
      LiteralStrings(params.Find("options"));
  if (answers.empty()) {
    c.out.Add(fmt::format(
        "\u201c{}\u201d on {} only accepts its own listed options, and the AI "
        "here is free to answer anything \u2014 give it an \u201coptions\u201d "
        "list matching them, or this step will fail unless the answer happens "
        "to match one exactly.",
        Wording(*f), label));
    return;
  }
  std::vector<std::string> missing;
  for (const std::string& a : answers) {
    bool known = false;
    for (const design::Option& o : f->options) known = known || o.value == a;
    if (!known) missing.push_back(Curly(a));
  }
  if (missing.empty()) return;
  // Repeats count alike in both lists, so equal sizes mean that no answer fits. With options Low
  // and High, the answers Low and Medium leave one missing out of two and get the milder warning;
  // Medium alone is one of one and fails on every run.
  if (missing.size() == answers.size()) {
    c.out.Add(fmt::format(
        "The AI can only answer {}, and \u201c{}\u201d on {} offers none of "
        "those \u2014 add them as options, or this step will fail every time "
        "it runs.",
        JoinWith(missing, " or "), Wording(*f), label));
  } else {
    c.out.Add(fmt::format(
        "The AI may answer {}, which \u201c{}\u201d on {} does not offer "
        "\u2014 add them as options, or this step will fail whenever the AI "
        "gives one of those answers.",
        JoinWith(missing, " or "), Wording(*f), label));
  }
}

}  // namespace orvane::workflows::check

namespace orvane::workflows {

// Gathers each phrase once, in the order of first appearance, so two email steps still give a
// single "the email".
std::vector<std::string> ServerOnlyPartList(const Definition& def) {
  std::vector<std::string> parts;
  auto name = [&](std::string_view part) {
    for (const std::string& p : parts) {
      if (p == part) return;
    }
    parts.emplace_back(part);
  };
  for (const Step& s : def.steps) {
    if (s.op == "ask_ai") {
      name("the AI step");
    } else if (s.op == "send_email") {
      name("the email");
    } else if (s.op == "notify_user" &&
               !IsBlank(check::TextAt(s.params, "to"))) {
      // A notification with a blank "to" is not listed, as it goes to whoever is in the app.
      name("the notification to someone else");
    } else if (s.op == "call_webhook") {
      name("the webhook");
    } else if (s.op == "generate_pdf") {
      name("the PDF");
    }
    // Stands outside the chain above because a counter token can occur in a step of any kind; an
    // email step that uses one yields two phrases.
    if (ParamsUseToken(json::Value(s.params), "seq.")) name("the counter");
  }
  return parts;
}

// Gives, for example, "the AI step and the email will be skipped". The general wording keeps the
// sentence whole when the list is empty.
std::string ServerOnlyParts(const Definition& def) {
  const std::vector<std::string> parts = ServerOnlyPartList(def);
  if (parts.empty()) return "parts of this will be skipped";
  return JoinWith(parts, " and ") + " will be skipped";
}

}  // namespace orvane::workflows
