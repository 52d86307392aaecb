// A client list with the date of the last conversation, kept equal to the
// newest conversation written down by the workflows, and a Monday email of
// who has gone quiet. The date-keeping steps are shared with the session
// tracker.
#include "templates/builders.h"
#include "templates/kit.h"

namespace orvane::templates {
namespace {

using design::Field;
using design::View;
using kit::Cond;

// One condition in the shape the raw JSON workflows use for their "where" and "onlyIf" rows. It
// carries a value in every case, so an operator without one, such as "empty", would need another
// helper.
json::Value Row(std::string field, std::string op, json::Value value) {
  return json::Value(json::Object{{"field", json::Value(std::move(field))},
                                  {"op", json::Value(std::move(op))},
                                  {"value", std::move(value)}});
}

// One workflow step; the params are taken by value and moved in, so a caller can pass a temporary
// without a copy.
json::Value Step(std::string_view op, json::Object params) {
  return json::Value(json::Object{{"op", json::Value(op)},
                                  {"params", json::Value(std::move(params))}});
}

// A sort list with a single descending key. Together with a limit of 1 it makes the first result
// the newest record.
json::Value NewestFirst(std::string_view field) {
  return json::Value(json::Array{json::Value(json::Object{
      {"field", json::Value(field)}, {"desc", json::Value(true)}})});
}

// Gives "{{doc.payload.when}}" for "doc.payload.when". The text stays a placeholder here and gets
// its value when the workflow runs.
std::string Token(std::string_view path) {
  return "{{" + std::string(path) + "}}";
}

}  // namespace

// Outside the unnamed namespace because builders.h declares it. The query fetches the newest child
// of the same client, and the update runs only if that child's date is the new record's own. With
// 2026-07-21 on file, adding 2026-08-04 makes the new date the newest, and it is written; adding
// 2026-06-01 instead leaves 2026-07-21 as the newest, and the parent is not touched. Dates are
// compared, not records, so two children on one day still give the right date.
std::vector<json::Value> NewestDateSteps(std::string_view child_type,
                                         std::string_view child_date,
                                         std::string_view parent_date) {
  const std::string date = std::string(child_date);
  // Used both for the test and for the value written, so what is stored is exactly what was
  // compared.
  const std::string own_date = Token("doc.payload." + date);
  return {
      Step("query_documents",
           json::Object{
               {"type", json::Value(child_type)},
               {"as", json::Value("latest")},
               {"where", json::Value(json::Array{
                             Row("client", "eq",
                                 json::Value(Token("doc.payload.client")))})},
               {"sort", NewestFirst(date)},
               {"limit", json::Value(1)}}),
      Step("update_document",
           json::Object{
               {"onlyIf",
                json::Value(json::Array{Row("query.latest.first." + date, "eq",
                                            json::Value(own_date))})},
               {"doc", json::Value(Token("doc.payload.client"))},
               {"set", json::Value(json::Object{{std::string(parent_date),
                                                 json::Value(own_date)}})}}),
  };
}

// Takes back a date that the source record gave its parent. If the client shows 2026-08-04, the
// deleted conversation was on that day and the newest one left is 2026-07-21, the client goes back
// to 2026-07-21; with none left the date becomes empty. If the client shows some other date, both
// updates are skipped, so a date that did not come from this record survives. Unlike
// NewestDateSteps, the link field is a parameter.
std::vector<json::Value> RecomputeLatestDate(std::string_view source,
                                             std::string_view child_type,
                                             std::string_view link,
                                             std::string_view child_date,
                                             std::string_view parent_date) {
  const std::string src(source), lnk(link), date(child_date),
      parent(parent_date);
  const std::string parent_ref = Token(src + ".payload." + lnk);
  // The parent still shows the source record's date: only then is the date
  // the source gave it to be taken back.
  auto still_shows = [&] {
    // The path goes through the link into the parent: for "prev" it is
    // prev.payload.client.last_contact, compared with "{{prev.payload.when}}".
    return Row(src + ".payload." + lnk + "." + parent, "eq",
               json::Value(Token(src + ".payload." + date)));
  };
  // Builds one update with two conditions that must both hold: the parent still shows the source's
  // date, and the count of children left compares with 0 as count_op says. The two calls below
  // differ only in that operator and in the value written.
  auto mend = [&](std::string_view count_op, json::Value value) {
    return Step(
        "update_document",
        json::Object{
            {"onlyIf",
             json::Value(json::Array{
                 still_shows(), Row("query.left.count", std::string(count_op),
                                    json::Value(0))})},
            {"doc", json::Value(parent_ref)},
            {"set", json::Value(json::Object{{parent, std::move(value)}})}});
  };
  // The query has to come first, since both updates read its result "left". "gt" 0 and "eq" 0
  // cannot both be true, so at most one update writes, and the first child's date is used only
  // when there is a child.
  return {
      Step("query_documents",
           json::Object{{"type", json::Value(child_type)},
                        {"as", json::Value("left")},
                        {"where", json::Value(json::Array{Row(
                                      lnk, "eq", json::Value(parent_ref))})},
                        {"sort", NewestFirst(date)},
                        {"limit", json::Value(1)}}),
      mend("gt", json::Value(Token("query.left.first." + date))),
      mend("eq", json::Value("")),
  };
}

namespace {

// A conversation needs its client and its date, because the workflows find the parent through
// "client" and copy "when" into it. The stored status "past" is also named in the "Not heard from"
// filter and in the Monday query, so changing that value means changing it in all three places;
// the label can change freely.
std::vector<design::Form> ClientsForms() {
  return {
      design::Form{
          .document_type = "trackedclient",
          .fields =
              {
                  Field{.name = "name",
                        .label = "Name",
                        .type = "text",
                        .required = true},
                  Field{.name = "company",
                        .label = "Company",
                        .type = "text",
                        .width = 6},
                  Field{.name = "status",
                        .label = "Status",
                        .type = "select",
                        .options = {{"lead", "Lead", "#B4791F"},
                                    {"active", "Active", "#0C7A6B"},
                                    {"past", "Past", "#9A968F"}},
                        .width = 6},
                  Field{.name = "phone",
                        .label = "Phone",
                        .type = "phone",
                        .width = 6},
                  Field{.name = "email",
                        .label = "Email",
                        .type = "email",
                        .width = 6},
                  Field{.name = "last_contact",
                        .label = "Last contact",
                        .help = "You don't have to keep this up to date. Write "
                                "down a call and it moves by itself.",
                        .type = "date",
                        .width = 6},
                  Field{.name = "notes", .label = "Notes", .type = "textarea"},
              }},
      design::Form{.document_type = "contactlog",
                   .fields =
                       {
                           Field{.name = "what",
                                 .label = "What was it about",
                                 .type = "text",
                                 .required = true},
                           Field{.name = "client",
                                 .label = "Client",
                                 .type = "reference",
                                 .required = true,
                                 .reference = kit::RefTypes({"trackedclient"})},
                           Field{.name = "when",
                                 .label = "When",
                                 .type = "date",
                                 .required = true,
                                 .default_value = json::Value("@today"),
                                 .width = 6},
                       }},
  };
}

// "Not heard from" uses the same two conditions as the Monday query, so the view and the email
// agree on who is quiet. The columns lambda serves the two client views; "Conversations" lists
// another document type and has its own columns.
std::vector<View> ClientsViews() {
  auto columns = [] {
    return kit::Columns({{"name", "Name"},
                         {"company", "Company"},
                         {"last_contact", "Last contact"},
                         {"status", "Status"},
                         {"phone", "Phone"}});
  };
  return {
      View{.name = "Not heard from",
           .document_type = "trackedclient",
           .filter =
               kit::And({Cond("last_contact", "not_within", "last_30_days"),
                         Cond("status", "neq", "past")}),
           .columns = columns(),
           .sort = {{"last_contact"}},
           .search_fields = {"name", "company"},
           .display_mode = "table",
           .icon = "clock"},
      View{.name = "All clients",
           .document_type = "trackedclient",
           .columns = columns(),
           .sort = {{"name"}},
           .search_fields = {"name", "company", "email", "notes"},
           .display_mode = "table",
           .icon = "table"},
      View{.name = "Conversations",
           .document_type = "contactlog",
           .columns = kit::Columns({{"what", "What was it about"},
                                    {"client", "Client"},
                                    {"when", "When"}}),
           .sort = {{"when", true}},
           .search_fields = {"what"},
           .display_mode = "table",
           .icon = "note"},
  };
}

std::vector<json::Object> ClientsWorkflows() {
  // The two lambdas fix the type and field names in one place, so that the three date-keeping
  // workflows cannot drift apart.
  auto newest = [] {
    return NewestDateSteps("contactlog", "when", "last_contact");
  };
  auto recompute = [](std::string_view source) {
    return RecomputeLatestDate(source, "contactlog", "client", "when",
                               "last_contact");
  };
  // A new conversation needs only the newest-date steps, and a deleted one only the mending steps
  // on "doc". An edit needs both: "prev" mends the client it belonged to before, then the new
  // state is applied to its present client. Say a client has conversations on 2026-08-04 and
  // 2026-07-21 and the first is changed to 2026-06-01: the mending steps set 2026-07-21, and the
  // newest-date steps then write nothing, as 2026-06-01 is not the newest.
  return {
      kit::HostedWorkflow(
          "Write down a conversation",
          kit::Trigger("document_created", "contactlog"), newest(),
          "When I write down a conversation with a client, set their "
          "last contact date to the date of the conversation, unless "
          "they already have a newer one."),
      kit::HostedWorkflow(
          "A corrected conversation fixes last contact",
          kit::Trigger("document_updated", "contactlog", {"client", "when"}),
          kit::Concat(recompute("prev"), newest()),
          "When I move a conversation to another client or change its "
          "date, set each client's last contact date to their newest "
          "conversation."),
      kit::HostedWorkflow(
          "A deleted conversation fixes last contact",
          kit::Trigger("document_deleted", "contactlog"), recompute("doc"),
          "When I delete a conversation, set the client's last contact "
          "date back to their newest conversation left."),
      kit::Json(R"json({
        "name": "Monday: who has gone quiet",
        "scope": "hosted",
        "trigger": {"kind": "scheduled",
                    "repeat": {"every": "week", "on": "monday", "at": "08:00", "tz": "America/New_York"}},
        "steps": [
          {"op": "query_documents", "params": {"type": "trackedclient", "as": "quiet",
            "where": [{"field": "last_contact", "op": "not_within", "value": "last_30_days"},
                      {"field": "status", "op": "neq", "value": "past"}],
            "sort": [{"field": "last_contact"}]}},
          {"op": "send_email", "params": {
            "onlyIf": [{"field": "query.quiet.count", "op": "gt", "value": 0}],
            "to": "{{owner.email}}",
            "subject": "Clients you have not spoken to in a month",
            "body": "You have not written anything down for these in the last 30 days:\n\n{{query.quiet.lines.name.phone}}"}}
        ],
        "prompt": "Every Monday at 8am, email me the clients I have not spoken to in the last 30 days, with their name and phone number."
      })json"),
  };
}

// The clients come first and their conversations after them; the second loop depends on that
// order. The dates are fixed text, so this function needs no build time.
std::vector<model::Document> ClientsDocuments() {
  // Within this function the name hides the Row function above that builds conditions.
  struct Row {
    const char* name;
    const char* company;
    const char* status;
    const char* phone;
    const char* email;
    const char* last_contact;
    const char* notes;
  };
  static constexpr Row kRows[] = {
      {"Gideon Marsh (example)", "Marsh Joinery", "active", "555-0132",
       "gideon@example.com", "2026-08-04",
       "Wants a quote for the second phase. An example - delete it once your "
       "own clients are in."},
      {"Priya Dalton (example)", "Dalton Interiors", "lead", "555-0177",
       "priya@example.com", "2026-07-21", "Came from a referral. An example."},
      {"Rosalind Achebe (example)", "Achebe Landscapes", "active", "555-0194",
       "rosalind@example.com", "",
       "Never contacted, so she shows at the top of Not heard from. An "
       "example."},
  };
  std::vector<model::Document> out;
  // Adds exactly one record per row, so out[i] is the client made from kRows[i].
  for (const Row& r : kRows) {
    out.push_back(
        kit::Record("trackedclient", r.name,
                    json::Object{{"name", json::Value(r.name)},
                                 {"company", json::Value(r.company)},
                                 {"status", json::Value(r.status)},
                                 {"phone", json::Value(r.phone)},
                                 {"email", json::Value(r.email)},
                                 {"last_contact", json::Value(r.last_contact)},
                                 {"notes", json::Value(r.notes)}}));
  }
  // One conversation per client that has a last-contact date, on that date:
  // seeding fires no workflow, so the two are written to agree.
  for (size_t i = 0; i < std::size(kRows); ++i) {
    // The string_view makes this a test of the text and not of the pointer. The third row has an
    // empty date and is skipped, which gives three clients and two conversations.
    if (std::string_view(kRows[i].last_contact).empty()) continue;
    // The conversation is linked by the client's uuid. Appending keeps the clients at their
    // indexes, and out[i] is read before push_back can move the vector's storage; a reference to a
    // client held across the loop would not survive such a move.
    out.push_back(kit::Record(
        "contactlog", "Phone call",
        json::Object{{"what", json::Value("Phone call")},
                     {"client", json::Value(out[i].uuid)},
                     {"when", json::Value(kRows[i].last_contact)}}));
  }
  return out;
}

}  // namespace

// The parameter has no name because the samples use fixed dates; it stays so that the signature
// matches the other builders.
Bundle BuildClients(const BuildTime&) {
  Bundle b;
  b.app.name = "Client Tracker";
  b.app.description =
      "Your clients, what you last talked about, and who has gone quiet. The "
      "last-contact date keeps itself up to date.";
  b.app.icon = "users-blue";
  b.app.display = kit::Display("#3E6DA6");
  b.app.navigation =
      kit::NavViews({"Not heard from", "All clients", "Conversations"});
  // "trackedclient" is also the type the conversation form's "client" field may refer to, and
  // "contactlog" the type the workflows listen for, so a renamed type has to follow there as well.
  b.app.document_types = {{.name = "trackedclient",
                           .label = "Client",
                           .icon = "person",
                           .title_field = "name"},
                          {.name = "contactlog",
                           .label = "Conversation",
                           .icon = "note",
                           .title_field = "what"}};
  b.app.search = {{"trackedclient", {"name", "company", "email", "notes"}},
                  {"contactlog", {"what"}}};
  b.forms = ClientsForms();
  b.views = ClientsViews();
  b.workflows = ClientsWorkflows();
  b.docs = ClientsDocuments();
  return b;
}

}  // namespace orvane::templates
