/*
 * Lists the built-in templates and turns a built bundle into stored records. Seed checks its
 * arguments, settles the app name and opens one batch; WriteBundle does the writing inside it and
 * stops at the first step that fails. That error goes back as the result of the batch callback,
 * with the shared prefix and the failed step in its text. The bundle is edited in place on the
 * way, so after a run it is tied to one app and user; build a new one for another app.
 */
#include "templates/templates.h"

#include "appdb/manifest.h"
#include "base/quote.h"
#include "design/bundle.h"
#include "templates/builders.h"

namespace orvane::templates {
namespace {

constexpr std::string_view kPrefix = "seed template: ";

// For problems found by the checks here, where there is no earlier error to wrap. With the text
// "nil bundle" the message reads "seed template: nil bundle".
base::Error Refusal(base::ErrorKind kind, std::string_view text) {
  return base::Error(kind, std::string(kPrefix) + std::string(text));
}

// The store's error under the step that failed; its kind stays, so a record
// its form refuses still answers as a validation failure.
base::Error StepFailed(base::Error err, const std::string& step) {
  return std::move(err).Wrap(std::string(kPrefix) + step);
}

// Clears every queued workflow event. Written inside the seed's transaction,
// so no drain ever sees the events of the seeded records.
base::Status ClearQueue(documents::Batch& batch) {
  // There is no WHERE, so events from any other source in this app go too. That suits only an app
  // that is still being set up.
  if (auto st = batch.querier().Exec("DELETE FROM workflow_queue"); !st) {
    return base::Fail(
        StepFailed(std::move(st).error(), "clear workflow queue"));
  }
  return base::Ok();
}

// Title and payload are taken by value and moved into the document. Fields not set here, the uuid
// among them, are at their defaults when Create receives it. The step text is used only if the
// write fails.
base::Status CreateDesign(documents::Batch& batch, std::string_view app_uuid,
                          std::string_view type, std::string title,
                          json::Object payload, const std::string& step) {
  model::Document doc;
  doc.app_uuid = std::string(app_uuid);
  doc.type = std::string(type);
  doc.title = std::move(title);
  doc.payload = std::move(payload);
  if (auto r = batch.Create(doc); !r) {
    return base::Fail(StepFailed(std::move(r).error(), step));
  }
  return base::Ok();
}

// The writes of Seed, in the order other parts rely on: the application
// first (views are checked against its record types), then the forms (the
// sample records are checked against them), views, dashboards, the sample
// records, and the workflows last, once the queue holds nothing they could
// fire for.
base::Status WriteBundle(documents::Batch& batch, std::string_view app_uuid,
                         std::string_view user_uuid, Bundle& bundle) {
  // One row is enough to show that a design exists, so the list is cut at one.
  documents::ListOptions one;
  one.limit = 1;
  auto existing = batch.List(design::kTypeApplication, one);
  if (!existing) {
    return base::Fail(
        StepFailed(std::move(existing).error(), "check existing design"));
  }
  // A second Seed on the same app ends here, before any write and before the queue is touched.
  if (!existing->empty()) {
    return base::Fail(
        Refusal(base::ErrorKind::kInternal,
                "application already has a design:application document"));
  }
  // The name is used twice, as the record's title and inside the payload, so it must be final
  // before this point. Seed sees to that before it opens the batch.
  ORVANE_RETURN_IF_ERROR(CreateDesign(
      batch, app_uuid, design::kTypeApplication, bundle.app.name,
      design::ApplicationPayload(bundle.app), "create application design"));
  for (const design::Form& f : bundle.forms) {
    ORVANE_RETURN_IF_ERROR(CreateDesign(
        batch, app_uuid, design::kTypeForm, f.document_type + " form",
        design::FormPayload(f), "create " + f.document_type + " form"));
  }
  for (const design::View& v : bundle.views) {
    ORVANE_RETURN_IF_ERROR(CreateDesign(batch, app_uuid, design::kTypeView,
                                        v.name, design::ViewPayload(v),
                                        "create view " + base::Quote(v.name)));
  }
  for (const design::Dashboard& d : bundle.dashboards) {
    ORVANE_RETURN_IF_ERROR(
        CreateDesign(batch, app_uuid, design::kTypeDashboard, d.name,
                     design::DashboardPayload(d),
                     "create dashboard " + base::Quote(d.name)));
  }
  // Builders are given only a time, so the app uuid and the user are filled in here. Records are
  // created in vector order, which lets a builder put a parent ahead of the records that refer to
  // it.
  for (model::Document& doc : bundle.docs) {
    doc.app_uuid = std::string(app_uuid);
    // BindMe needs an object to walk, and dereferencing an empty payload would be undefined. A
    // record without a payload is therefore stored with an empty object.
    if (!doc.payload) doc.payload.emplace();
    BindMe(*doc.payload, user_uuid);
    if (auto r = batch.Create(doc); !r) {
      return base::Fail(
          StepFailed(std::move(r).error(),
                     "create " + doc.type + " " + base::Quote(doc.title)));
    }
  }
  // Drops whatever the writes above have queued while no workflow of this bundle exists yet to
  // react to it.
  ORVANE_RETURN_IF_ERROR(ClearQueue(batch));
  for (const json::Object& w : bundle.workflows) {
    // A missing or non-text name doesn't stop the seed: the workflow is stored with an empty
    // title. The definition itself is copied into the record unchanged.
    const json::Value* name = w.Find("name");
    std::string title = name != nullptr && name->is_string() ? name->as_string()
                                                             : std::string();
    ORVANE_RETURN_IF_ERROR(
        CreateDesign(batch, app_uuid, design::kTypeWorkflow, title, w,
                     "create workflow " + base::Quote(title)));
  }
  // Anything queued while the workflow records were written comes after the first clearing, so the
  // queue is emptied again as the last write of the batch.
  return ClearQueue(batch);
}

}  // namespace

BuildTime Now() { return design::NowLocal(); }

// Entries are filled by position, so their order must match the fields of Template; swapping two
// neighbouring texts would still compile. Only builder addresses are stored, and no bundle is
// built until Build or BuildAt is called. Pieces of a split description are joined without a
// separator, so each carries its own space.
std::vector<Template> Registry() {
  return {
      {"crm", "CRM", "Customers, contacts, follow-up tasks, and notes.",
       "users-teal", BuildCRM, false},
      {"project-hub", "Project Hub",
       "Projects like a classic team hub: to-do lists, message board, "
       "schedule, docs.",
       "layout-dashboard-blue", BuildProjectHub, false},
      {"northwind", "Northwind Traders",
       "A well-known desktop database demo: customers, orders, line items, and "
       "a product catalogue.",
       "warehouse-orange", BuildNorthwind, false},
      {"customer-birthdays", "Customer Birthdays",
       "Your customers and their birthdays, with a list of this week's and a "
       "Monday email so you never miss one.",
       "cake-purple", BuildBirthdays, true},
      {"rent-tracker", "Rent Tracker",
       "Your tenants with a tick box for this month's rent, a list of who has "
       "not paid, and an email on the 5th naming them.",
       "home-blue", BuildRent, true},
      {"church-members", "Church Members",
       "Your members in one place, with a list of who has not been in a while, "
       "this week's birthdays, and a Monday email.",
       "users-teal", BuildMembers, true},
      {"club-members", "Club Members",
       "Your members and their renewals in one place, with the renewals "
       "coming up and a Monday email.",
       "users-teal", BuildClub, true},
      {"shoot-tracker", "Shoot Tracker",
       "Your booked shoots with what each client still owes and when their "
       "gallery is due, plus a Monday email.",
       "camera-purple", BuildShoots, true},
      {"session-tracker", "Session Tracker",
       "Your clients, how many sessions each has left on their pack, and who "
       "has stopped coming. Logging a session updates both by itself.",
       "target-orange", BuildSessions, true},
      {"certificate-tracker", "Certificate Tracker",
       "Who holds which certificate, when they took it, and when it runs out. "
       "The renewal date fills itself in a year ahead, and an email on Monday "
       "names anyone expiring within the month.",
       "check-teal", BuildCertificates, true},
      {"client-tracker", "Client Tracker",
       "Every client in one list, with what you last talked about and when. "
       "Writing down a call moves their last-contact date by itself, and an "
       "email on Monday names anyone you have not spoken to in a month.",
       "users-blue", BuildClients, true},
      {"event-signups", "Event Sign-ups",
       "Who is coming, who cancelled and who needs a different meal, in one "
       "list that fills itself in from the sign-up form. On the day, tick "
       "people off at the door on your phone.",
       "calendar", BuildEvents, true},
      {"shift-sheet", "Shift Sheet",
       "Who is working when, in a list several people can add to at once. Each "
       "line belongs to whoever wrote it, so nobody writes over anybody.",
       "calendar", BuildShifts, true},
      {"shelf-stock", "Shelf Stock",
       "What is on the shelf, and it stays right on its own. Log a sale and "
       "the count drops; mark a delivery received and it goes back up. It "
       "emails you when something runs low.",
       "package", BuildStock, true},
      {"kit-on-loan", "Kit on Loan",
       "Who has each thing and when it is due back. Log a loan and the item "
       "says who took it; mark it returned and the item is free again. It "
       "emails you the morning something goes overdue.",
       "box", BuildLoans, true},
      {"wedding-planner", "Wedding Planner",
       "Every wedding you are planning, the vendors booked for each, and the "
       "balances coming due across all of them.",
       "calendar", BuildWedding, true},
  };
}

// With user "u1", "@me" becomes "user:u1", the list ["@me", "x"] becomes ["user:u1", "x"], and
// "ask @me" is left alone. A second call with another user changes nothing, because the marker is
// already gone.
void BindMe(json::Object& payload, std::string_view user_uuid) {
  const std::string me = "user:" + std::string(user_uuid);
  auto is_me = [](const json::Value& v) {
    return v.is_string() && v.as_string() == "@me";
  };
  for (auto& [key, value] : payload) {
    if (is_me(value)) {
      value = json::Value(me);
    } else if (value.is_array()) {
      for (json::Value& e : value.as_array()) {
        if (is_me(e)) e = json::Value(me);
      }
    }
  }
}

base::Status Seed(documents::Store* store, appdb::DB* db,
                  std::string_view app_uuid, std::string_view user_uuid,
                  Bundle* bundle) {
  if (store == nullptr || db == nullptr) {
    return base::Fail(
        Refusal(base::ErrorKind::kInvalidArgument, "nil store or db"));
  }
  // An empty user uuid would turn "@me" into a bare "user:", which points at nobody.
  if (app_uuid.empty() || user_uuid.empty()) {
    return base::Fail(Refusal(base::ErrorKind::kInvalidArgument,
                              "app uuid and user uuid are required"));
  }
  if (bundle == nullptr) {
    return base::Fail(Refusal(base::ErrorKind::kInvalidArgument, "nil bundle"));
  }
  // The app's own name wins; an unreadable manifest leaves the template's.
  if (auto m = appdb::GetManifest(*db); m && !m->name.empty()) {
    // Changed before the batch opens, so the new name stays in the caller's bundle even when the
    // batch fails.
    bundle->app.name = m->name;
  }
  return store->RunBatch([&](documents::Batch& batch) {
    return WriteBundle(batch, app_uuid, user_uuid, *bundle);
  });
}

}  // namespace orvane::templates
