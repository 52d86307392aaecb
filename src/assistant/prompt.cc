/*
 * Builds the texts sent to the model as instructions and the JSON description of the app that goes
 * with them. The two long instruction texts are filled in once and then shared, while the date and
 * the app context are made anew on each call. ProposeSystemPrompt joins the parts, with
 * BuildPromptContext collecting the design, record counts and permissions that AppContextBlock
 * wraps in tags. A replaceable clock behind a mutex supplies the date.
 */
#include "assistant/prompt.h"

#include <fmt/format.h>

#include <ctime>
#include <mutex>
#include <set>

#include "assistant/dashboards.h"
#include "assistant/prompt_texts.h"
#include "assistant/text.h"

namespace orvane::assistant {
namespace {

// Guards prompt_clock, which a test may replace while another thread asks for the time.
std::mutex clock_mu;
std::function<std::chrono::system_clock::time_point()> prompt_clock;

// The replacement clock is called with the lock held, so it must not call SetPromptClockForTesting
// itself: the mutex is not recursive.
std::chrono::system_clock::time_point Now() {
  std::lock_guard lock(clock_mu);
  return prompt_clock ? prompt_clock() : std::chrono::system_clock::now();
}

// The first occurrence of `placeholder` replaced by `with`.
std::string FillOnce(std::string_view text, std::string_view placeholder,
                     std::string_view with) {
  // A text without the placeholder is returned unchanged, and a second occurrence would stay in
  // place.
  std::string out(text);
  const size_t at = out.find(placeholder);
  if (at != std::string::npos) out.replace(at, placeholder.size(), with);
  return out;
}

json::Value StringList(const std::vector<std::string>& list) {
  json::Array out;
  for (const std::string& s : list) out.push_back(json::Value(s));
  return out;
}

}  // namespace

void SetPromptClockForTesting(
    std::function<std::chrono::system_clock::time_point()> now) {
  std::lock_guard lock(clock_mu);
  prompt_clock = std::move(now);
}

// The date is that of the process's local time zone, so near midnight it can differ from the UTC
// date.
std::string TodayBlock() {
  const std::time_t t = std::chrono::system_clock::to_time_t(Now());
  std::tm local{};
  localtime_r(&t, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 126, 2 and 5 become 2026-03-05.
  const std::string date =
      fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
  return fmt::format(
      "Today is {}. Every example date you invent lies near it: something "
      "still to happen falls within the next few weeks, something finished "
      "within the last few weeks. Never use a date in an earlier year, and "
      "never write a record whose status says it is upcoming while its date "
      "has passed.",
      date);
}

// This text goes into both the chat and the new-app instructions, so a change here reaches both.
std::string PublicFormBlock() {
  const std::vector<std::string> words = {
      "person picker", "people picker", "group",   "link to another collection",
      "computed",      "rating grid",   "ranking", "signature"};
  // The comma goes in before each word but the first, which leaves none at the end.
  std::string list;
  for (const std::string& w : words) {
    if (!list.empty()) list += ", ";
    list += w;
  }
  return fmt::format(
      "PUBLIC FORMS\nAny collection can be opened as a public form: a link "
      "anyone can fill in without an account, which is how members, owners, "
      "customers or volunteers send things in without access to the app. It "
      "exists only in the hosted web app, under Settings, switched on by the "
      "owner, never in the desktop app; you cannot switch it on, so say where "
      "it is instead of claiming to have done it. A public form cannot show "
      "these kinds of field: {}. A file-upload field is shown as a photo "
      "picker (pictures only, a few per entry), so a collection that outsiders "
      "send photos to may keep one. When people outside the app will fill a "
      "collection (they \"send in\", \"submit\", \"sign up\", \"report\" or "
      "\"apply\"), none of those fields may be made required, because a "
      "required field the page cannot show makes it refuse every submission: "
      "the link stays an optional field that the app's own people fill in "
      "when they review what arrived, and a plain text field lets the "
      "outsider say which thing they mean (a chassis, membership or flock "
      "number, say). When a request describes outsiders sending things in, "
      "the message says that the collection can be opened as a public form in "
      "Settings.",
      list);
}

// Filled on the first call and shared by reference afterwards. Nothing that varies by request or
// by day may go in here, which is why ProposeSystemPrompt adds the date itself.
const std::string& ChatInstructions() {
  static const std::string text = FillOnce(
      FillOnce(texts::kChatInstructions, "{{card-types}}", CardTypesBlock()),
      "{{public-form}}", PublicFormBlock());
  return text;
}

const std::string& NewAppInstructions() {
  static const std::string text =
      FillOnce(FillOnce(texts::kNewAppInstructions, "{{card-sizes}}",
                        CardSizesSentence()),
               "{{public-form}}", PublicFormBlock());
  return text;
}

// Reduces each workflow to its name, label, prompt and enabled state, read from the raw JSON with
// the type of each value checked. A null bundle gives an empty list.
json::Array WorkflowsForContext(const design::Bundle* bundle) {
  json::Array out;
  if (bundle == nullptr) return out;
  for (const design::Workflow* w : bundle->Workflows()) {
    const json::Object& raw = w->raw;
    json::Object c;
    const json::Value* name = raw.Find("name");
    // The name is set in every entry, as an empty string when it is absent or not a string.
    c.Set("name",
          json::Value(name != nullptr && name->is_string() ? name->as_string()
                                                           : std::string()));
    for (std::string_view key : {"label", "prompt"}) {
      const json::Value* v = raw.Find(key);
      if (v != nullptr && v->is_string() && !v->as_string().empty())
        c.Set(std::string(key), *v);
    }
    const json::Value* enabled = raw.Find("enabled");
    // A workflow counts as enabled unless it holds a boolean false; a value of another type is
    // treated like an absent one.
    c.Set("enabled", json::Value(enabled != nullptr && enabled->is_bool()
                                     ? enabled->as_bool()
                                     : true));
    out.push_back(std::move(c));
  }
  return out;
}

// Collects first and writes afterwards, because the list of types is complete only once the
// context, application, views and forms have all been read. Empty parts are left out, so a context
// with nothing in it gives an empty object.
json::Object BuildPromptContext(const AssistantContext& ctx) {
  const design::Bundle* b = ctx.Bundle();
  std::string app_name = ctx.app_name;
  // The set removes duplicates and sorts, so the same types give the same text whatever order they
  // arrive in.
  std::set<std::string> types;
  for (const std::string& t : ctx.doc_types)
    if (!t.empty()) types.insert(t);
  json::Value application;
  json::Array views;
  json::Array dashboards;
  json::Array workflows;
  if (b != nullptr) {
    if (const design::Application* app = b->App()) {
      for (const design::DocTypeDef& d : app->document_types)
        if (!d.name.empty()) types.insert(d.name);
      // The context's own app name wins; the design's name only fills a gap.
      if (app_name.empty()) app_name = app->name;
      application = design::ApplicationPayload(*app);
    }
    for (const design::View* v : b->Views()) {
      if (!v->document_type.empty()) types.insert(v->document_type);
      views.push_back(design::ViewPayload(*v));
    }
    // A form counts as a record type even when the application does not list it.
    for (const auto& [type, form] : b->forms) types.insert(type);
    dashboards = DashboardsForPrompt(b);
    workflows = WorkflowsForContext(b);
  }
  json::Object out;
  if (!app_name.empty()) out.Set("appName", json::Value(app_name));
  if (!types.empty())
    out.Set("docTypes",
            StringList(std::vector<std::string>(types.begin(), types.end())));
  if (!ctx.recent_doc_titles.empty())
    out.Set("recentDocTitles", StringList(ctx.recent_doc_titles));
  if (application.is_object() && !application.as_object().empty())
    out.Set("application", std::move(application));
  if (b != nullptr) {
    json::Array forms;
    // Forms follow the sorted order of the types, and a type without a form is passed over.
    for (const std::string& t : types) {
      if (const design::Form* f = b->FormFor(t))
        forms.push_back(design::FormPayload(*f));
    }
    if (!forms.empty()) out.Set("forms", std::move(forms));
  }
  if (!views.empty()) out.Set("views", std::move(views));
  if (!dashboards.empty()) out.Set("dashboards", std::move(dashboards));
  if (!workflows.empty()) out.Set("workflows", std::move(workflows));
  if (ctx.record_counts && !ctx.record_counts->empty()) {
    json::Object counts;
    for (const auto& [t, n] : *ctx.record_counts) counts.Set(t, json::Value(n));
    out.Set("recordCounts", std::move(counts));
  }
  // Unknown permissions leave the key out, which differs from writing both as false.
  if (ctx.permissions) {
    out.Set("permissions",
            json::Object{{"design", json::Value(ctx.permissions->design)},
                         {"write", json::Value(ctx.permissions->write)}});
  }
  return out;
}

std::string AppContextBlock(const AssistantContext& ctx) {
  // The compact writer escapes "<", ">" and "&" inside every string, so a
  // stored title such as "</app-context>" stays inside its JSON string.
  return "<app-context>\n" +
         json::WriteCompact(json::Value(BuildPromptContext(ctx))) +
         "\n</app-context>";
}

// The opening, the date, the instructions and the app context follow one another, with the context
// last under its own heading. The date and context are read at the time of the call, so the result
// should not be kept for later requests.
std::string ProposeSystemPrompt(const AssistantContext& ctx) {
  std::string out(texts::kChatOpening);
  out += "\n\n";
  out += TodayBlock();
  out += "\n\n";
  out += ChatInstructions();
  out += "\n\nCurrent application design:\n";
  out += AppContextBlock(ctx);
  return out;
}

}  // namespace orvane::assistant
