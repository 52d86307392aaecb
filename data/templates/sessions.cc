// Clients who buy packs of sessions: how many each has left and when they
// last came, both kept by the workflows as sessions and packs are logged,
// corrected, moved and deleted, and a Monday email of who is running out.
#include "templates/builders.h"
#include "templates/kit.h"

namespace orvane::templates {
namespace {

using design::Field;
using design::View;
using kit::Cond;

design::Application SessionsApp() {
  design::Application a;
  a.name = "Session Tracker";
  a.description =
      "Track clients, the sessions left on their pack, and when you last saw "
      "them. Log a session and both numbers update themselves.";
  a.icon = "target-orange";
  a.display = kit::Display("#B4791F");
  // Entries are view names, so a view renamed in SessionsViews has to be renamed here too. Pack
  // purchases have no view and therefore no entry.
  a.navigation =
      kit::NavViews({"Running low", "Not been in", "All clients", "Sessions"});
  // These type names tie the parts together: forms, views, reference fields, triggers and sample
  // records repeat them as plain strings. A record's title is the text of its title_field, and
  // each form makes that field required.
  a.document_types = {
      {.name = "client",
       .label = "Client",
       .icon = "user",
       .title_field = "name"},
      {.name = "session",
       .label = "Session",
       .icon = "check",
       .title_field = "title"},
      {.name = "pack_purchase",
       .label = "Pack purchase",
       .icon = "spark",
       .title_field = "title"},
  };
  // Each list holds field names of that type's form; purchases have no notes field, so only their
  // title is searched.
  a.search = {{"client", {"name", "phone", "email", "notes"}},
              {"session", {"title", "notes"}},
              {"pack_purchase", {"title"}}};
  return a;
}

// sessions_left is a running balance, not a tally of session records: CountStep adds to or takes
// from whatever number is stored, so one typed in by hand becomes the new base. The workflows
// reach sessions_left, last_session_date, client, session_date and sessions_purchased by name, so
// renaming one here means changing their tokens and steps as well. The default titles let a
// session or a pack be saved without typing one, though title is required.
std::vector<design::Form> SessionsForms() {
  return {
      design::Form{
          .document_type = "client",
          .fields =
              {
                  Field{.name = "name",
                        .label = "Name",
                        .type = "text",
                        .required = true},
                  Field{.name = "sessions_left",
                        .label = "Sessions left",
                        .type = "number",
                        .width = 6},
                  Field{.name = "last_session_date",
                        .label = "Last session",
                        .type = "date",
                        .width = 6},
                  Field{.name = "phone",
                        .label = "Phone",
                        .type = "phone",
                        .width = 6},
                  Field{.name = "email",
                        .label = "Email",
                        .type = "email",
                        .width = 6},
                  Field{.name = "notes", .label = "Notes", .type = "textarea"},
                  Field{.name = "stopped",
                        .label = "Stopped coming",
                        .help = "Tick it if they have left. They stay in All "
                                "clients and stop showing in Running low, Not "
                                "been in and the Monday email.",
                        .type = "checkbox"},
              }},
      design::Form{.document_type = "session",
                   .fields =
                       {
                           Field{.name = "title",
                                 .label = "Session",
                                 .type = "text",
                                 .required = true,
                                 .default_value = json::Value("Session")},
                           Field{.name = "client",
                                 .label = "Client",
                                 .type = "reference",
                                 .reference = kit::Ref("client")},
                           Field{.name = "session_date",
                                 .label = "Date",
                                 .type = "date",
                                 .default_value = json::Value("@today"),
                                 .width = 6},
                           Field{.name = "notes",
                                 .label = "What you did",
                                 .type = "textarea"},
                       }},
      design::Form{
          .document_type = "pack_purchase",
          .fields =
              {
                  Field{.name = "title",
                        .label = "Purchase",
                        .type = "text",
                        .required = true,
                        .default_value = json::Value("Pack of sessions")},
                  Field{.name = "client",
                        .label = "Client",
                        .type = "reference",
                        .reference = kit::Ref("client")},
                  Field{.name = "sessions_purchased",
                        .label = "Sessions bought",
                        .type = "number",
                        .width = 6},
                  Field{.name = "purchase_date",
                        .label = "Date",
                        .type = "date",
                        .default_value = json::Value("@today"),
                        .width = 6},
                  Field{.name = "amount",
                        .label = "Amount paid",
                        .type = "currency",
                        .width = 6},
              }},
  };
}

// The three client views share one set of columns, built anew by the lambda for each, and differ
// in filter, sort and search fields.
std::vector<View> SessionsViews() {
  auto columns = [] {
    return kit::Columns({{"name", "Name"},
                         {"sessions_left", "Sessions left"},
                         {"last_session_date", "Last session"},
                         {"phone", "Phone"}});
  };
  // Stopped is tested with neq true, so a client whose record has no stopped value still shows;
  // the sample clients have none. With sample counts of 6, 2 and 9, lte 2 admits only Bram to
  // Running low. Not been in has no cut-off date: it holds every client not marked as stopped, and
  // its sort by last_session_date is what brings out the long absent.
  return {
      View{.name = "Running low",
           .document_type = "client",
           .filter = kit::And(
               {Cond("sessions_left", "lte", 2), Cond("stopped", "neq", true)}),
           .columns = columns(),
           .sort = {{"sessions_left"}},
           .search_fields = {"name", "phone"},
           .display_mode = "table",
           .icon = "spark"},
      View{.name = "Not been in",
           .document_type = "client",
           .filter = Cond("stopped", "neq", true),
           .columns = columns(),
           .sort = {{"last_session_date"}},
           .search_fields = {"name", "phone"},
           .display_mode = "table",
           .icon = "clock"},
      View{.name = "All clients",
           .document_type = "client",
           .columns = columns(),
           .sort = {{"name"}},
           .search_fields = {"name", "phone", "email", "notes"},
           .display_mode = "table",
           .icon = "people"},
      View{.name = "Sessions",
           .document_type = "session",
           .columns = kit::Columns({{"title", "Session"},
                                    {"client", "Client"},
                                    {"session_date", "Date"}}),
           .sort = {{"session_date", true}},
           .search_fields = {"title", "notes"},
           .display_mode = "table",
           .icon = "check"},
  };
}

// An update of the client that `source`'s "client" names: its sessions left
// become `op` ("add" or "subtract") of its count and `amount`, a number or a
// whole token.
json::Value CountStep(std::string_view source, std::string_view op,
                      json::Value amount) {
  const std::string src(source);
  // The count comes first in the list because subtract takes the amount from it. With source doc,
  // subtract and 1, the token reads sessions_left through the session's client reference, so a
  // client at 6 goes to 5. For prev the same path starts from the record as it was before the
  // edit, and so leads to the client it named then.
  json::Object calc{
      {"op", json::Value(op)},
      {"of", json::Value(json::Array{
                 json::Value("{{" + src + ".payload.client.sessions_left}}"),
                 std::move(amount)})}};
  return json::Value(json::Object{
      {"op", json::Value("update_document")},
      {"params",
       json::Value(json::Object{
           {"doc", json::Value("{{" + src + ".payload.client}}")},
           {"set", json::Value(json::Object{
                       {"sessions_left",
                        json::Value(json::Object{
                            {"calc", json::Value(std::move(calc))}})}})}})}});
}

// Counts and dates are kept by separate workflows, so one event can set off two: a session given
// to another client starts both the count move and the date correction. Count changes come in
// pairs: logging a session takes one and deleting it gives one back, a pack adds its sessions and
// deleting it removes them. A new event that changes the count needs its reverse too, or the
// balance drifts.
std::vector<json::Object> SessionsWorkflows() {
  const json::Value one(1);
  // A whole token, filled from the pack when the workflow runs. It reads doc, so the pack
  // correction below spells out its own prev token for the old number.
  const json::Value bought("{{doc.payload.sessions_purchased}}");
  auto newest = [] {
    return NewestDateSteps("session", "session_date", "last_session_date");
  };
  // The source says whose client gets its date worked out afresh: prev for a correction, since the
  // old client may have just lost its newest session, and doc for a deletion.
  auto recompute = [](std::string_view source) {
    return RecomputeLatestDate(source, "session", "client", "session_date",
                               "last_session_date");
  };
  // Changing only a session's date runs the date correction but not the count move, as no session
  // changes hands. Moving one from a client at 6 to one at 2 leaves 7 and 1. For a pack corrected
  // from 10 to 12 with its client at 9, the steps give -1 and then 11, so the second must read the
  // count the first wrote. The Monday query repeats Running low's filter, and its limit of 2 is
  // also in the email text and the prompt; change them together. onlyIf holds the email back when
  // the query finds nobody.
  return {
      kit::HostedWorkflow(
          "Log a session", kit::Trigger("document_created", "session"),
          kit::Concat({CountStep("doc", "subtract", one)}, newest()),
          "When I log a session for a client, take one off their "
          "sessions left and set their last session date to the session "
          "date, unless they already have a newer one."),
      kit::HostedWorkflow(
          "Record a pack purchase",
          kit::Trigger("document_created", "pack_purchase"),
          {CountStep("doc", "add", bought)},
          "When I record a pack purchase for a client, add the sessions "
          "bought to their sessions left."),
      kit::HostedWorkflow(
          "A session moved to another client",
          kit::Trigger("document_updated", "session", {"client"}),
          {CountStep("prev", "add", one), CountStep("doc", "subtract", one)},
          "When I move a session to a different client, give the first "
          "client their session back and take one off the right one."),
      kit::HostedWorkflow(
          "A deleted session goes back on the client",
          kit::Trigger("document_deleted", "session"),
          {CountStep("doc", "add", one)},
          "When I delete a session, give the client that session back."),
      kit::HostedWorkflow(
          "A corrected session fixes last session",
          kit::Trigger("document_updated", "session",
                       {"client", "session_date"}),
          kit::Concat(recompute("prev"), newest()),
          "When I move a session to another client or change its date, "
          "set each client's last session date to their newest "
          "session."),
      kit::HostedWorkflow(
          "A deleted session fixes last session",
          kit::Trigger("document_deleted", "session"), recompute("doc"),
          "When I delete a session, set the client's last session date "
          "back to their newest session left."),
      kit::HostedWorkflow(
          "A corrected pack fixes sessions left",
          kit::Trigger("document_updated", "pack_purchase",
                       {"sessions_purchased", "client"}),
          {CountStep("prev", "subtract",
                     json::Value("{{prev.payload.sessions_purchased}}")),
           CountStep("doc", "add", bought)},
          "When I correct a pack purchase, take the old sessions off the "
          "client and add the corrected ones."),
      kit::HostedWorkflow(
          "A deleted pack comes off sessions left",
          kit::Trigger("document_deleted", "pack_purchase"),
          {CountStep("doc", "subtract", bought)},
          "When I delete a pack purchase, take its sessions off the "
          "client."),
      kit::Json(R"json({
        "name": "Monday: who is running out",
        "scope": "hosted",
        "trigger": {"kind": "scheduled",
                    "repeat": {"every": "week", "on": "monday", "at": "08:00", "tz": "America/New_York"}},
        "steps": [
          {"op": "query_documents", "params": {"type": "client", "as": "low",
            "where": [{"field": "sessions_left", "op": "lte", "value": 2},
                      {"field": "stopped", "op": "neq", "value": true}],
            "sort": [{"field": "sessions_left"}]}},
          {"op": "send_email", "params": {
            "onlyIf": [{"field": "query.low.count", "op": "gt", "value": 0}],
            "to": "{{owner.email}}",
            "subject": "Clients running out of sessions",
            "body": "These clients have two or fewer sessions left:\n\n{{query.low.lines.sessions_left.phone}}"}}
        ],
        "prompt": "Every Monday at 8am, email me the clients still coming with 2 or fewer sessions left, with their name, sessions left and phone."
      })json"),
  };
}

// Clients come first in the result, then one session each in the same order, because a session's
// client field needs the uuid of a client record already made. Dates count back from now: built on
// 1 July 2026, Elise's -6 days is 25 June and Bram's -40 is 22 May.
std::vector<model::Document> SessionsDocuments(const BuildTime& now) {
  struct Row {
    const char* name;
    int left;
    std::string last;
    const char* phone;
    const char* note;
  };
  // The second client is low on sessions and has been away longest, so one
  // person shows on both screens that matter.
  const Row rows[] = {
      {"Elise Sample (example)", 6, kit::DaysFromToday(now, -6),
       "(602) 555-0117", "Bought a 10-pack last month."},
      {"Bram Sample (example)", 2, kit::DaysFromToday(now, -40),
       "(602) 555-0145",
       "Running low and has not been in for weeks \u2014 the two screens "
       "that matter, on one person."},
      {"Yusra Sample (example)", 9, kit::DaysFromToday(now, -9),
       "(602) 555-0183", "New client, started a 10-pack."},
  };
  std::vector<model::Document> out;
  for (const Row& r : rows) {
    // The name goes in twice, as the record's title and as its name field, since name is the
    // client type's title_field and the two must agree.
    out.push_back(kit::Record(
        "client", r.name,
        json::Object{
            {"name", json::Value(r.name)},
            {"sessions_left", json::Value(r.left)},
            {"last_session_date", json::Value(r.last)},
            {"phone", json::Value(r.phone)},
            {"notes", json::Value(std::string(r.note) +
                                  " An example \u2014 delete it once your "
                                  "own clients are in.")}}));
  }
  // Seeding fires no workflow: each client's count and date are written as
  // its one session would have left them.
  for (size_t i = 0; i < std::size(rows); ++i) {
    // out[i] is still client i here, since sessions are only added at the end. The session takes
    // the same date text as the client's last_session_date, so working that date out again from
    // the sample sessions gives the same day.
    out.push_back(
        kit::Record("session", "Session",
                    json::Object{{"title", json::Value("Session")},
                                 {"client", json::Value(out[i].uuid)},
                                 {"session_date", json::Value(rows[i].last)},
                                 {"notes", json::Value("An example.")}}));
  }
  return out;
}

}  // namespace

// Only the sample records depend on now; the app, forms, views and workflows are built from fixed
// values. The parts refer to one another by name, so the order of these calls does not matter.
Bundle BuildSessions(const BuildTime& now) {
  Bundle b;
  b.app = SessionsApp();
  b.forms = SessionsForms();
  b.views = SessionsViews();
  b.workflows = SessionsWorkflows();
  b.docs = SessionsDocuments(now);
  return b;
}

}  // namespace orvane::templates
