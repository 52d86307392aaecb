// Training and safety certificates: who holds what, when it runs out, a
// renewal date that fills itself in a year after the date taken, and a Monday
// email of what has lapsed or lapses soon.
#include "templates/builders.h"
#include "templates/kit.h"

namespace orvane::templates {
namespace {

using design::Field;
using design::View;
using kit::Cond;

// The first two views split on renewal_date alone and do not look at "passed", so a certificate
// that was not passed and runs out in 12 days shows under both "Expiring soon" and "Not passed
// yet". That last view tests for a value other than true rather than for false. "All certificates"
// has no filter, so it also holds those due later than the 30 days.
std::vector<View> CertificatesViews() {
  // One lambda gives the four views the same columns; a change here reaches them all.
  auto columns = [] {
    return kit::Columns({{"course", "Course"},
                         {"holder", "Who holds it"},
                         {"renewal_date", "Renewal date"},
                         {"date_taken", "Date taken"}});
  };
  return {
      View{.name = "Expiring soon",
           .document_type = "certificate",
           .filter = Cond("renewal_date", "within", "next_30_days"),
           .columns = columns(),
           .sort = {{"renewal_date"}},
           .search_fields = {"course", "holder"},
           .display_mode = "table",
           .icon = "clock"},
      View{.name = "Expired",
           .document_type = "certificate",
           .filter = Cond("renewal_date", "within", "before_today"),
           .columns = columns(),
           .sort = {{"renewal_date", true}},
           .search_fields = {"course", "holder"},
           .display_mode = "table",
           .icon = "history"},
      View{.name = "All certificates",
           .document_type = "certificate",
           .columns = columns(),
           .sort = {{"renewal_date"}},
           .search_fields = {"course", "holder", "notes"},
           .display_mode = "table",
           .icon = "table"},
      View{.name = "Not passed yet",
           .document_type = "certificate",
           .filter = Cond("passed", "neq", true),
           .columns = columns(),
           .sort = {{"date_taken", true}},
           .search_fields = {"course", "holder"},
           .display_mode = "table",
           .icon = "warn"},
  };
}

// The first two workflows fill renewal_date, and the "onlyIf" tests protect a date typed by hand.
// On an update, a renewal equal to the old date taken plus a year counts as automatic and moves.
// Taken 2025-03-10 with renewal 2026-03-10, corrected to 2025-04-02, gives 2026-04-02; a typed
// renewal of 2028-03-10 matches neither test and stays. The update runs only when date_taken
// changed, so writing renewal_date does not meet its own trigger.
std::vector<json::Object> CertificatesWorkflows() {
  // The Monday workflow is two pairs of query and email, each email guarded by the count of its
  // own query, so a Monday can bring none, one or two. The "lapsed" query asks for "last_30_days"
  // and "before_today" together, which makes it narrower than the "Expired" view: a certificate
  // that ran out 45 days ago is still in the view but no longer in the email.
  return {
      kit::Json(R"json({
        "name": "Set the renewal date",
        "scope": "hosted",
        "trigger": {"kind": "document_created", "documentType": "certificate"},
        "steps": [
          {"op": "update_document", "params": {
            "onlyIf": [{"field": "renewal_date", "op": "empty"}],
            "set": {"renewal_date": "{{doc.payload.date_taken+1y}}"}}}
        ],
        "prompt": "When I add a certificate and I have not set a renewal date, set it to one year after the date taken."
      })json"),
      kit::Json(R"json({
        "name": "Move the renewal date when the date taken changes",
        "scope": "hosted",
        "trigger": {"kind": "document_updated", "documentType": "certificate",
                    "where": [{"field": "date_taken", "op": "changed"}]},
        "steps": [
          {"op": "update_document", "params": {
            "onlyIf": [{"field": "renewal_date", "op": "eq", "value": "{{prev.payload.date_taken+1y}}"}],
            "set": {"renewal_date": "{{doc.payload.date_taken+1y}}"}}},
          {"op": "update_document", "params": {
            "onlyIf": [{"field": "renewal_date", "op": "empty"}],
            "set": {"renewal_date": "{{doc.payload.date_taken+1y}}"}}}
        ],
        "prompt": "When the date taken on a certificate changes, move the renewal date to one year after the new date taken, unless someone set the renewal date by hand."
      })json"),
      kit::Json(R"json({
        "name": "Monday: what runs out soon",
        "scope": "hosted",
        "trigger": {"kind": "scheduled",
                    "repeat": {"every": "week", "on": "monday", "at": "08:00", "tz": "America/New_York"}},
        "steps": [
          {"op": "query_documents", "params": {"type": "certificate", "as": "lapsed",
            "where": [{"field": "renewal_date", "op": "within", "value": "last_30_days"},
                      {"field": "renewal_date", "op": "within", "value": "before_today"}],
            "sort": [{"field": "renewal_date"}]}},
          {"op": "send_email", "params": {
            "onlyIf": [{"field": "query.lapsed.count", "op": "gt", "value": 0}],
            "to": "{{owner.email}}",
            "subject": "Certificates that have run out",
            "body": "These ran out in the last 30 days:\n\n{{query.lapsed.lines.holder.renewal_date}}"}},
          {"op": "query_documents", "params": {"type": "certificate", "as": "soon",
            "where": [{"field": "renewal_date", "op": "within", "value": "next_30_days"}],
            "sort": [{"field": "renewal_date"}]}},
          {"op": "send_email", "params": {
            "onlyIf": [{"field": "query.soon.count", "op": "gt", "value": 0}],
            "to": "{{owner.email}}",
            "subject": "Certificates running out this month",
            "body": "These run out in the next 30 days:\n\n{{query.soon.lines.holder.renewal_date}}"}}
        ],
        "prompt": "Every Monday at 8am, email me the certificates that ran out in the last 30 days and the ones that run out in the next 30, with who holds them and the renewal date."
      })json"),
  };
}

