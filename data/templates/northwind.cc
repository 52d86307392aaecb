// The trading company sample app: a customer book, an order pipeline with the
// line items of every order, and the catalogue behind it (products in
// categories, bought from suppliers), with the sales team that takes the
// orders. 141 linked records whose order dates slide forward by whole weeks.
#include <cmath>
#include <map>

#include "templates/builders.h"
#include "templates/kit.h"
#include "templates/sample_tables.h"

namespace orvane::templates {
namespace {

using design::Column;
using design::Field;
using design::View;
using design::Widget;
using kit::Cond;

// Midnight UTC on the day the newest sample order was placed.
const int64_t kNorthwindAnchor = kit::UtcMidnightMillis(2026, 7, 28);
// Comes to 604,800,000 milliseconds, the same unit as the anchor above and the build time, so
// SlideOrderDate can divide one by the other directly. Whole weeks keep the weekday of every date
// that is moved.
constexpr int64_t kWeekMs = 7LL * 24 * 3600 * 1000;

// Everything here refers to other parts by name: navigation entries to views and the dashboard,
// title and search fields to form fields. A name changed in one place has to be changed in the
// other.
design::Application NorthwindApp() {
  design::Application a;
  a.name = "Northwind Traders";
  a.description =
      "Specialty food importer: a customer book, an order pipeline, and the "
      "catalogue behind it.";
  a.icon = "warehouse-orange";
  a.display = kit::Display("#B4791F");
  // Pushed first so that the dashboard leads the navigation. The name has to equal the one set in
  // NorthwindDashboards; the second argument is the label shown.
  a.navigation.push_back(kit::NavDashboard("Overview", "Overview"));
  // The loop may move out of the elements because the vector is a temporary that belongs to the
  // loop, which keeps it alive until the last pass.
  for (auto& n : kit::NavViews({"Customers", "Customers on a map", "Orders",
                                "Order Pipeline", "Order Calendar",
                                "Line Items", "Products by Category",
                                "Categories", "Suppliers", "Sales Team"})) {
    a.navigation.push_back(std::move(n));
  }
  // The order line is the one type with a kind. In the sample data its records are also made
  // children of their order.
  a.document_types = {
      {.name = "customer",
       .label = "Customer",
       .icon = "building",
       .title_field = "company"},
      {.name = "order",
       .label = "Order",
       .icon = "file",
       .title_field = "number"},
      {.name = "order_line",
       .label = "Line item",
       .icon = "list",
       .title_field = "item",
       .kind = "line_item"},
      {.name = "product",
       .label = "Product",
       .icon = "grid",
       .title_field = "name"},
      {.name = "category",
       .label = "Category",
       .icon = "note",
       .title_field = "name"},
      {.name = "employee",
       .label = "Employee",
       .icon = "person",
       .title_field = "name"},
      {.name = "supplier",
       .label = "Supplier",
       .icon = "building",
       .title_field = "company"},
  };
  a.search = {
      {"customer", {"company", "contact_name", "city", "country", "code"}},
      {"order", {"number"}},
      {"order_line", {"item"}},
      {"product", {"name", "quantity_per_unit"}},
      {"category", {"name", "description"}},
      {"employee", {"name", "job_title", "city"}},
      {"supplier", {"company", "contact_name", "city", "country"}}};
  return a;
}

// The base of the field makers: Typed starts from it and Reference starts from Typed, so a
// property common to all fields of this template can be set here once. The section must be one of
// the names in the form's own section list; it stays empty for forms that have none, such as the
// order line.
Field Text(std::string name, std::string label, int64_t width,
           std::string section = "") {
  return Field{.name = std::move(name),
               .label = std::move(label),
               .type = "text",
               .section = std::move(section),
               .width = width};
}

// Builds a text field and then replaces its type, so the two makers cannot drift apart in how they
// fill the other members.
Field Typed(std::string name, std::string label, std::string type,
            int64_t width, std::string section = "") {
  Field f = Text(std::move(name), std::move(label), width, std::move(section));
  f.type = std::move(type);
  return f;
}

// Takes the field by value and hands it back, so it can be wrapped around any of the makers, and
// around WithHelp, within a form's field list.
Field Required(Field f) {
  f.required = true;
  return f;
}

Field WithHelp(Field f, std::string help) {
  f.help = std::move(help);
  return f;
}

// The type string and the reference settings belong together, and making both here keeps a
// reference field from being declared without its target.
Field Reference(std::string name, std::string label, int64_t width,
                std::string section, design::ReferenceConfig ref) {
  Field f = Typed(std::move(name), std::move(label), "reference", width,
                  std::move(section));
  f.reference = std::move(ref);
  return f;
}

// Forms are built as local variables because some fields need options, defaults or limits that the
// makers take no arguments for; those fields are finished first and then copied into their form.
// Changing such a field after its form has been built would have no effect on the form.
std::vector<design::Form> NorthwindForms() {
  design::Form customer{
      .document_type = "customer",
      .sections = {"Company", "Address", "Contact"},
      .fields = {
          Required(Text("company", "Company Name", 8, "Company")),
          WithHelp(Text("code", "Customer ID", 4, "Company"),
                   "The five-letter code the old system used (ALFKI, ANATR). "
                   "Kept because purchase orders and invoices still quote "
                   "it."),
          Text("city", "City", 6, "Address"),
          Text("country", "Country", 6, "Address"),
          WithHelp(Typed("location", "Location", "address", 12, "Address"),
                   "Used by the map view. City and country are kept "
                   "separately above because the original database has them "
                   "as columns."),
          Text("contact_name", "Contact", 6, "Contact"),
          Text("contact_title", "Contact Title", 6, "Contact"),
          Typed("phone", "Phone", "phone", 6, "Contact"),
      }};
  // The values are what filters, the warehouse workflow and the sample table use; the labels can
  // be changed freely. The colours given here are also the source of the board's colours, since
  // NorthwindViews hands this form to kit::GroupByOptions, so a new status needs its colour in
  // this list and nowhere else.
  Field status = Required(Typed("status", "Status", "select", 4, "Order"));
  status.options = {{"pending", "Pending", "#B4791F"},
                    {"packing", "Packing", "#5A6B7B"},
                    {"shipped", "Shipped", "#3E6DA6"},
                    {"delivered", "Delivered", "#2F6F4F"},
                    {"cancelled", "Cancelled", "#9A968F"}};
  status.default_value = json::Value("pending");
  Field ship_via = Typed("ship_via", "Ship Via", "select", 6, "Shipping");
  // The colour is left empty for carriers, which no view in this template groups or colours by.
  ship_via.options = {{"speedway_express", "Speedway Express", ""},
                      {"harbor_freight", "Harbor Freight", ""},
                      {"crown_parcel", "Crown Parcel", ""}};
  // The status field is copied in here, with its options and default already set. The customer
  // reference has no label for a reverse list while the salesperson one does, so an employee's
  // page gets an "Orders taken" list from it. Sample orders are also stored as children of their
  // customer.
  design::Form order{
      .document_type = "order",
      .sections = {"Order", "Dates", "Shipping"},
      .fields = {
          Required(Text("number", "Order No.", 4, "Order")),
          status,
          WithHelp(Typed("total", "Order Total", "currency", 4, "Order"),
                   "What the line items come to, before freight."),
          Reference("customer", "Customer", 6, "Order", kit::Ref("customer")),
          Reference("employee", "Salesperson", 6, "Order",
                    kit::Ref("employee", "Orders taken")),
          Typed("order_date", "Ordered", "date", 4, "Dates"),
          Typed("required_date", "Required By", "date", 4, "Dates"),
          WithHelp(Typed("shipped_date", "Shipped", "date", 4, "Dates"),
                   "Empty until the order leaves the warehouse."),
          ship_via,
          Typed("freight", "Freight", "currency", 6, "Shipping"),
      }};
  Field quantity = Typed("quantity", "Quantity", "number", 4);
  quantity.default_value = json::Value(1);
  // A percentage from 0 to 25 in steps of 5, stored as a whole number and not as a fraction: 15
  // means fifteen percent. NorthwindDocuments divides it by 100 when it works out a line total, so
  // a change of unit has to be made in both places.
  Field discount = Typed("discount", "Discount (%)", "slider", 4);
  discount.default_value = json::Value(0);
  discount.min = 0;
  discount.max = 25;
  discount.step = 5;
  design::Form line{
      .document_type = "order_line",
      .fields = {
          Required(Text("item", "Item", 8)),
          WithHelp(Typed("line_total", "Line Total", "currency", 4),
                   "Quantity times unit price, less the discount."),
          Reference("order", "Order", 6, "", kit::Ref("order")),
          Reference("product", "Product", 6, "",
                    kit::Ref("product", "Ordered on")),
          quantity,
          Typed("unit_price", "Unit Price", "currency", 4),
          discount,
      }};
  // The explicit false matters to the "Products for sale" figure on the dashboard, which counts
  // records where this field equals false. A new product saved with the default is therefore
  // stored with the value that filter looks for.
  Field discontinued =
      Typed("discontinued", "Discontinued", "checkbox", 6, "Stock");
  discontinued.default_value = json::Value(false);
  design::Form product{
      .document_type = "product",
      .sections = {"Product", "Supply", "Stock"},
      .fields = {
          Required(Text("name", "Product Name", 8, "Product")),
          Reference("category", "Category", 4, "Product", kit::Ref("category")),
          WithHelp(Text("quantity_per_unit", "Quantity Per Unit", 6, "Product"),
                   "How it ships: \"24 - 12 oz bottles\", \"10 boxes x 20 "
                   "bags\"."),
          Typed("unit_price", "Unit Price", "currency", 6, "Product"),
          Reference("supplier", "Supplier", 0, "Supply",
                    kit::Ref("supplier", "Products supplied")),
          Typed("units_in_stock", "Units In Stock", "number", 6, "Stock"),
          discontinued,
      }};
  design::Form category{
      .document_type = "category",
      .fields = {Required(Text("name", "Category", 0)),
                 Typed("description", "Description", "textarea", 0)}};
  design::Form supplier{
      .document_type = "supplier",
      .sections = {"Company", "Contact"},
      .fields = {
          Required(Text("company", "Company Name", 0, "Company")),
          Text("city", "City", 6, "Company"),
          Text("country", "Country", 6, "Company"),
          Text("contact_name", "Contact", 6, "Contact"),
          Text("contact_title", "Contact Title", 6, "Contact"),
          Typed("phone", "Phone", "phone", 6, "Contact"),
      }};
  // The manager reference points back at the same type, so the sales team forms a tree, and a
  // manager's page can list the people below through the "Direct reports" label.
  design::Form employee{.document_type = "employee",
                        .sections = {"Employee", "Contact"},
                        .fields = {
                            Required(Text("name", "Name", 8, "Employee")),
                            Text("job_title", "Job Title", 4, "Employee"),
                            Reference("reports_to", "Reports To", 6, "Employee",
                                      kit::Ref("employee", "Direct reports")),
                            Typed("hire_date", "Hired", "date", 6, "Employee"),
                            Text("city", "City", 4, "Contact"),
                            Text("country", "Country", 4, "Contact"),
                            Typed("phone", "Phone", "phone", 4, "Contact"),
                        }};
  // The order of this list is relied on: NorthwindViews takes the order form from index 1. A form
  // inserted before it, or a sorted list, would hand the wrong form to the board's grouping.
  return {customer, order, line, product, category, supplier, employee};
}

// Columns of (field, label) with the one named `wide` marked so.
std::vector<Column> ColumnsWide(
    std::string_view wide,
    std::initializer_list<std::pair<std::string_view, std::string_view>> cols) {
  // kit::Columns widens whichever column comes first; this variant is for a table where another
  // one needs the room, such as "Orders", which starts with the short order number and gives the
  // width to the customer. The comparison is by text, so a name that matches no column leaves them
  // all at normal width.
  std::vector<Column> out;
  for (const auto& [field, label] : cols) {
    out.push_back(Column{.field = std::string(field),
                         .label = std::string(label),
                         .width = field == wide ? "wide" : ""});
  }
  return out;
}

// Needs the list exactly as NorthwindForms returns it, with at least two entries and the order
// form second; the index is not checked. The forms are read during the call to find the status
// colours.
std::vector<View> NorthwindViews(const std::vector<design::Form>& forms) {
  const design::Form& order = forms[1];
  auto order_group = kit::GroupByOptions(order, "status");
  // The pipeline board shows orders of every status, cancelled ones included, while the calendar
  // filters those out. The product view groups by a reference and not by a choice field, so it
  // sets a plain GroupBy without a colour map instead of calling kit::GroupByOptions. Besides the
  // navigation, the dashboard's "Latest orders" table also refers to a view here by name,
  // "Orders".
  return {
      View{.name = "Customers",
           .document_type = "customer",
           .columns = kit::Columns({{"company", "Company"},
                                    {"contact_name", "Contact"},
                                    {"city", "City"},
                                    {"country", "Country"},
                                    {"phone", "Phone"}}),
           .sort = {{"company"}},
           .search_fields = {"company", "contact_name", "city", "country",
                             "code"},
           .display_mode = "table",
           .icon = "people"},
      View{.name = "Customers on a map",
           .document_type = "customer",
           .sort = {{"company"}},
           .search_fields = {"company", "city", "country"},
           .display_mode = "map",
           .icon = "pin"},
      View{.name = "Orders",
           .document_type = "order",
           .columns = ColumnsWide("customer", {{"number", "Order"},
                                               {"customer", "Customer"},
                                               {"status", "Status"},
                                               {"order_date", "Ordered"},
                                               {"total", "Total"}}),
           .sort = {{"order_date", true}},
           .search_fields = {"number"},
           .display_mode = "table",
           .icon = "table"},
      View{.name = "Order Pipeline",
           .document_type = "order",
           .columns = kit::Columns({{"number", "Order"},
                                    {"customer", "Customer"},
                                    {"total", "Total"},
                                    {"order_date", "Ordered"}}),
           .sort = {{"order_date", true}},
           .group_by = order_group,
           .search_fields = {"number"},
           .display_mode = "board",
           .card_layout = design::CardLayout{.title = "number",
                                             .subtitle = "customer",
                                             .highlight = "total",
                                             .date = "order_date"},
           .icon = "board"},
      View{.name = "Order Calendar",
           .document_type = "order",
           .filter = Cond("status", "neq", "cancelled"),
           .columns = kit::Columns({{"number", "Order"},
                                    {"customer", "Customer"},
                                    {"order_date", "Ordered"},
                                    {"total", "Total"}}),
           .sort = {{"order_date"}},
           .search_fields = {"number"},
           .display_mode = "calendar",
           .calendar_layout =
               design::CalendarLayout{.start = "order_date", .color = "status"},
           .icon = "calendar"},
      View{.name = "Line Items",
           .document_type = "order_line",
           .columns = kit::Columns({{"item", "Item"},
                                    {"order", "Order"},
                                    {"product", "Product"},
                                    {"quantity", "Qty"},
                                    {"unit_price", "Unit Price"},
                                    {"line_total", "Total"}}),
           .sort = {{"item"}},
           .search_fields = {"item"},
           .display_mode = "table",
           .icon = "list"},
      View{.name = "Products by Category",
           .document_type = "product",
           .columns = kit::Columns({{"name", "Product"},
                                    {"supplier", "Supplier"},
                                    {"quantity_per_unit", "Quantity Per Unit"},
                                    {"unit_price", "Unit Price"},
                                    {"units_in_stock", "In Stock"}}),
           .sort = {{"name"}},
           .group_by = design::GroupBy{.field = "category"},
           .search_fields = {"name", "quantity_per_unit"},
           .display_mode = "table",
           .icon = "grid"},
      View{.name = "Categories",
           .document_type = "category",
           .columns = kit::Columns(
               {{"name", "Category"}, {"description", "Description"}}),
           .sort = {{"name"}},
           .search_fields = {"name", "description"},
           .display_mode = "cards",
           .icon = "note"},
      View{.name = "Suppliers",
           .document_type = "supplier",
           .columns = kit::Columns({{"company", "Supplier"},
                                    {"contact_name", "Contact"},
                                    {"city", "City"},
                                    {"country", "Country"},
                                    {"phone", "Phone"}}),
           .sort = {{"company"}},
           .search_fields = {"company", "city", "country"},
           .display_mode = "table",
           .icon = "table"},
      View{.name = "Sales Team",
           .document_type = "employee",
           .columns = kit::Columns({{"name", "Name"},
                                    {"job_title", "Job Title"},
                                    {"city", "City"},
                                    {"hire_date", "Hired"}}),
           .sort = {{"name"}},
           .search_fields = {"name", "job_title", "city"},
           .display_mode = "cards",
           .icon = "person"},
  };
}

// Returns a single dashboard, reached from the navigation through its name.
std::vector<design::Dashboard> NorthwindDashboards() {
  design::Dashboard d;
  d.name = "Overview";
  d.icon = "dashboard";
  // The value and average figures share one filter, so they cover the same orders, while the plain
  // count has none. With ten orders of which one is cancelled, the count says 10 but the average
  // divides by 9, so value divided by count does not give the average shown; the titles say which
  // figures leave cancelled orders out. A figure added beside them should state the same.
  d.widgets = {
      Widget{.id = "order-count",
             .type = "stat",
             .title = "Orders",
             .document_type = "order",
             .agg = "count",
             .size = "small"},
      Widget{.id = "order-value",
             .type = "stat",
             .title = "Order value (excl. cancelled)",
             .document_type = "order",
             .field = "total",
             .agg = "sum",
             .filter = Cond("status", "neq", "cancelled"),
             .size = "small"},
      Widget{.id = "average-order",
             .type = "stat",
             .title = "Average order (excl. cancelled)",
             .document_type = "order",
             .field = "total",
             .agg = "avg",
             .filter = Cond("status", "neq", "cancelled"),
             .size = "medium"},
      Widget{.id = "products-for-sale",
             .type = "stat",
             .title = "Products for sale",
             .document_type = "product",
             .agg = "count",
             .filter = Cond("discontinued", "eq", false),
             .size = "medium"},
      Widget{.id = "customer-count",
             .type = "stat",
             .title = "Customers",
             .document_type = "customer",
             .agg = "count",
             .size = "medium"},
      Widget{.id = "orders-by-status",
             .type = "bar",
             .title = "Orders by status",
             .document_type = "order",
             .field = "status",
             .size = "medium"},
      Widget{.id = "customers-by-country",
             .type = "pie",
             .title = "Customers by country",
             .document_type = "customer",
             .field = "country",
             .size = "medium"},
      Widget{.id = "orders-by-month",
             .type = "line",
             .title = "Orders by month",
             .document_type = "order",
             .field = "order_date",
             .agg = "count",
             .bucket = "month",
             .size = "large"},
      Widget{.id = "latest-orders",
             .type = "table",
             .title = "Latest orders",
             .view = "Orders",
             .size = "large"},
  };
  return {d};
}

// Runs when the user starts it and works in three steps: two queries, each kept under the name
// after "as", and then a message that reads both counts. The queries have to come before the
// message. The status words must equal the option values of the order form, not their labels. Both
// counts go into one message, which is shown even when they are zero.
std::vector<json::Object> NorthwindWorkflows() {
  return {kit::Json(R"json({
    "name": "Warehouse summary",
    "scope": "local",
    "trigger": {"kind": "manual"},
    "steps": [
      {"op": "query_documents", "params": {"type": "order",
        "filter": {"status": "pending"}, "as": "pending"}},
      {"op": "query_documents", "params": {"type": "order",
        "filter": {"status": "packing"}, "as": "packing"}},
      {"op": "notify_user", "params": {"message":
        "{{query.pending.count}} order(s) waiting to be picked, {{query.packing.count}} in packing."}}
    ],
    "prompt": "When I press the button, tell me how many orders are waiting to be picked and how many are in packing."
  })json")};
}

using Ids = std::map<std::string, std::string, std::less<>>;

// Turns the name or code by which a table row points at another row into the identifier that
// record was given. A key that matches nothing yields an empty string instead of stopping the
// build, so a misspelt name in the table shows up as an empty reference. The map is const here,
// which rules out operator[] and its habit of adding missing keys.
std::string IdOf(const Ids& ids, const std::string& key) {
  auto it = ids.find(key);
  return it == ids.end() ? std::string() : it->second;
}

// A number of a table row as a double; zero when missing.
double Amount(const json::Value& row, std::string_view key) {
  // Two things can be absent: the key, which gives a null pointer, and a numeric value under it,
  // which gives an empty optional. Both count as zero, so a line without a discount is charged in
  // full.
  const json::Value* v = row.Find(key);
  return v != nullptr ? v->GetDouble().value_or(0) : 0;
}

// Halves away from zero, to the cent.
double Cents(double amount) { return std::round(amount * 100) / 100; }

// Catalogue first (categories, suppliers, the sales team, products), then the
// customers, then each order directly followed by its line items.
std::vector<model::Document> NorthwindDocuments(int64_t now_ms) {
  // The groups must be built in this sequence, because each stores identifiers that exist once the
  // earlier groups have been made. Identifiers are fresh for every build, which is why the table
  // links its rows by name or code and the maps below translate.
  const json::Value& table = SampleTable("northwind");
  std::vector<model::Document> out;
  // One map for each kind of record that others point at, filled as the records are made. Keys
  // must be unique within a kind: a second row with the same key would take over the entry, and
  // later references would all go to it.
  Ids categories, suppliers, employees, products, customers;
  std::map<std::string, double, std::less<>> prices;

  for (const json::Value& c : kit::Rows(table, "categories")) {
    const std::string name = kit::Str(c, "name");
    out.push_back(
        kit::Record("category", name,
                    json::Object{{"name", json::Value(name)},
                                 {"description", kit::Val(c, "description")}}));
    // Read from the record just pushed, since kit::Record is what gives it its identifier. It has
    // to happen before the next push_back changes what back() means.
    categories[name] = out.back().uuid;
  }
  for (const json::Value& s : kit::Rows(table, "suppliers")) {
    const std::string company = kit::Str(s, "company");
    json::Object p;
    // The table uses the same key names as the supplier form, so the values can be copied across
    // in a loop. A key missing from the row is stored as null. A field added to the form needs an
    // entry in this list to appear in the samples.
    for (const char* key : {"company", "contact_name", "contact_title", "city",
                            "country", "phone"}) {
      p.Set(key, kit::Val(s, key));
    }
    out.push_back(kit::Record("supplier", company, std::move(p)));
    suppliers[company] = out.back().uuid;
  }
  // Two passes, so that an employee may name a manager listed after them.
  std::vector<std::pair<size_t, std::string>> managers;
  for (const json::Value& e : kit::Rows(table, "employees")) {
    const std::string name = kit::Str(e, "name");
    json::Object p;
    for (const char* key :
         {"name", "job_title", "hire_date", "city", "country", "phone"}) {
      p.Set(key, kit::Val(e, key));
    }
    out.push_back(kit::Record("employee", name, std::move(p)));
    employees[name] = out.back().uuid;
    // Somebody at the top has no manager in the table; they are skipped here and their record gets
    // no reports_to key at all.
    if (std::string boss = kit::Str(e, "reports_to"); !boss.empty()) {
      // Remembers a position and not a pointer, because the vector keeps growing and may move its
      // elements. The record was pushed just above, so it sits at size minus one.
      managers.emplace_back(out.size() - 1, boss);
    }
  }
  // By now every employee is in the map, whatever order the table lists them in. The positions are
  // still valid because records have only been added at the end.
  for (const auto& [index, boss] : managers) {
    out[index].payload->Set("reports_to", json::Value(IdOf(employees, boss)));
  }
  for (const json::Value& r : kit::Rows(table, "products")) {
    const std::string name = kit::Str(r, "name");
    // Read once as a number for two uses: the product's own price and the price list from which
    // the order lines are calculated further down. Lines therefore agree with the catalogue by
    // construction.
    const double unit_price = Amount(r, "unit_price");
    out.push_back(kit::Record(
        "product", name,
        json::Object{
            {"name", json::Value(name)},
            {"category",
             json::Value(IdOf(categories, kit::Str(r, "category")))},
            {"supplier", json::Value(IdOf(suppliers, kit::Str(r, "supplier")))},
            {"quantity_per_unit", kit::Val(r, "quantity_per_unit")},
            {"unit_price", kit::Number(unit_price)},
            {"units_in_stock", kit::Val(r, "units_in_stock")},
            {"discontinued", kit::Val(r, "discontinued")}}));
    products[name] = out.back().uuid;
    prices[name] = unit_price;
  }
  // The location is put together as "city, country" for the map view, while the two parts are also
  // stored separately, as the form has them.
  for (const json::Value& c : kit::Rows(table, "customers")) {
    const std::string company = kit::Str(c, "company");
    out.push_back(kit::Record(
        "customer", company,
        json::Object{{"company", json::Value(company)},
                     {"code", kit::Val(c, "code")},
                     {"city", kit::Val(c, "city")},
                     {"country", kit::Val(c, "country")},
                     {"location", json::Value(kit::Str(c, "city") + ", " +
                                              kit::Str(c, "country"))},
                     {"contact_name", kit::Val(c, "contact_name")},
                     {"contact_title", kit::Val(c, "contact_title")},
                     {"phone", kit::Val(c, "phone")}}));
    // Keyed by code and not by company name, unlike the suppliers, because the order rows name
    // their customer by that code.
    customers[kit::Str(c, "code")] = out.back().uuid;
  }
  // Every date of an order goes through SlideOrderDate with the same build time and so moves by
  // the same number of weeks. The gaps between ordered, required and shipped stay as the table has
  // them: an order shipped three days after it was placed still is after sliding.
  for (const json::Value& o : kit::Rows(table, "orders")) {
    const std::string number = kit::Str(o, "number");
    // Used twice: as the customer reference in the payload and as the parent of the order record.
    const std::string customer = IdOf(customers, kit::Str(o, "customer"));
    json::Object p{
        {"number", json::Value(number)},
        {"status", kit::Val(o, "status")},
        {"customer", json::Value(customer)},
        {"employee", json::Value(IdOf(employees, kit::Str(o, "employee")))},
        {"order_date",
         json::Value(SlideOrderDate(kit::Str(o, "order_date"), now_ms))},
        {"required_date",
         json::Value(SlideOrderDate(kit::Str(o, "required_date"), now_ms))}};
    // An order that has not left the warehouse gets no shipped_date key, not an empty text, in
    // keeping with the form's help.
    if (std::string shipped = kit::Str(o, "shipped_date"); !shipped.empty()) {
      p.Set("shipped_date", json::Value(SlideOrderDate(shipped, now_ms)));
    }
    p.Set("ship_via", kit::Val(o, "ship_via"));
    p.Set("freight", kit::Val(o, "freight"));
    // Taken before the push, so it is the position the order is about to occupy. The order needs
    // its total after its lines have been added behind it, and by then back() is a line and a
    // reference to the order may no longer be valid.
    const size_t order_index = out.size();
    out.push_back(kit::Record("order", number, std::move(p), customer));
    // A copy, for the same reason: the lines pushed in the loop below may move the order record in
    // memory while its identifier is still needed.
    const std::string order_id = out.back().uuid;
    double sum = 0;
    for (const json::Value& l : kit::Rows(o, "lines")) {
      const std::string item = kit::Str(l, "product");
      const double quantity = Amount(l, "quantity");
      const double discount = Amount(l, "discount");
      // A product name that is not in the catalogue gets a price of zero, and with it a line total
      // of zero, where at() alone would throw. The price is the catalogue's; the order rows are
      // not asked for one.
      const double unit_price = prices.contains(item) ? prices.at(item) : 0;
      // In this order, so the cents come out as a hand calculation gives
      // them (35 at 62.5 less 15 % is 1859.375, stored as 1859.38).
      const double line_total =
          Cents(quantity * unit_price * (1 - discount / 100));
      // Adds up the rounded amounts, so the order total equals the sum of the lines as they are
      // shown. Two lines of 1859.375 are stored as 1859.38 each and give 3718.76; adding the
      // unrounded values would give 3718.75.
      sum += line_total;
      out.push_back(kit::Record(
          "order_line", item,
          json::Object{{"item", json::Value(item)},
                       {"quantity", kit::Number(quantity)},
                       {"order", json::Value(order_id)},
                       {"product", json::Value(IdOf(products, item))},
                       {"unit_price", kit::Number(unit_price)},
                       {"discount", kit::Number(discount)},
                       {"line_total", kit::Number(line_total)}},
          order_id));
    }
    // Rounded once more because adding cents in binary leaves a residue: 0.1 plus 0.2 gives
    // 0.30000000000000004, which the shortest-form writer would print in full. An order without
    // lines gets a total of 0. Freight is kept in its own field and is not part of this sum.
    out[order_index].payload->Set("total", kit::Number(Cents(sum)));
  }
  return out;
}

}  // namespace

// Moves a sample date forward so that the newest order stays less than a week old from the anchor
// day on. At noon UTC on 2026-08-12, fifteen days after the anchor, two whole weeks have passed
// and 2026-07-28 becomes 2026-08-11. Every date gets the same shift for a given build time,
// whatever the date itself is.
std::string SlideOrderDate(std::string_view text, int64_t now_ms) {
  auto day = kit::ParseDay(text);
  // Text that is not a real day in the exact form, an empty string included, comes back unchanged,
  // so a caller needs no check of its own.
  if (!day) return std::string(text);
  const int64_t weeks = kit::WholePeriods(now_ms, kNorthwindAnchor, kWeekMs);
  // Covers both the first six days after the anchor, when no whole week has passed, and a clock
  // set before it, where the count is zero or negative. Sample dates are thus never moved back.
  if (weeks <= 0) return std::string(text);
  return kit::DayText(*day + date::days(7 * weeks));
}

// The views are built from the forms, so b.forms has to be filled before NorthwindViews is called.
// Only the instant in milliseconds is passed on to the records: the slide counts whole weeks from
// midnight UTC and does not depend on the user's local day, unlike the day offsets in the loans
// and members samples.
Bundle BuildNorthwind(const BuildTime& now) {
  Bundle b;
  b.app = NorthwindApp();
  b.forms = NorthwindForms();
  b.views = NorthwindViews(b.forms);
  b.dashboards = NorthwindDashboards();
  b.workflows = NorthwindWorkflows();
  b.docs = NorthwindDocuments(now.unix_ms);
  return b;
}

}  // namespace orvane::templates
