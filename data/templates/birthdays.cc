// Customers kept for their birthdays, with the week's birthdays and a Monday
// email naming them.
#include "templates/builders.h"
#include "templates/kit.h"

namespace orvane::templates {
namespace {

using design::Field;
using design::View;
using kit::Cond;

// The first view filters on the condition the Monday workflow queries for, "birthday"
// "anniversary" "this_week", so the screen and the email pick customers by one rule; change both
// together. The second has no filter and also searches the notes. BuildBirthdays repeats both
// names in its navigation.
std::vector<View> BirthdaysViews() {
  auto columns = [] {
    return kit::Columns({{"name", "Name"},
                         {"birthday", "Birthday"},
                         {"email", "Email"},
                         {"phone", "Phone"}});
  };
  return {
      View{.name = "Birthdays this week",
           .document_type = "customer",
           .filter = Cond("birthday", "anniversary", "this_week"),
           .columns = columns(),
           .sort = {{"name"}},
           .search_fields = {"name", "email"},
           .display_mode = "table",
           .icon = "calendar"},
      View{.name = "All customers",
           .document_type = "customer",
           .columns = columns(),
           .sort = {{"name"}},
           .search_fields = {"name", "email", "notes"},
           .display_mode = "table",
           .icon = "people"},
  };
}

// The steps build on each other: the query keeps its matches under "birthdays", and the email
// reads query.birthdays.count and query.birthdays.lines, so a new "as" name has to be carried into
// both. The count test keeps a week without birthdays from sending an empty email. In the raw
// string \n stays two characters, which JSON reads as a line break.
std::vector<json::Object> BirthdaysWorkflows() {
  return {kit::Json(R"json({
    "name": "Monday birthday email",
    "scope": "hosted",
    "trigger": {"kind": "scheduled",
                "repeat": {"every": "week", "on": "monday", "at": "08:00", "tz": "America/New_York"}},
    "steps": [
      {"op": "query_documents", "params": {"type": "customer", "as": "birthdays",
        "where": [{"field": "birthday", "op": "anniversary", "value": "this_week"}],
        "sort": [{"field": "birthday"}]}},
      {"op": "send_email", "params": {
        "onlyIf": [{"field": "query.birthdays.count", "op": "gt", "value": 0}],
        "to": "{{owner.email}}",
        "subject": "Birthdays this week",
        "body": "These customers have a birthday this week:\n\n{{query.birthdays.lines.birthday.email.phone}}"}}
    ],
    "prompt": "Every Monday at 8am, email me the customers whose birthday is this week, with their email and phone."
  })json")};
}

std::vector<model::Document> BirthdaysDocuments(const BuildTime& now) {
  // The birthday is a std::string because the first row's is worked out from now at run time. The
  // other members point to literals, which outlive the function.
  struct Row {
    const char* first;
    std::string birthday;
    const char* phone;
  };
  // The first has today's birthday, so the week's list is never empty on
  // the day the app is made.
  const Row rows[] = {
      {"Marisol", kit::SameDayIn(now, 1979), "(312) 555-0148"},
      {"Teodor", "1986-03-20", "(312) 555-0163"},
      {"Ingrid", "1991-11-23", "(312) 555-0187"},
  };
  std::vector<model::Document> out;
  for (const Row& r : rows) {
    const std::string name = std::string(r.first) + " Sample (example)";
    std::string email = r.first;
    for (char& c : email) c = char(std::tolower(static_cast<unsigned char>(c)));
    email += "@example.com";
    // The name goes in twice, as an argument of its own and as the payload field that title_field
    // points to; both read "Marisol Sample (example)" for the first row.
    out.push_back(kit::Record(
        "customer", name,
        json::Object{{"name", json::Value(name)},
                     {"birthday", json::Value(r.birthday)},
                     {"email", json::Value(email)},
                     {"phone", json::Value(r.phone)},
                     {"notes", json::Value("An example. Delete it once your "
                                           "own customers are in.")}}));
  }
  return out;
}

}  // namespace

// The word "customer" ties the parts together: the document type, search, form, views, query and
// sample records use it, and the payload keys of the records match the form's field names. Only
// the sample records depend on now.
Bundle BuildBirthdays(const BuildTime& now) {
  Bundle b;
  b.app.name = "Customer Birthdays";
  b.app.description =
      "Keep your customers' birthdays in one place and get an email every "
      "Monday with the week's birthdays.";
  b.app.icon = "cake-purple";
  b.app.display = kit::Display("#0C7A6B");
  b.app.navigation = kit::NavViews({"Birthdays this week", "All customers"});
  b.app.document_types = {{.name = "customer",
                           .label = "Customer",
                           .icon = "user",
                           .title_field = "name"}};
  b.app.search = {{"customer", {"name", "email", "notes"}}};
  // Only the name is required, so a customer can be saved without a birthday, email or phone.
  b.forms = {design::Form{
      .document_type = "customer",
      .fields = {
          Field{.name = "name",
                .label = "Name",
                .type = "text",
                .required = true},
          Field{.name = "birthday", .label = "Birthday", .type = "date"},
          Field{.name = "email", .label = "Email", .type = "email"},
          Field{.name = "phone", .label = "Phone", .type = "phone"},
          Field{.name = "notes", .label = "Notes", .type = "textarea"},
      }}};
  b.views = BirthdaysViews();
  b.workflows = BirthdaysWorkflows();
  b.docs = BirthdaysDocuments(now);
  return b;
}

}  // namespace orvane::templates
