// A small shop's stock: products whose shelf count the workflows keep as
// sales and received deliveries are logged, corrected and deleted, with a
// running-low mark and an email when a count reaches its level.
#include "templates/builders.h"
#include "templates/kit.h"

namespace orvane::templates {
namespace {

using design::Field;
using design::View;
using kit::Cond;

// Declares the three record types and how they are reached. Product holds the running count, while
// delivery and sale are the entries that move it. The type names are repeated as plain strings in
// the forms, views, triggers and sample records, so they have to change together.
design::Application StockApp() {
  design::Application a;
  a.name = "Shelf Stock";
  a.description =
      "Stock for a small shop. Every sale takes the quantity off the shelf "
      "and every delivery received puts it back, so the number on the product "
      "is the number in the shop rather than the number somebody last "
      "retyped.";
  a.icon = "package";
  a.display = kit::Display("#2F6F4F");
  // The order differs from nothing in StockViews but the text must match too: each entry is the
  // name of a View defined there.
  a.navigation =
      kit::NavViews({"On the shelf", "Running low", "Deliveries", "Sales"});
  // Each title field is required on its form, so a record saved through the form has something to
  // be called by.
  a.document_types = {
      {.name = "product",
       .label = "Product",
       .icon = "package",
       .title_field = "name"},
      {.name = "delivery",
       .label = "Delivery",
       .icon = "truck",
       .title_field = "supplier"},
      {.name = "sale",
       .label = "Sale",
       .icon = "receipt",
       .title_field = "reference"},
  };
  // Deliveries and sales are searched by their own text only. Their product field refers to a
  // product record and holds no product name, so it is not listed.
  a.search = {{"product", {"name", "sku", "notes"}},
              {"delivery", {"supplier", "notes"}},
              {"sale", {"reference", "notes"}}};
  return a;
}

// The forms set the field names that ShelfStep builds its paths from: product and quantity on both
// delivery and sale, and quantity_on_hand on product. The first two are required because a shelf
// change needs to know which product to alter and by how much.
std::vector<design::Form> StockForms() {
  // The select stores the lower-case value, "received", and shows the label, so the workflows
  // compare with the value. The sale date defaults to the token "@today" and not to a date worked
  // out here, since this function is given no build time.
  return {
      design::Form{
          .document_type = "product",
          .fields =
              {
                  Field{.name = "name",
                        .label = "What it is",
                        .type = "text",
                        .required = true},
                  Field{.name = "sku",
                        .label = "Code",
                        .help = "Your own code or a barcode. Leave it blank if "
                                "you do not use one.",
                        .type = "text",
                        .width = 6},
                  Field{.name = "quantity_on_hand",
                        .label = "On the shelf",
                        .help = "Kept up to date by your sales and deliveries. "
                                "Type over it after a stock count.",
                        .type = "number",
                        .width = 6},
                  Field{.name = "reorder_level",
                        .label = "Tell me when it drops to",
                        .help = "You get an email the moment the shelf count "
                                "reaches this.",
                        .type = "number",
                        .width = 6},
                  Field{.name = "low_stock",
                        .label = "Running low",
                        .help = "Ticked for you when the shelf count reaches "
                                "the level above.",
                        .type = "checkbox",
                        .width = 6},
                  Field{.name = "notes", .label = "Notes", .type = "textarea"},
              }},
      design::Form{
          .document_type = "delivery",
          .fields =
              {
                  Field{.name = "supplier",
                        .label = "Who from",
                        .type = "text",
                        .required = true},
                  Field{.name = "product",
                        .label = "What",
                        .type = "reference",
                        .required = true,
                        .reference = kit::RefTypes({"product"})},
                  Field{.name = "quantity",
                        .label = "How many",
                        .type = "number",
                        .required = true,
                        .width = 6},
                  Field{.name = "expected_on",
                        .label = "Expected",
                        .type = "date",
                        .width = 6},
                  Field{.name = "status",
                        .label = "Status",
                        .help = "Nothing is added to the shelf until this "
                                "says Received.",
                        .type = "select",
                        .options = {{"expected", "Expected", "#B4791F"},
                                    {"received", "Received", "#2F6F4F"}},
                        .width = 6},
                  Field{.name = "notes", .label = "Notes", .type = "textarea"},
              }},
      design::Form{
          .document_type = "sale",
          .fields =
              {
                  Field{.name = "reference",
                        .label = "What to call it",
                        .help = "Starts as Counter sale. Type over it with who "
                                "bought it, or a receipt number, if you want "
                                "to find it later.",
                        .type = "text",
                        .required = true,
                        .default_value = json::Value("Counter sale")},
                  Field{.name = "product",
                        .label = "What sold",
                        .type = "reference",
                        .required = true,
                        .reference = kit::RefTypes({"product"})},
                  Field{.name = "quantity",
                        .label = "How many",
                        .type = "number",
                        .required = true,
                        .width = 6},
                  Field{.name = "sold_on",
                        .label = "When",
                        .type = "date",
                        .default_value = json::Value("@today"),
                        .width = 6},
                  Field{.name = "notes", .label = "Notes", .type = "textarea"},
              }},
  };
}

// "Running low" filters on the stored low_stock mark and does not compare the count with the level
// itself. It therefore follows whatever last set that mark: the two product workflows, a tick on
// the form, or the sample data.
std::vector<View> StockViews() {
  // A lambda because two views need this list. The sales columns are used once, so they are a
  // plain vector that is moved into its view.
  auto products = [] {
    return kit::Columns({{"name", "What it is"},
                         {"sku", "Code"},
                         {"quantity_on_hand", "On the shelf"},
                         {"reorder_level", "Tell me at"},
                         {"low_stock", "Running low"}});
  };
  // The product sold is the wide column, not the date that leads.
  std::vector<design::Column> sales = {
      {.field = "sold_on", .label = "When"},
      {.field = "product", .label = "What sold", .width = "wide"},
      {.field = "quantity", .label = "How many"},
      {.field = "reference", .label = "Reference"},
  };
  return {
      View{.name = "On the shelf",
           .document_type = "product",
           .columns = products(),
           .sort = {{"name"}},
           .display_mode = "table"},
      View{.name = "Running low",
           .document_type = "product",
           .filter = Cond("low_stock", "eq", true),
           .columns = products(),
           .sort = {{"quantity_on_hand"}},
           .display_mode = "table"},
      View{.name = "Deliveries",
           .document_type = "delivery",
           .columns = kit::Columns({{"supplier", "Who from"},
                                    {"product", "What"},
                                    {"quantity", "How many"},
                                    {"expected_on", "Expected"},
                                    {"status", "Status"}}),
           .sort = {{"expected_on"}},
           .display_mode = "table"},
      View{.name = "Sales",
           .document_type = "sale",
           .columns = std::move(sales),
           .sort = {{"sold_on", true}},
           .display_mode = "table"},
  };
}

// One change of a product's shelf count by a record's quantity: `source`
// "doc" acts on the product the record names now with its quantity now,
// "prev" on the product and quantity of its previous version.
json::Value ShelfStep(std::string_view source, std::string_view op,
                      bool only_if_was_received = false) {
  // A real string is needed because the pieces below are joined with +, which does not accept a
  // string_view beside a string literal.
  const std::string s(source);
  // Nothing is calculated here: the step carries placeholders that are filled in when the workflow
  // runs. For "doc" and "subtract" it targets the product the sale names and sets its count to
  // calc(count, quantity), so a count of 34 and a sale of 6 give 28. The count must stay the first
  // operand, since subtraction the other way round would give -28. The path
  // payload.product.quantity_on_hand goes through the reference to read a field of the product
  // itself.
  json::Object params{
      {"doc", json::Value("{{" + s + ".payload.product}}")},
      {"set",
       json::Value(json::Object{
           {"quantity_on_hand",
            json::Value(json::Object{
                {"calc",
                 json::Value(json::Object{
                     {"op", json::Value(op)},
                     {"of",
                      json::Value(json::Array{
                          json::Value("{{" + s +
                                      ".payload.product.quantity_on_hand}}"),
                          json::Value("{{" + s +
                                      ".payload.quantity}}")})}})}})}})}};
  // The test looks at the previous status whichever source was asked for, so a prev and doc pair
  // is run or skipped together. It covers an edit that marks a delivery received and changes its
  // quantity at once. That delivery was not on the shelf before, and the workflow for newly
  // received ones adds it, so running the correction too would count it again.
  if (only_if_was_received) {
    params.Set("onlyIf", json::Value(json::Array{json::Value(json::Object{
                             {"field", json::Value("prev.payload.status")},
                             {"op", json::Value("eq")},
                             {"value", json::Value("received")}})}));
  }
  // Params is moved only now, after the optional onlyIf has been added to it.
  return json::Value(json::Object{{"op", json::Value("update_document")},
                                  {"params", json::Value(std::move(params))}});
}

// A trigger whose rows are (field, op, value) or, without a value, "changed".
json::Object When(std::string_view kind, std::string_view type,
                  bool only_on_enter, json::Array where) {
  json::Object t{{"kind", json::Value(kind)},
                 {"documentType", json::Value(type)}};
  // Both optional keys are left out altogether when they do not apply, so a trigger without them
  // has just its kind and type.
  if (only_on_enter) t.Set("onlyOnEnter", json::Value(true));
  if (!where.empty()) t.Set("where", json::Value(std::move(where)));
  return t;
}

json::Value Row(std::string_view field, std::string_view op,
                std::optional<json::Value> value = std::nullopt) {
  // Row("quantity", "changed") gives an object with only field and op, while Row("status", "eq",
  // received) also carries a value.
  json::Object r{{"field", json::Value(field)}, {"op", json::Value(op)}};
  // The move empties only this function's own copy, as value is taken by value. That lets
  // StockWorkflows pass the same constant to several rows.
  if (value) r.Set("value", std::move(*value));
  return json::Value(std::move(r));
}

// Keeps quantity_on_hand in step by pairing each way a record can change with the opposite shelf
// change. A sale subtracts when created, adds back when deleted, and when corrected undoes the
// previous version before applying the new one. Deliveries do the reverse, but only while their
// status is received, which is why they need more cases: arriving, being logged as arrived, being
// corrected, being set back and being deleted. The last two workflows react to the product updates
// these steps cause.
std::vector<json::Object> StockWorkflows() {
  // Has to equal the option value in the delivery form and the literal in ShelfStep's onlyIf, or
  // received deliveries would stop matching.
  const json::Value received("received");
  // In a correction the prev step comes first, and the doc step must start from the count it
  // leaves. With 20 on the shelf and a sale corrected from 3 to 5, 20 + 3 is 23 and 23 - 5 is 18.
  // If the product was changed instead, the two steps touch different products. A delivery set
  // back uses prev, because the amount to remove is the one that was counted, even if the same
  // edit altered it. The low and back-in-stock tests, lte and gt, do not overlap: a count equal to
  // its level is low.
  return {
      kit::HostedWorkflow(
          "A sale comes off the shelf",
          kit::Trigger("document_created", "sale"),
          {ShelfStep("doc", "subtract")},
          "When I log a sale, take the quantity off what is on the shelf for "
          "that product."),
      kit::HostedWorkflow(
          "A corrected sale fixes the shelf",
          kit::Trigger("document_updated", "sale", {"quantity", "product"}),
          {ShelfStep("prev", "add"), ShelfStep("doc", "subtract")},
          "When I correct a sale, put the old amount back on the shelf and "
          "take the corrected amount off."),
      kit::HostedWorkflow(
          "A deleted sale goes back on the shelf",
          kit::Trigger("document_deleted", "sale"), {ShelfStep("doc", "add")},
          "When I delete a sale, put its quantity back on the shelf."),
      kit::HostedWorkflow(
          "A delivery goes onto the shelf",
          When("document_updated", "delivery", true,
               {Row("status", "eq", received)}),
          {ShelfStep("doc", "add")},
          "When a delivery is marked received, add its quantity back onto the "
          "shelf for that product."),
      kit::HostedWorkflow(
          "A delivery logged on arrival goes onto the shelf",
          When("document_created", "delivery", false,
               {Row("status", "eq", received)}),
          {ShelfStep("doc", "add")},
          "When a delivery is logged as already received, add its quantity "
          "onto the shelf for that product."),
      kit::HostedWorkflow(
          "A corrected delivery fixes the shelf",
          When("document_updated", "delivery", false,
               {Row("status", "eq", received), Row("quantity", "changed"),
                Row("product", "changed")}),
          {ShelfStep("prev", "subtract", true), ShelfStep("doc", "add", true)},
          "When I correct a delivery that was already received, take the old "
          "amount off the shelf and put the corrected amount on."),
      kit::HostedWorkflow(
          "A delivery taken back off the shelf",
          When("document_updated", "delivery", true,
               {Row("status", "neq", received)}),
          {ShelfStep("prev", "subtract")},
          "When a received delivery is set back to not received, take its "
          "quantity off the shelf."),
      kit::HostedWorkflow(
          "A deleted delivery comes off the shelf",
          When("document_deleted", "delivery", false,
               {Row("status", "eq", received)}),
          {ShelfStep("doc", "subtract")},
          "When I delete a delivery that was received, take its quantity off "
          "the shelf."),
      kit::Json(R"json({
        "name": "Something is running low",
        "scope": "hosted",
        "trigger": {"kind": "document_updated", "documentType": "product", "onlyOnEnter": true,
                    "where": [{"field": "quantity_on_hand", "op": "lte", "value": "{{doc.payload.reorder_level}}"}]},
        "steps": [
          {"op": "update_document", "params": {"set": {"low_stock": true}}},
          {"op": "send_email", "params": {
            "to": "{{owner.email}}",
            "subject": "Running low: {{doc.payload.name}}",
            "body": "{{doc.payload.name}} is down to {{doc.payload.quantity_on_hand}} on the shelf, at or below the {{doc.payload.reorder_level}} you asked to be told at.\n\n{{doc.link}}"}}
        ],
        "prompt": "When something on the shelf drops to the level I set, mark it as running low and email me."
      })json"),
      kit::Json(R"json({
        "name": "Back in stock",
        "scope": "hosted",
        "trigger": {"kind": "document_updated", "documentType": "product", "onlyOnEnter": true,
                    "where": [{"field": "quantity_on_hand", "op": "gt", "value": "{{doc.payload.reorder_level}}"}]},
        "steps": [
          {"op": "update_document", "params": {"set": {"low_stock": false}}}
        ],
        "prompt": "When something goes back above the level I set, take it off the running low list."
      })json"),
  };
}

