// The built-in app templates: a fixed registry of sixteen, each building a
// complete app in memory (the application item, forms, views, dashboards,
// workflow definitions and linked sample records), and Seed, which writes one
// built bundle into a freshly created app through its record store, exactly
// as a design made by hand would be stored, without firing any workflow.
//
//   for (const Template& t : Registry()) ...            // the picker's list
//   Bundle b = tpl.Build();                              // fresh every call
//   ORVANE_RETURN_IF_ERROR(Seed(store, db, app, user, &b));
//
// Three templates are sample apps whose fixed sample rows (carried inside the
// program) are moved with the calendar from an anchor date; the other
// thirteen are ready-made small-business apps whose few example records are
// dated from the local day of building. Builders read the clock only through
// the BuildTime they are given, so tests build at any moment they like.
//
// Threads: the registry and the builders only read tables that are complete
// before first use; any number of threads may build at once. A bundle belongs
// to its caller.
#ifndef ORVANE_TEMPLATES_TEMPLATES_H_
#define ORVANE_TEMPLATES_TEMPLATES_H_

#include <string>
#include <string_view>
#include <vector>

#include "appdb/sqlite.h"
#include "base/error.h"
#include "base/json.h"
#include "design/application.h"
#include "design/dashboard.h"
#include "design/filter_time.h"
#include "design/form.h"
#include "design/view.h"
#include "documents/store.h"
#include "model/document.h"

namespace orvane::templates {

// The moment a bundle is built: the instant (the sample apps move their dates
// by the time elapsed since their anchor) and the zone whose calendar gives
// "today" (the ready-made apps date their examples from it).
using BuildTime = design::ZonedTime;

// The current time in the process's local zone.
BuildTime Now();

// What a builder returns: a whole app in memory. Workflows are definition
// objects exactly as a workflow design record stores them; Docs are the sample
// records in creation order, each with its uuid, type, title, payload and, for
// child records, parentUuid.
struct Bundle {
  design::Application app;
  std::vector<design::Form> forms;
  std::vector<design::View> views;
  std::vector<design::Dashboard> dashboards;
  std::vector<json::Object> workflows;
  std::vector<model::Document> docs;
};

using BuildFn = Bundle (*)(const BuildTime& now);

// One registry entry. Name, description and icon are what the picker shows;
// the template's application item carries its own.
struct Template {
  std::string id;  // lower-case words joined by hyphens
  std::string name;
  std::string description;
  std::string icon;  // glyph, optionally "-" and a palette colour
  BuildFn build_at = nullptr;
  bool ready_made = false;

  // A new bundle built now; every call draws fresh record identifiers and
  // shares nothing with an earlier bundle.
  Bundle Build() const { return build_at(Now()); }
  Bundle BuildAt(const BuildTime& now) const { return build_at(now); }
};

// The sixteen templates in picker order; a new list on every call.
std::vector<Template> Registry();

// Writes `bundle` into a new app: its application item (named after the app's
// manifest name when that is set), forms, views, dashboards, sample records
// (with "@me" bound to "user:" + user_uuid) and workflows, in that order, all
// in one batch transaction of `store`, and leaves the app's workflow queue
// empty, so no workflow runs for the seeded records. Either everything is
// written or nothing is. Modifies `bundle` (the application's name, the
// records' appUuid and payloads).
//
// Errors begin "seed template: "; a refusal of the store keeps its kind (a
// record its form refuses is kValidation), so the caller maps it as it maps
// any write.
base::Status Seed(documents::Store* store, appdb::DB* db,
                  std::string_view app_uuid, std::string_view user_uuid,
                  Bundle* bundle);

// Replaces "@me" in the payload's top-level values and in top-level lists by
// "user:" + user_uuid. Texts that merely contain it, nested objects and lists
// inside lists stay as they are.
void BindMe(json::Object& payload, std::string_view user_uuid);

}  // namespace orvane::templates

#endif  // ORVANE_TEMPLATES_TEMPLATES_H_