// Dates are worked out backwards: the renewal is today plus renews_in, and the date taken is a
// year before it. With today at 2026-06-10, 12 gives a renewal of 2026-06-22 and a date taken of
// 2025-06-22, while -12 gives 2026-05-29 and 2025-05-29.
std::vector<model::Document> CertificatesDocuments(const BuildTime& now) {
  struct Row {
    const char* course;
    const char* first;
    // Negative for a certificate that has already run out.
    int renews_in;  // days from today
    bool passed;
    const char* notes;
  };
  // The offsets are picked against the 30-day window of the views: 12 falls inside it, -12 is
  // before today, and 150 and 200 lie beyond it. Moving an offset across one of these limits puts
  // the record in another view than its note says.
  static constexpr Row kRows[] = {
      {"First Aid at Work", "Maeve", 150, true,
       "An example. Delete it once your own certificates are in."},
      {"Forklift Operation", "Rafael", 12, true,
       "Runs out within the month, so it shows under Expiring soon. An "
       "example."},
      {"Manual Handling", "Ingrid", -12, true,
       "Ran out last week, so it shows under Expired. An example."},
      {"Food Hygiene Level 2", "Kofi", 200, false,
       "Marked not passed, so it shows under Not passed yet. An example."},
  };
  // Read once before the loop, so that the rows count from the same day.
  const date::local_days today = kit::Today(now);
  std::vector<model::Document> out;
  for (const Row& r : kRows) {
    const date::local_days renewal = today + date::days(r.renews_in);
    // A year back from a 29 February lands on 1 March.
    const date::local_days taken = kit::AddDate(renewal, -1, 0, 0);
    // Both dates are written out because the samples do not go through the workflow that fills an
    // empty renewal date. The course is also the title, as title_field says.
    out.push_back(kit::Record(
        "certificate", r.course,
        json::Object{
            {"course", json::Value(r.course)},
            {"holder", json::Value(std::string(r.first) + " Okafor (example)")},
            {"date_taken", json::Value(kit::DayText(taken))},
            {"renewal_date", json::Value(kit::DayText(renewal))},
            {"passed", json::Value(r.passed)},
            {"notes", json::Value(r.notes)}}));
  }
  return out;
}

}  // namespace

Bundle BuildCertificates(const BuildTime& now) {
  Bundle b;
  b.app.name = "Certificate Tracker";
  b.app.description =
      "Training and safety certificates: who holds what, when they took it, "
      "and when it expires. The renewal date is worked out for you.";
  b.app.icon = "check-teal";
  b.app.display = kit::Display("#0C7A6B");
  // These texts repeat the view names in CertificatesViews, so a view renamed there has to be
  // renamed here too.
  b.app.navigation = kit::NavViews(
      {"Expiring soon", "Expired", "All certificates", "Not passed yet"});
  b.app.document_types = {{.name = "certificate",
                           .label = "Certificate",
                           .icon = "check",
                           .title_field = "course"}};
  b.app.search = {{"certificate", {"course", "holder", "notes"}}};
  // The renewal date must stay optional: the creation workflow acts only on an empty one, so
  // making it required would leave that workflow nothing to do. The help text promises the same
  // one year that the workflows add with "+1y"; keep the two in step.
  b.forms = {design::Form{
      .document_type = "certificate",
      .fields = {
          Field{.name = "course",
                .label = "Course",
                .type = "text",
                .required = true},
          Field{.name = "holder",
                .label = "Who holds it",
                .type = "text",
                .required = true,
                .width = 6},
          Field{.name = "date_taken",
                .label = "Date taken",
                .type = "date",
                .width = 6},
          Field{.name = "renewal_date",
                .label = "Renewal date",
                .help = "Leave this blank and it fills in by itself, one year "
                        "after the date taken. Type a date if this "
                        "certificate lasts longer.",
                .type = "date",
                .width = 6},
          Field{.name = "passed",
                .label = "Passed",
                .type = "checkbox",
                .width = 6},
          Field{.name = "notes", .label = "Notes", .type = "textarea"},
      }}};
  b.views = CertificatesViews();
  b.workflows = CertificatesWorkflows();
  b.docs = CertificatesDocuments(now);
  return b;
}

}  // namespace orvane::templates
