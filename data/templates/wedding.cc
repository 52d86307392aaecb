// A wedding planner's weddings and the vendor bookings of each, with the
// balances still owed across all of them and a Monday email of those coming
// due.
#include "templates/builders.h"
#include "templates/kit.h"

namespace orvane::templates {
namespace {

using design::Field;
using design::View;
using kit::Cond;

// The field names are a contract within the app: the view columns and filters, the search lists,
// the title fields, the workflow query and the sample payloads all spell them out again as plain
// text. Rename one here and each of those places must follow. The link runs one way: a booking
// points at its wedding, and the wedding holds no list of bookings.
std::vector<design::Form> WeddingForms() {
  // A booking starts as "booked", the status on which both money views and the Monday email
  // select, so one left at its default counts as owed. Choosing "enquired", "paid" or "cancelled"
  // takes it out of all three.
  return {
      design::Form{
          .document_type = "wedding",
          .fields =
              {
                  Field{.name = "couple",
                        .label = "Couple",
                        .type = "text",
                        .required = true},
                  Field{.name = "date",
                        .label = "Wedding date",
                        .type = "date",
                        .width = 6},
                  Field{.name = "venue",
                        .label = "Venue",
                        .type = "text",
                        .width = 6},
                  Field{.name = "guests",
                        .label = "Guests",
                        .type = "number",
                        .width = 6},
                  Field{.name = "email",
                        .label = "Couple's email",
                        .type = "email",
                        .width = 6},
                  Field{.name = "notes", .label = "Notes", .type = "textarea"},
              }},
      design::Form{
          .document_type = "booking",
          .fields =
              {
                  Field{.name = "vendor",
                        .label = "Vendor",
                        .type = "text",
                        .required = true},
                  Field{.name = "wedding",
                        .label = "Wedding",
                        .type = "reference",
                        .required = true,
                        .reference = kit::RefTypes({"wedding"})},
                  Field{
                      .name = "status",
                      .label = "Status",
                      .type = "select",
                      .options = {{"enquired", "Enquired", "#9A968F"},
                                  {"booked", "Booked, balance owed", "#B4791F"},
                                  {"paid", "Paid in full", "#0C7A6B"},
                                  {"cancelled", "Cancelled", "#9A968F"}},
                      .default_value = json::Value("booked"),
                      .width = 6},
                  Field{.name = "service",
                        .label = "What for",
                        .type = "select",
                        .options = {{"venue", "Venue", ""},
                                    {"catering", "Catering", ""},
                                    {"photos", "Photos", ""},
                                    {"flowers", "Flowers", ""},
                                    {"music", "Music", ""},
                                    {"cake", "Cake", ""},
                                    {"other", "Other", ""}},
                        .width = 6},
                  Field{.name = "cost",
                        .label = "Cost",
                        .type = "currency",
                        .width = 6},
                  Field{.name = "deposit",
                        .label = "Deposit paid",
                        .type = "currency",
                        .width = 6},
                  Field{.name = "balance_due",
                        .label = "Balance due by",
                        .type = "date",
                        .width = 6},
                  Field{.name = "notes", .label = "Notes", .type = "textarea"},
              }},
  };
}

// The names given here are repeated in the navigation list of BuildWedding and must stay the same
// in both places.
std::vector<View> WeddingViews() {
  // Shared by the two money views so their columns can't drift apart. No balance is worked out:
  // cost and deposit stand side by side, and the difference is left to the reader.
  auto owed = [] {
    return kit::Columns({{"vendor", "Vendor"},
                         {"wedding", "Wedding"},
                         {"balance_due", "Balance due by"},
                         {"cost", "Cost"},
                         {"deposit", "Deposit paid"}});
  };
  // The 30-day view joins two date windows, since a late balance lies before today and a coming
  // one after it. Among the samples, the florist (5 days late) and the caterer (due in 9 days)
  // match. The photographer, due in 60 days, shows only under money owed, and the venue is left
  // out because it is paid. The last two views have no filter, so cancelled bookings appear there
  // as well.
  return {
      View{.name = "Money owed",
           .document_type = "booking",
           .filter = Cond("status", "eq", "booked"),
           .columns = owed(),
           .sort = {{"balance_due"}},
           .search_fields = {"vendor", "notes"},
           .display_mode = "table",
           .icon = "warn"},
      View{.name = "Late or due in 30 days",
           .document_type = "booking",
           .filter = kit::And(
               {Cond("status", "eq", "booked"),
                kit::Or({Cond("balance_due", "within", "before_today"),
                         Cond("balance_due", "within", "next_30_days")})}),
           .columns = owed(),
           .sort = {{"balance_due"}},
           .search_fields = {"vendor", "notes"},
           .display_mode = "table",
           .icon = "calendar"},
      View{.name = "Weddings",
           .document_type = "wedding",
           .columns = kit::Columns({{"couple", "Couple"},
                                    {"date", "Wedding date"},
                                    {"venue", "Venue"},
                                    {"guests", "Guests"}}),
           .sort = {{"date"}},
           .search_fields = {"couple", "venue", "notes"},
           .display_mode = "table",
           .icon = "calendar"},
      View{.name = "All bookings",
           .document_type = "booking",
           .columns = kit::Columns({{"vendor", "Vendor"},
                                    {"wedding", "Wedding"},
                                    {"service", "What for"},
                                    {"status", "Status"}}),
           .sort = {{"vendor"}},
           .group_by = design::GroupBy{.field = "wedding"},
           .search_fields = {"vendor", "notes"},
           .display_mode = "table",
           .icon = "note"},
  };
}

// The query stores its result under "due", and the email step reads it back as query.due, so the
// two names must change together. Its date test has an upper limit only, which lets late balances
// in without a second condition. The email depends on a count above 0, so a Monday with nothing
// due sends none. The hour is tied to the zone written in the trigger, not to the zone of the
// build.
std::vector<json::Object> WeddingWorkflows() {
  // In a raw string the quotes need no escaping, and each \n reaches the JSON parser as an escape,
  // which turns it into a line break in the email body.
  return {kit::Json(R"json({
    "name": "Monday: balances coming due",
    "scope": "hosted",
    "trigger": {"kind": "scheduled",
                "repeat": {"every": "week", "on": "monday", "at": "08:00", "tz": "America/New_York"}},
    "steps": [
      {"op": "query_documents", "params": {"type": "booking", "as": "due",
        "where": [{"field": "status", "op": "eq", "value": "booked"},
                  {"field": "balance_due", "op": "lt", "value": "{{today+30d}}"}],
        "sort": [{"field": "balance_due"}]}},
      {"op": "send_email", "params": {
        "onlyIf": [{"field": "query.due.count", "op": "gt", "value": 0}],
        "to": "{{owner.email}}",
        "subject": "Balances coming due",
        "body": "These vendor balances are late or due in the next 30 days:\n\n{{query.due.lines.vendor.balance_due}}"}}
    ],
    "prompt": "Every Monday at 8am, email me the vendor balances that are late or due in the next 30 days and not paid yet, with the wedding and the date."
  })json")};
}

// Weddings are added first because the bookings need their uuids, and Seed creates the records in
// this same order. Dates are day offsets from the build day, so the samples look current whenever
// the app is made.
std::vector<model::Document> WeddingDocuments(const BuildTime& now) {
  struct Couple {
    const char* one;
    const char* two;
    const char* venue;
    int in_days;
    int guests;
  };
  static constexpr Couple kCouples[] = {
      {"Rosa", "Elliot", "Thornfield Barn", 40, 120},
      {"Imogen", "Tariq", "Saltmarsh House", 120, 80},
  };
  std::vector<model::Document> out;
  for (const Couple& c : kCouples) {
    // One string serves as both the record's title and its "couple" field, in line with the title
    // field declared in BuildWedding.
    const std::string couple =
        std::string(c.one) + " & " + c.two + " (example)";
    std::string email = std::string(c.one) + "." + c.two;
    for (char& ch : email) {
      // tolower is undefined for negative values, which a plain char can hold, hence the cast to
      // unsigned char first.
      ch = char(std::tolower(static_cast<unsigned char>(ch)));
    }
    email += "@example.com";
    out.push_back(kit::Record(
        "wedding", couple,
        json::Object{
            {"couple", json::Value(couple)},
            {"date", json::Value(kit::DaysFromToday(now, c.in_days))},
            {"venue", json::Value(c.venue)},
            {"guests", json::Value(c.guests)},
            {"email", json::Value(email)},
            {"notes", json::Value("An example. Delete it once your own "
                                  "weddings are in.")}}));
  }
  // A negative due_in puts the balance date in the past. The service and status texts must be
  // option values of the booking form, not labels. The vendor is a std::string because one row
  // joins its name at run time.
  struct Booking {
    std::string vendor;
    const char* service;
    const char* status;
    int due_in;
    size_t wedding;  // index into the weddings above
    int cost, deposit;
  };
  // What is still owed is cost less deposit: 1800 - 500 = 1300 for the florist, and 9000 - 9000 =
  // 0 for the venue, which is why that row is "paid". The venue's name is taken from the first
  // couple, so the booking and the wedding agree.
  const Booking bookings[] = {
      {"Wildbloom Florals (example)", "flowers", "booked", -5, 0, 1800, 500},
      {"Copper Ladle Catering (example)", "catering", "booked", 9, 0, 6400,
       2000},
      {std::string(kCouples[0].venue) + " (example)", "venue", "paid", -30, 0,
       9000, 9000},
      {"Lantern & Lens Studio (example)", "photos", "booked", 60, 1, 2400, 600},
      {"The Hollow Pines Trio (example)", "music", "enquired", 90, 1, 1500, 0},
  };
  // The uuids are copied out because the push_back calls below may move the elements of out. At
  // this point it holds just the two weddings. A third couple needs an entry here before a booking
  // may use index 2, as the index isn't checked.
  const std::string weddings[] = {out[0].uuid, out[1].uuid};
  for (const Booking& b : bookings) {
    out.push_back(kit::Record(
        "booking", b.vendor,
        json::Object{
            {"vendor", json::Value(b.vendor)},
            {"wedding", json::Value(weddings[b.wedding])},
            {"service", json::Value(b.service)},
            {"status", json::Value(b.status)},
            {"cost", json::Value(b.cost)},
            {"deposit", json::Value(b.deposit)},
            {"balance_due", json::Value(kit::DaysFromToday(now, b.due_in))},
            {"notes", json::Value("")}}));
  }
  return out;
}

}  // namespace

// Only the sample records depend on the given time; the rest is the same in every build.
// Dashboards stay empty, so Seed writes none for this app.
Bundle BuildWedding(const BuildTime& now) {
  Bundle b;
  // Serves as a fallback, since Seed replaces it when the app's manifest has a name.
  b.app.name = "Wedding Planner";
  b.app.description =
      "Your weddings and the vendors booked for each, with what is still owed "
      "and when, across every wedding at once.";
  b.app.icon = "calendar";
  b.app.display = kit::Display("#B4791F");
  b.app.navigation = kit::NavViews(
      {"Money owed", "Late or due in 30 days", "Weddings", "All bookings"});
  // These names must equal the document types of the forms, views and sample records.
  b.app.document_types = {{.name = "wedding",
                           .label = "Wedding",
                           .icon = "calendar",
                           .title_field = "couple"},
                          {.name = "booking",
                           .label = "Booking",
                           .icon = "note",
                           .title_field = "vendor"}};
  // The fields match the search fields of the views for each type, so keep them in step.
  b.app.search = {{"wedding", {"couple", "venue", "notes"}},
                  {"booking", {"vendor", "notes"}}};
  b.forms = WeddingForms();
  b.views = WeddingViews();
  b.workflows = WeddingWorkflows();
  b.docs = WeddingDocuments(now);
  return b;
}

}  // namespace orvane::templates
