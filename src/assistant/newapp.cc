// The new-app path of the engine: one sentence becomes a whole app's design
// (application, forms, views, dashboards, navigation, search fields, example
// records and automation sentences), checked and repaired, with the reply's
// message passed on while the model writes it.
#include "assistant/newapp.h"

#include <fmt/format.h>

#include <utility>

#include "assistant/claims.h"
#include "assistant/dashboard_newapp.h"
#include "assistant/dashboards.h"
#include "assistant/engine.h"
#include "assistant/errors.h"
#include "assistant/messagescan.h"
#include "assistant/prompt.h"
#include "assistant/prompt_texts.h"
#include "assistant/sample_linker.h"
#include "assistant/text.h"
#include "base/log.h"
#include "base/quote.h"

namespace orvane::assistant {
namespace {

constexpr std::string_view kArea = "assistant new-app";

bool IsColour(std::string_view s) {
  return s == "teal" || s == "blue" || s == "orange" || s == "olive" ||
         s == "purple";
}

// The field types whose value reads as a title. Dates, numbers, selects and persons are not among
// them, so a title field of such a type gets replaced in RepairTitleFields.
bool TitleType(std::string_view type) {
  return type == "text" || type == "textarea" || type == "richtext" ||
         type == "email" || type == "phone" || type == "url" ||
         type == "address";
}

std::string NavText(const design::NavItem& n) {
  return fmt::format("{{View:{} Dashboard:{} Label:{}}}", n.view, n.dashboard,
                     n.label);
}

}  // namespace

// Lowers the text, drops all but letters, digits and dashes, then looks for a colour at the end. A
// space is dropped, not turned into a dash: "Users Blue" becomes "usersblue", which ends in no
// separate colour and gives "usersblue-teal".
std::string NormalizeAppIcon(std::string_view text) {
  const std::string lower = LowerAscii(Trim(text));
  std::string kept;
  for (char c : lower) {
    if (c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) kept += c;
  }
  // Outer dashes go first, so "---" counts as empty and "-teal" as a bare colour.
  size_t a = 0, b = kept.size();
  while (a < b && kept[a] == '-') ++a;
  while (b > a && kept[b - 1] == '-') --b;
  kept = kept.substr(a, b - a);
  if (kept.empty()) return "database-teal";
  // Only the part after the last dash is tested as a colour: "user-group-blue" stays as it is,
  // while "users-pink" fails the test and becomes "users-pink-teal".
  const size_t dash = kept.rfind('-');
  if (kept.find('-', 1) != std::string::npos && dash != std::string::npos &&
      IsColour(std::string_view(kept).substr(dash + 1)))
    return kept;
  if (IsColour(kept)) return "database-" + kept;
  return kept + "-teal";
}

// Must run once the views and dashboards are final, since an entry is judged by exact name against
// the lists given here. The order of the kept entries does not change.
void PruneNavigation(design::Application& app,
                     const std::vector<design::View>& views,
                     const std::vector<design::Dashboard>& dashboards) {
  std::vector<design::NavItem> kept;
  for (design::NavItem& n : app.navigation) {
    bool keep = false;
    if (!n.view.empty()) {
      for (const design::View& v : views)
        if (v.name == n.view) keep = true;
    }
    // One live target is enough: an entry whose view is unknown is still kept when its dashboard
    // exists.
    if (!keep && !n.dashboard.empty()) {
      for (const design::Dashboard& d : dashboards)
        if (d.name == n.dashboard) keep = true;
    }
    if (keep) {
      kept.push_back(std::move(n));
    } else {
      base::Logf(kArea,
                 "dropped navigation entry {} (names nothing in the design)",
                 NavText(n));
    }
  }
  app.navigation = std::move(kept);
}

// Works type by type: a usable title field is left alone, an empty one takes the form's first text
// field, and otherwise a new field is put in front. Types without a form are skipped. The result
// lists only the types that got a new field, which FillRepairedTitles needs later.
std::vector<std::pair<std::string, std::string>> RepairTitleFields(
    design::Application& app, std::vector<design::Form>& forms) {
  std::vector<std::pair<std::string, std::string>> added;
  for (design::DocTypeDef& type : app.document_types) {
    design::Form* form = nullptr;
    // There is no break, so with several forms for one type the last one is repaired. The pointer
    // stays good because only a form's fields grow below, never `forms` itself.
    for (design::Form& f : forms)
      if (f.document_type == type.name) form = &f;
    if (form == nullptr) continue;
    // Three things must hold: a title field is named, the form has it, and its type can serve as a
    // title.
    if (const design::Field* f = form->FieldByName(type.title_field);
        !type.title_field.empty() && f != nullptr && TitleType(f->type))
      continue;
    // Only an empty title field is filled from the form's own fields. One that names a missing or
    // unsuitable field goes straight to the new field, even if the form has a text field: a visit
    // titled by the date "when" gets "name" although "title" is there.
    if (type.title_field.empty()) {
      const design::Field* text = nullptr;
      for (const design::Field& f : form->fields) {
        // Only plain "text" counts here, narrower than TitleType: with a textarea "body" before a
        // text "heading", "heading" is taken.
        if (f.type == "text") {
          text = &f;
          break;
        }
      }
      if (text != nullptr) {
        type.title_field = text->name;
        continue;
      }
    }
    std::string name;
    for (std::string_view candidate : {"name", "title", "record_name"}) {
      if (form->FieldByName(candidate) == nullptr) {
        name = std::string(candidate);
        break;
      }
    }
    // Field names stay unique: with all three taken, a numbered one.
    for (int n = 2; name.empty(); ++n) {
      // Ends because a form has finitely many fields; the first try is "record_name_2".
      const std::string candidate = "record_name_" + std::to_string(n);
      if (form->FieldByName(candidate) == nullptr) name = candidate;
    }
    // ProposeNewAppStream does not validate the forms again after this repair, so the field built
    // here has to be valid as it stands.
    design::Field field;
    field.name = name;
    field.label = "Name";
    field.type = "text";
    field.required = true;
    form->fields.insert(form->fields.begin(), std::move(field));
    type.title_field = name;
    added.emplace_back(type.name, name);
  }
  return added;
}

// Runs after RepairTitleFields and takes its result. A field stays required only if each example
// of its type ends up with a value; a type with no examples therefore keeps it required.
void FillRepairedTitles(
    const std::vector<std::pair<std::string, std::string>>& added,
    std::vector<design::Form>& forms, std::vector<SampleDoc>& samples) {
  for (const auto& [type, field] : added) {
    bool all_filled = true;
    for (SampleDoc& doc : samples) {
      // A value the model gave is left alone; only an empty one is replaced by the title.
      if (doc.type != type || !EmptySampleValue(doc.payload.Find(field)))
        continue;
      // One example without a title is enough to make the field optional, but the loop goes on so
      // that the other examples are still filled.
      if (IsBlank(doc.title)) {
        all_filled = false;
      } else {
        doc.payload.Set(field, json::Value(std::string(Trim(doc.title))));
      }
    }
    if (all_filled) continue;
    for (design::Form& f : forms) {
      if (f.document_type != type) continue;
      for (design::Field& x : f.fields) {
        if (x.name == field) x.required = false;
      }
    }
  }
}

// The sentence travels as the only user turn; the rules and the current day go into the system
// text, so the person's words stay apart from the instructions.
Metered Engine::CompleteNewApp(const base::CancelToken& cancel,
                               std::string_view sentence,
                               const TextCallback& on_text) {
  const std::string system = std::string(texts::kNewAppOpening) + "\n\n" +
                             TodayBlock() + "\n\n" + NewAppInstructions();
  const std::vector<Turn> turns = {Turn{"user", std::string(sentence)}};
  return CompleteStreamedOn(*backend_, cancel, system, turns, on_text);
}

base::Result<NewAppProposal> Engine::ProposeNewApp(
    const base::CancelToken& cancel, std::string_view sentence,
    const std::optional<WorkflowContext>& wctx) {
  return ProposeNewAppStream(cancel, sentence, nullptr, wctx);
}

// Runs the completion, then parses, checks and repairs the draft in an order where each step uses
// the settled result of the one before. A fault in the application, a form, a view or an example's
// type ends the whole proposal, while a bad card or navigation entry is merely dropped.
base::Result<NewAppProposal> Engine::ProposeNewAppStream(
    const base::CancelToken& cancel, std::string_view sentence,
    const TextCallback& on_text, const std::optional<WorkflowContext>& wctx) {
  // `msg` is the sentence for the person, `diag` the detail for diagnostics.
  auto fail = [](std::string_view msg, std::string diag) {
    return base::Fail(MakeAssistantError(std::string(msg), std::move(diag)));
  };
  Metered m = CompleteNewApp(cancel, sentence, on_text);
  if (!m.text) {
    const base::Error& err = m.text.error();
    if (const TruncatedCompletion* t = AsTruncated(err)) {
      // The partial text is the model's and stays out of the log.
      return fail(say::kTooBig, fmt::format("{} partial: {} bytes",
                                            err.message(), t->partial.size()));
    }
    // An empty reply that stopped at the length limit is reported as too big; any other empty
    // reply counts as garbled.
    if (const EmptyCompletion* e = AsEmpty(err)) {
      return fail(LengthStop(e->stop_reason) ? say::kTooBig : say::kGarbled,
                  err.message());
    }
    if (const ServiceRefusal* r = AsRefusal(err))
      return fail(RefusalSentence(r->kind), err.message());
    return fail(say::kUnreachable, err.message());
  }
  const std::string& text = *m.text;
  auto wire = ParseNewApp(text);
  if (!wire) {
    // A reply that does not parse and holds no "{" is taken as the model talking to the person,
    // and its words are passed on as they are. With a brace it looks like a failed draft, so only
    // its size is reported.
    const std::string_view trimmed = Trim(text);
    if (!trimmed.empty() && !Contains(trimmed, "{"))
      return base::Fail(MakeNoApplicationError(std::string(trimmed)));
    return fail(
        say::kGarbled,
        fmt::format("{} raw: {} bytes", wire.error().message(), text.size()));
  }
  // A valid reply without an app is the model's question or remark, not a broken draft.
  if (!wire->app) {
    const std::string_view msg = Trim(wire->message);
    return base::Fail(MakeNoApplicationError(
        msg.empty() ? std::string(say::kNoApp) : std::string(msg)));
  }
  // `def` refers into `wire`, which must therefore outlive the steps below.
  WireAppDef& def = *wire->app;
  design::Application app;
  app.name = def.name;
  app.description = def.description;
  app.icon = NormalizeAppIcon(def.icon);
  app.navigation = def.navigation;
  app.document_types = def.document_types;
  app.search = def.search;
  if (auto st = design::ValidateApplication(&app); !st) {
    return fail(say::kNotBuildable,
                "invalid application: " + st.error().message());
  }
  std::vector<design::Form> forms;
  for (size_t i = 0; i < def.forms.size(); ++i) {
    auto form = design::ParseForm(def.forms[i]);
    if (form) {
      // Narrowing the access comes before the validation, so the check sees the form as it will be
      // proposed.
      design::NormalizeForm(&*form);
      NarrowFormAccess(*form);
      // A validation error is put into `form` itself, so the branch below reports parse and
      // validation failures alike, with the form's index.
      if (auto st = design::ValidateForm(&*form); !st)
        form = std::unexpected(std::move(st).error());
    }
    if (!form) {
      return fail(say::kNotBuildable,
                  fmt::format("form {}: {}", i, form.error().message()));
    }
    forms.push_back(std::move(*form));
  }
  // Needs the parsed forms, and comes before the views because ValidateView is given the
  // application with its final title fields.
  const std::vector<std::pair<std::string, std::string>> repaired =
      RepairTitleFields(app, forms);
  std::vector<design::View> views;
  for (size_t i = 0; i < def.views.size(); ++i) {
    auto view = design::ParseView(def.views[i]);
    if (view) {
      if (auto st = design::ValidateView(&*view, &app); !st)
        view = std::unexpected(std::move(st).error());
    }
    if (!view) {
      return fail(say::kNotBuildable,
                  fmt::format("view {}: {}", i, view.error().message()));
    }
    views.push_back(std::move(*view));
  }
  // Cards are checked against the views, so these must be complete; navigation follows once both
  // lists are final.
  std::vector<design::Dashboard> dashboards =
      NewAppDashboards(def.dashboards, app, forms, views);
  PruneNavigation(app, views, dashboards);
  // An example of an undeclared type fails the proposal here instead of being dropped.
  for (const SampleDoc& doc : def.sample_docs) {
    bool known = false;
    for (const design::DocTypeDef& d : app.document_types)
      if (d.name == doc.type) known = true;
    if (!known) {
      return fail(say::kNotBuildable,
                  fmt::format("sample doc references unknown type {}",
                              base::Quote(doc.type)));
    }
  }
  NewAppProposal p;
  // These are copied out before `app` is moved into the proposal below.
  p.name = app.name;
  p.description = app.description;
  p.icon = app.icon;
  p.message = std::string(Trim(wire->message));
  p.application = std::move(app);
  p.forms = std::move(forms);
  p.views = std::move(views);
  p.dashboards = std::move(dashboards);
  p.sample_docs = def.sample_docs;
  // Works on the proposal's own forms and examples, so both must be in place, and it comes before
  // the workflows are compiled against the proposal.
  FillRepairedTitles(repaired, p.forms, p.sample_docs);
  p.usage = m.usage;
  std::vector<std::string> notes =
      workflows_->CompileNewAppWorkflows(*this, cancel, p, def.workflows, wctx);
  if (!notes.empty()) {
    std::string joined;
    for (const std::string& n : notes) {
      if (!joined.empty()) joined += "\n";
      joined += n;
    }
    // The trim matters when the model sent no message: the notes then start the text without two
    // blank lines ahead of them.
    p.message = std::string(Trim(p.message + "\n\n" + joined));
  }
  return p;
}

std::vector<design::Dashboard> NewAppDashboards(
    std::vector<json::Object>& objects, const design::Application& app,
    const std::vector<design::Form>& forms,
    const std::vector<design::View>& views) {
  std::vector<design::Dashboard> out;
  // The new app's design, so that each card is checked against the views
  // and fields it reads, like a card of a chat proposal.
  auto bundle = design::NewBundle(app, forms, views);
  for (size_t i = 0; i < objects.size(); ++i) {
    NewAppDashboard d = NewAppDashboardOf(objects[i], app);
    if (d.dashboard && bundle) {
      design::Dashboard& dash = *d.dashboard;
      // Remembers how many cards there were, to tell a dashboard that lost all of them from one
      // that came without any; the latter stays.
      const size_t listed = dash.widgets.size();
      std::vector<design::Widget> kept;
      for (size_t k = 0; k < dash.widgets.size(); ++k) {
        // Each card is checked in a dashboard of its own, so one bad card cannot fail its
        // neighbours and the note gives that card's error. Of three cards with one on an unknown
        // view, two remain.
        design::Dashboard one;
        one.name = dash.name;
        one.widgets = {dash.widgets[k]};
        if (auto st = CheckCardSources(one, nullptr, *bundle); !st) {
          d.notes.push_back(
              fmt::format("a card left out: {}", st.error().message()));
          continue;
        }
        kept.push_back(std::move(dash.widgets[k]));
      }
      dash.widgets = std::move(kept);
      if (listed > 0 && dash.widgets.empty()) {
        d.notes.push_back("left out: no card survived");
        d.dashboard.reset();
      }
    }
    // `i` is the position in the draft, which differs from the position in `out` once a dashboard
    // has been dropped.
    for (const std::string& note : d.notes)
      base::Logf(kArea, "dashboard {}: {}", i, note);
    if (d.dashboard) out.push_back(std::move(*d.dashboard));
  }
  return out;
}

}  // namespace orvane::assistant
