// A small app design and a scripted backend for the assistant's tests.
#ifndef ORVANE_ASSISTANT_TEST_SUPPORT_H_
#define ORVANE_ASSISTANT_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "assistant/backend.h"
#include "assistant/context.h"
#include "base/json.h"
#include "design/bundle.h"
#include "design/dashboard.h"

namespace orvane::assistant::testing {

// A parse failure is recorded as a test failure that shows the text, and a null value is returned.
// EXPECT is used because the ASSERT macros need a function that returns void.
inline json::Value J(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// The jobs app: tasks (name, status, due_date, amount, notes, assignee) and
// contacts (name, email); views "tasks" and "contacts"; the dashboard
// "overview" with a count, a bar chart by status and a list of tasks.
inline design::BundlePtr JobsBundle() {
  auto app = design::ParseApplication(J(R"({
    "name": "Jobs",
    "documentTypes": [
      {"name": "task", "label": "Task", "titleField": "name"},
      {"name": "contact", "label": "Contact", "titleField": "name"}],
    "navigation": [{"view": "tasks", "label": "Tasks"},
                   {"view": "contacts", "label": "Contacts"},
                   {"dashboard": "overview", "label": "Overview"}]})")
                                          .as_object());
  // The option values "open" and "done" matter further down: the open_tasks widget filters on
  // "open" and the by_status chart groups by this field, so renaming either means changing the
  // dashboard as well.
  auto task = design::ParseForm(J(R"({"documentType": "task", "fields": [
      {"name": "name", "label": "Name", "type": "text", "required": true},
      {"name": "status", "label": "Status", "type": "select", "options": [
        {"value": "open", "label": "Open"}, {"value": "done", "label": "Done"}]},
      {"name": "due_date", "label": "Due date", "type": "date"},
      {"name": "amount", "label": "Amount", "type": "number"},
      {"name": "notes", "label": "Notes", "type": "textarea"},
      {"name": "assignee", "label": "Assignee", "type": "person"}]})")
                                    .as_object());
  auto contact = design::ParseForm(J(R"({"documentType": "contact", "fields": [
      {"name": "name", "label": "Name", "type": "text", "required": true},
      {"name": "email", "label": "Email", "type": "email"}]})")
                                       .as_object());
  auto tasks = design::ParseView(
      J(R"({"name": "tasks", "documentType": "task", "columns": [{"field": "name"}]})")
          .as_object());
  auto contacts = design::ParseView(
      J(R"({"name": "contacts", "documentType": "contact"})").as_object());
  EXPECT_TRUE(app && task && contact && tasks && contacts);
  // The bundle is built from the app, forms and views alone; the dashboard is put in afterwards,
  // while the bundle is still a plain value that can be changed.
  auto b = design::NewBundle(*app, {*task, *contact}, {*tasks, *contacts});
  EXPECT_TRUE(b.has_value()) << b.error().message();
  auto overview =
      design::ParseDashboard(J(R"({"name": "overview", "icon": "chart",
    "label": "Overview", "widgets": [
      {"id": "open_tasks", "type": "stat", "title": "Open tasks",
       "documentType": "task", "agg": "count",
       "filter": {"field": "status", "op": "eq", "value": "open"}},
      {"id": "by_status", "type": "bar", "title": "Tasks by status",
       "documentType": "task", "field": "status", "size": "medium"},
      {"id": "task_list", "type": "table", "title": "Task list",
       "view": "tasks", "limit": 5}]})")
                                 .as_object());
  EXPECT_TRUE(overview.has_value());
  // The key repeats the "name" in the dashboard's JSON and the target of the app's third
  // navigation entry, so the three have to change together.
  b->dashboards.emplace("overview", *overview);
  return std::make_shared<const design::Bundle>(std::move(*b));
}

// The type names are written out by hand and not taken from the bundle, so a type added to
// JobsBundle does not show up here by itself.
inline AssistantContext JobsContext() {
  AssistantContext ctx;
  ctx.bundle = JobsBundle();
  ctx.app_name = "Jobs";
  ctx.doc_types = {"task", "contact"};
  return ctx;
}

// A backend that answers from a queue, in order, and keeps every call's
// system prompt and turns. An empty queue answers the help-like message.
class ScriptedBackend : public Backend, public MeteredBackend {
 public:
  // Usage stands beside the result and not inside it, so a failed answer can report usage as well.
  struct Answer {
    base::Result<std::string> text;
    Usage usage;
  };
  void Add(std::string text, Usage usage = {}) {
    std::lock_guard lock(mu_);
    answers_.push_back(Answer{std::move(text), usage});
  }
  // Errors wait in the same queue as texts: Add, AddError, Add gives a text, then the error, then
  // a text.
  void AddError(base::Error e, Usage usage = {}) {
    std::lock_guard lock(mu_);
    answers_.push_back(Answer{std::unexpected(std::move(e)), usage});
  }
  // Goes through CompleteMetered, so both entry points use one queue and one call log. It must not
  // lock mu_ itself, since CompleteMetered does and std::mutex cannot be locked twice by one
  // thread.
  base::Result<std::string> Complete(const base::CancelToken& cancel,
                                     std::string_view system,
                                     const std::vector<Turn>& turns) override {
    return CompleteMetered(cancel, system, turns).text;
  }
  // The cancel token is ignored: a cancelled call still takes an answer from the queue.
  Metered CompleteMetered(const base::CancelToken&, std::string_view system,
                          const std::vector<Turn>& turns) override {
    std::lock_guard lock(mu_);
    // Logged before the queue is looked at, so calls that get an error or the fallback count too.
    // With one answer queued and three calls made, calls() holds three entries. The system prompt
    // is copied because the view may not outlive the call.
    calls_.push_back(Call{std::string(system), turns});
    if (answers_.empty())
      return Metered{std::string(R"({"message":"ok"})"), {}};
    Answer a = std::move(answers_.front());
    answers_.pop_front();
    return Metered{std::move(a.text), a.usage};
  }
  struct Call {
    std::string system;
    std::vector<Turn> turns;
  };
  // Returns a copy made under the lock, so a test can look through it while another thread is
  // still calling the backend.
  std::vector<Call> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  // Guards answers_ and calls_; mutable so that the const calls() can lock it.
  mutable std::mutex mu_;
  std::deque<Answer> answers_;
  std::vector<Call> calls_;
};

}  // namespace orvane::assistant::testing

#endif  // ORVANE_ASSISTANT_TEST_SUPPORT_H_