// Products are created first because deliveries and sales refer to them by uuid, which is read
// from the finished records. The product counts are written directly as starting figures and are
// not worked out from the sample sales below.
std::vector<model::Document> StockDocuments(const BuildTime& now) {
  struct Product {
    const char* name;
    const char* sku;
    double on_hand;
    double reorder_at;
  };
  // The order matters: the uuids are picked out below by position, so a product inserted or moved
  // here would redirect the sample deliveries and sales.
  static constexpr Product kProducts[] = {
      {"Galvanised nails 50mm (example)", "NAIL-50", 34, 10},
      {"Copper pipe 15mm (example)", "PIPE-15", 12, 6},
      {"Masking tape 25mm (example)", "TAPE-25", 8, 12},
      {"Sandpaper pack (example)", "SAND-P", 40, 15},
  };
  std::vector<model::Document> out;
  for (const Product& p : kProducts) {
    // The mark is computed with the same at-or-below rule as the low stock workflow, so the sample
    // data agrees with it from the start. Tape has 8 against a level of 12 and is marked low; pipe
    // has 12 against 6 and is not.
    out.push_back(kit::Record(
        "product", p.name,
        json::Object{{"name", json::Value(p.name)},
                     {"sku", json::Value(p.sku)},
                     {"quantity_on_hand", kit::Number(p.on_hand)},
                     {"reorder_level", kit::Number(p.reorder_at)},
                     {"low_stock", json::Value(p.on_hand <= p.reorder_at)},
                     {"notes", json::Value("")}}));
  }
  // These are copies and not references into out, because the push_back calls that follow may
  // reallocate the vector and leave references dangling. Reading them here also relies on out
  // holding nothing but the four products, in table order.
  const std::string tape = out[2].uuid, pipe = out[1].uuid, nails = out[0].uuid,
                    sandpaper = out[3].uuid;
  struct Delivery {
    const char* supplier;
    std::string product;
    double quantity;
    int in_days;
  };
  // The first delivery is for the product that is running low. Marking it received would take the
  // tape from 8 to 58, above its level of 12, which is the condition for "Back in stock" to clear
  // the mark.
  const Delivery deliveries[] = {
      {"Brightwater Hardware Supply (example)", tape, 50, 3},
      {"Kestrel Pipe & Fittings (example)", pipe, 24, 8},
  };
  for (const Delivery& d : deliveries) {
    // Status is "expected" for both, so their quantities are not part of the counts above and the
    // user can try marking one received.
    out.push_back(kit::Record(
        "delivery", d.supplier,
        json::Object{
            {"supplier", json::Value(d.supplier)},
            {"product", json::Value(d.product)},
            {"quantity", kit::Number(d.quantity)},
            {"expected_on", json::Value(kit::DaysFromToday(now, d.in_days))},
            {"status", json::Value("expected")},
            {"notes", json::Value("")}}));
  }
  struct Sale {
    const char* reference;
    std::string product;
    double quantity;
    // Signed days from today, as for deliveries, but here -1 means sold yesterday and 0 means sold
    // today.
    int in_days;
  };
  const Sale sales[] = {
      {"Counter sale (example)", nails, 6, -1},
      {"Trade account (example)", sandpaper, 10, 0},
  };
  for (const Sale& s : sales) {
    out.push_back(kit::Record(
        "sale", s.reference,
        json::Object{
            {"reference", json::Value(s.reference)},
            {"product", json::Value(s.product)},
            {"quantity", kit::Number(s.quantity)},
            {"sold_on", json::Value(kit::DaysFromToday(now, s.in_days))},
            {"notes", json::Value("")}}));
  }
  return out;
}

}  // namespace

// The one function of this file visible outside it. Only the sample documents depend on now; the
// other four parts are the same on each build. The parts refer to each other by type, field and
// view names and not by pointers, so the order of these assignments does not matter.
Bundle BuildStock(const BuildTime& now) {
  Bundle b;
  b.app = StockApp();
  b.forms = StockForms();
  b.views = StockViews();
  b.workflows = StockWorkflows();
  b.docs = StockDocuments(now);
  return b;
}

}  // namespace orvane::templates
