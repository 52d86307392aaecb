// A reviewed proposal: its records' JSON, the column facts, the fields and
// design operations it makes, added choices, payloads and their checks, the
// dry run and the widening of guessed types.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "csvload/choices.h"
#include "csvload/proposal_ops.h"
#include "csvload/records.h"
#include "csvload/test_support.h"

namespace orvane::csvload {
namespace {

using ::testing::ElementsAre;
using testing_util::F;

// An empty `label` leaves the choice to the code under test: FieldsToCreate then labels the field
// with the column's header, as "SKU code" shows below.
ProposalColumn C(std::string column, std::string field,
                 std::string type = "text", std::string label = "") {
  ProposalColumn c;
  c.column = std::move(column);
  c.field = std::move(field);
  c.type = std::move(type);
  c.label = std::move(label);
  return c;
}

// Writes the operations as one compact JSON array, so a single string comparison checks their
// order, their names and every parameter. An empty list gives "[]".
std::string Ops(const std::vector<design::ChangeOperation>& ops) {
  json::Array out;
  for (const auto& op : ops) {
    out.push_back(json::Value(json::Object{
        {"op", json::Value(op.op)}, {"params", json::Value(op.params)}}));
  }
  return json::WriteCompact(json::Value(std::move(out)));
}

// Pins the exact JSON of the records, including key order and which members are written when they
// are empty or zero, then how a proposal is read back from JSON that is incomplete or of the wrong
// type.
TEST(RecordsTest, JsonShapes) {
  Analysis a;
  a.doc_type = "member";
  a.doc_type_new = true;
  AnalysisColumn col;
  col.column = col.label = "Name";
  col.field = "name";
  col.type = "text";
  col.reason = "names";
  a.columns.push_back(col);
  EXPECT_EQ(
      json::WriteCompact(a.ToJSON()),
      R"({"docType":"member","docTypeNew":true,"columns":[{"column":"Name","field":"name","label":"Name","type":"text","reason":"names","existing":false,"needsDateFormat":false}],"rowsRead":0,"matchedColumns":0})");
  Result r;
  EXPECT_EQ(
      json::WriteCompact(r.ToJSON()),
      R"({"docType":"","created":0,"fieldsAdded":0,"typeCreated":false})");
  auto p = Proposal::FromJSON(*json::Parse(
      R"({"docType":"t","columns":[{"column":"A","field":"a"}],"lineItems":{"key":"K","columns":["x"],"docType":"line_item"}})"));
  ASSERT_TRUE(p.has_value());
  EXPECT_FALSE(p->columns[0].skip);
  // `key_as` is set here only to show that ToJSON leaves it out: the expected text holds just the
  // key, the columns and the type.
  p->line_items->key_as = "Order ID";
  EXPECT_EQ(json::WriteCompact(p->line_items->ToJSON()),
            R"({"key":"K","columns":["x"],"docType":"line_item"})");
  // A missing column list reads as an empty one, but a list or a flag of the wrong JSON type makes
  // the whole proposal unreadable instead of falling back to a default.
  EXPECT_TRUE(
      Proposal::FromJSON(*json::Parse(R"({"docType":"t"})"))->columns.empty());
  EXPECT_FALSE(
      Proposal::FromJSON(*json::Parse(R"({"columns":{}})")).has_value());
  EXPECT_FALSE(
      Proposal::FromJSON(*json::Parse(R"({"columns":[{"skip":"yes"}]})"))
          .has_value());
  // The refusal has to tell what was already created, since the type and its fields exist before
  // the values are checked.
  Result made;
  made.fields_added = 3;
  made.type_created = true;
  EXPECT_EQ(RefusalMessage("nothing", made),
            "nothing. the collection and 3 fields had to be created before the "
            "values could be checked, so they are still there");
}

// Each column is named after the content it holds, and the ten rows below are built to land on
// either side of the limits that sort columns into blank, weak and opaque.
TEST(ProposalTest, ColumnFacts) {
  Proposal p;
  for (const char* f :
       {"half", "six", "same", "clock", "uuid", "digits", "none"})
    p.columns.push_back(C(f, f));
  p.columns.push_back(C("skipped", "skipped"));
  p.columns.back().skip = true;
  p.columns.push_back(C("unnamed", ""));
  Row headers = {"half",   "six",  "same",    "clock",  "uuid",
                 "digits", "none", "skipped", "unnamed"};
  std::vector<Row> rows;
  // "half" is filled in 5 of 10 rows and counts as weak, while "six", filled in 6 with all values
  // different, does not. "same" is filled just as often as "six" but repeats one value, so it is
  // weak too.
  for (int i = 0; i < 10; ++i) {
    rows.push_back({i < 5 ? "x" + std::to_string(i) : "",
                    i < 6 ? "v" + std::to_string(i) : "", i < 6 ? "same" : "",
                    i % 2 ? "9:00" : "17:30",
                    "0190a5e2-7b3c-7d4e-8f00-00000000000" + std::to_string(i),
                    "1234567890123456" + std::to_string(i), "", "s", "u"});
  }
  NoteBlankColumns(p, headers, rows);
  const ColumnFacts& f = p.facts;
  // A column without any value is only blank, not weak as well. "digits" holds long numbers that
  // differ in every row, yet it is neither weak nor opaque, unlike "uuid".
  EXPECT_EQ(f.blank, (std::set<std::string>{"none"}));
  EXPECT_EQ(f.weak,
            (std::set<std::string>{"half", "same", "clock", "skipped"}));
  EXPECT_EQ(f.opaque, (std::set<std::string>{"uuid"}));
  EXPECT_DOUBLE_EQ(f.variety.at("six"), 1.0);
  EXPECT_EQ(f.sample.at("half").size(), 10u);
  // A skipped column still gets its facts and its sample. A column that names no field is left
  // out, although its content is as uniform as that of "skipped".
  EXPECT_EQ(f.sample.count("skipped"), 1u);
  EXPECT_EQ(f.sample.count("unnamed"), 0u);
}

// Follows five columns through FieldsToCreate and SchemaOps. "Name" and "Again" both name the
// field `name`, so four fields come out, and the weight column moves up to index 3.
TEST(ProposalTest, FieldsAndDesignOperations) {
  Proposal p;
  p.doc_type = "stock_item";
  p.columns = {C("SKU code", "sku"), C("Name", "name"),
               C("Price", "price", "currency"), C("Again", "name", "number"),
               C("Weight", "weight", "number", "Weight in kg")};
  p.columns[2].currency = "EUR";
  p.columns[4].unit = "kg";
  p.columns[4].decimals = 2;
  // The fourth column is kept as imported, so its absence from the result comes from the repeated
  // field name and not from being skipped.
  p.columns[3].skip = false;
  std::vector<design::Field> create = FieldsToCreate(p, {});
  ASSERT_EQ(create.size(), 4u);
  EXPECT_EQ(create[0].label, "SKU code");
  EXPECT_EQ(create[1].type, "text");  // the first column naming it wins
  EXPECT_EQ(create[2].currency, "EUR");
  EXPECT_EQ(create[3].label, "Weight in kg");
  EXPECT_EQ(create[3].decimals, 2);
  // The operations must come in this order: the type first, then its fields in column order, then
  // the view that shows them. The title field is `name` although `sku` stands before it.
  EXPECT_EQ(
      Ops(SchemaOps(p, {}, create)),
      R"([{"op":"add_document_type","params":{"documentType":{"name":"stock_item","label":"Stock Item","titleField":"name"}}},)"
      R"({"op":"add_field","params":{"documentType":"stock_item","field":{"name":"sku","label":"SKU code","type":"text"}}},)"
      R"({"op":"add_field","params":{"documentType":"stock_item","field":{"name":"name","label":"Name","type":"text"}}},)"
      R"({"op":"add_field","params":{"documentType":"stock_item","field":{"name":"price","label":"Price","type":"currency","currency":"EUR"}}},)"
      R"({"op":"add_field","params":{"documentType":"stock_item","field":{"name":"weight","label":"Weight in kg","type":"number","unit":"kg","decimals":2}}},)"
      R"({"op":"add_view","params":{"view":{"name":"All Stock Items","documentType":"stock_item","displayMode":"table"}}}])");
  // Headers with capitals keep them in a label made from the name.
  p.doc_type = "sku_stock";
  EXPECT_THAT(Ops(SchemaOps(p, {}, create)),
              ::testing::HasSubstr(R"("label":"SKU Stock")"));

  // The placeholder title field of an existing type is relabelled after the
  // column that fills it, unless that column is called Title.
  Proposal q;
  q.doc_type = "client";
  q.columns = {C("Company", "title")};
  std::vector<design::Field> placeholder = {F("title", "Title")};
  EXPECT_EQ(
      Ops(PlaceholderTitleOps(q, placeholder)),
      R"([{"op":"update_field","params":{"documentType":"client","name":"title","field":{"name":"title","label":"Company","type":"text"}}}])");
  q.columns = {C("Title", "title")};
  EXPECT_EQ(Ops(PlaceholderTitleOps(q, placeholder)), "[]");
  q.columns = {C("Company", "title")};
  // With a second field on the type, `title` no longer counts as a placeholder, so nothing is
  // relabelled even though the column is called Company.
  EXPECT_EQ(Ops(PlaceholderTitleOps(q, {F("title", "Title"), F("x")})), "[]");
}

// Covers choices from both ends: NewOptionsIn finds values in the rows that a field does not offer
// yet, and AddedChoices, ChoiceOps and AddedChoiceNotes turn those accepted in the proposal into
// changes and sentences.
TEST(ProposalTest, AddedChoices) {
  design::Field colour = F("colour", "Colour", "select");
  colour.options = {{"Red", "", ""}, {"b", "Blue", ""}};
  design::Field tags = F("tags", "", "multiselect");
  tags.options = {{"a", "", ""}};
  std::vector<Row> rows;
  for (const char* v : {"red", "Blue", "Green", "", "green", "Pink"})
    rows.push_back({v, "a; new one, x"});
  // "red" matches the option Red whatever its case, "Blue" matches the label of option `b`, and
  // the empty cell is passed over. "green" repeats "Green", and the first spelling is the one
  // kept.
  EXPECT_THAT(NewOptionsIn(rows, 0, colour), ElementsAre("Green", "Pink"));
  // Multiselect cells are split at the semicolon here, not at the comma: "a" is already an option,
  // and "new one, x" stays one choice.
  EXPECT_THAT(NewOptionsIn(rows, 1, tags), ElementsAre("new one, x"));
  std::vector<Row> many;
  // Nine different new values are too many to offer as choices and give an empty list, not the
  // first eight. With one row fewer, all eight are given.
  for (int i = 0; i < 9; ++i) many.push_back({"v" + std::to_string(i)});
  EXPECT_TRUE(NewOptionsIn(many, 0, colour).empty());
  many.pop_back();
  EXPECT_EQ(NewOptionsIn(many, 0, colour).size(), 8u);
  // A select field that has no options at all gets no suggestions, whatever the rows hold.
  EXPECT_TRUE(NewOptionsIn(rows, 0, F("plain", "", "select")).empty());

  Proposal p;
  p.doc_type = "shirt";
  p.columns = {C("Colour", "colour"), C("Shade", "colour"),
               C("Other", "colour")};
  // Two columns feed one field, so their additions are merged. " green " is the same as "Green"
  // once trimmed and compared without case, "red" is already an option, and the skipped third
  // column adds nothing.
  p.columns[0].add_options = {"Green", " green ", "red"};
  p.columns[1].add_options = {"Pink"};
  p.columns[2].add_options = {"Never"};
  p.columns[2].skip = true;
  EXPECT_THAT(AddedChoices(p, colour), ElementsAre("Green", "Pink"));
  // The update carries the whole option list, the existing options first and unchanged, then the
  // added ones. `tags` gains no choice, so it gets no operation.
  EXPECT_EQ(
      Ops(ChoiceOps(p, {colour, tags})),
      R"([{"op":"update_field","params":{"documentType":"shirt","name":"colour","field":{"name":"colour","label":"Colour","type":"select","options":[{"value":"Red"},{"value":"b","label":"Blue"},{"value":"Green"},{"value":"Pink"}]}}}])");
  EXPECT_THAT(
      AddedChoiceNotes(p, {colour}),
      ElementsAre("Added \"Green\" and \"Pink\" to the choices for Colour."));
  EXPECT_EQ(QuotedList({"a", "b", "c"}), "\"a\", \"b\" and \"c\"");
  EXPECT_EQ(QuotedList({"a"}), "\"a\"");
}

TEST(ProposalTest, PayloadsChecksAndWidening) {
  std::vector<design::Field> fields = {F("n", "N", "number"),
                                       F("name", "Name", "text", true)};
  Row headers = {"N", "Name"};
  Plan plan = BuildPlan("t", headers, fields, nullptr);
  std::vector<Row> rows;
  // All 80 cells of N fail to convert, more than the limit of 50. The limit shortens only the list
  // of problems: every row still gets its payload.
  for (int i = 0; i < 80; ++i) rows.push_back({"x" + std::to_string(i), "a"});
  Payloads out = RowPayloads(rows, "", 50, plan);
  EXPECT_EQ(out.rows.size(), 80u);
  EXPECT_EQ(out.problems.size(), 50u);
  // Rows are named as a spreadsheet shows them: under the header on row 1
  // when nothing else is known, else on the rows the reader found them.
  EXPECT_EQ(out.problems[0],
            "row 2, column \"N\": not a number (value \"x0\")");
  EXPECT_EQ(RowPayloads(rows, "", 50, plan, {2004, 2006}).problems[1],
            "row 2006, column \"N\": not a number (value \"x1\")");
  // Through one cache, as an apply converts: the dry run's problems, then the
  // payloads handed over, then a conversion of its own again.
  Conversions cache;
  const RowNumbers at = {2004, 2006};
  const Payloads plain = RowPayloads(rows, "", 50, plan, at);
  EXPECT_EQ(RowProblems(rows, "", 50, plan, at, &cache), plain.problems);
  // The first round takes the results that RowProblems left in the cache. That empties it, so the
  // second round has to convert again and must give the same payloads and problems.
  for (int round = 0; round < 2; ++round) {
    Payloads taken = TakeRowPayloads(rows, "", 50, plan, at, cache);
    EXPECT_EQ(taken.problems, plain.problems);
    ASSERT_EQ(taken.rows.size(), plain.rows.size());
    EXPECT_EQ(taken.rows[79], plain.rows[79]);
  }

  design::Form form;
  form.document_type = "t";
  form.fields = fields;
  std::vector<json::Object> payloads = {
      json::Parse(R"({"n":1,"name":"a"})")->as_object(),
      json::Parse(R"({"n":2})")->as_object()};
  // The second payload lacks the required name. Without row numbers it is reported as row 3,
  // because the header takes row 1 and positions count from 0.
  EXPECT_THAT(ValidateAllOver(&form, "t", payloads, {}, 50),
              ElementsAre(::testing::StartsWith("row 3: ")));
  EXPECT_THAT(ValidateAllOver(&form, "t", payloads, {}, 50, {5, 9}),
              ElementsAre(::testing::StartsWith("row 9: ")));
  // An update of a record that held no name either passes.
  json::Object before = json::Parse(R"({"n":5})")->as_object();
  EXPECT_TRUE(
      ValidateAllOver(&form, "t", payloads, {nullptr, &before}, 50).empty());
  // Without a form there is nothing to check against, so even the payload without a name passes.
  EXPECT_TRUE(ValidateAllOver(nullptr, "t", payloads, {}, 50).empty());

  // The dry run: collisions first, else the cells that cannot be read.
  Overrides none(2);
  // With no fields on the type, no column has a target, so the unreadable numbers in N are not
  // reported.
  EXPECT_TRUE(
      PreflightCheck("t", headers, rows, none, {}, "", 50).problems.empty());
  // Both headers match the one field Name, and the clash is reported by the column names as they
  // stand in the file.
  Preflight clash =
      PreflightCheck("t", {"Name", "name"}, rows, none, fields, "", 50);
  ASSERT_EQ(clash.collisions.size(), 1u);
  EXPECT_EQ(CollisionProblem(clash.collisions[0]),
            "columns Name, name all map to the field \"Name\" \xE2\x80\x94 "
            "only one could be kept, so nothing was imported. Rename them in "
            "the file, or map them to different fields.");
  EXPECT_EQ(
      PreflightCheck("t", headers, rows, none, fields, "", 50).problems.size(),
      50u);

  // Widening turns back to text only new columns of another type.
  Proposal p;
  p.doc_type = "t";
  // "x" is no number either, but N fills a field that already exists, so its type stays. M is new
  // and falls back to text. T is text from the start, so it is not listed as widened.
  p.columns = {C("N", "n", "number"), C("M", "m", "number"), C("T", "t")};
  std::vector<std::string> widened = WidenGuessedTypes(
      p, {F("n", "", "number")}, {"N", "M", "T"}, {{"x", "z", "a"}});
  EXPECT_THAT(widened, ElementsAre("M"));
  EXPECT_EQ(p.columns[1].type, "text");
  EXPECT_EQ(p.columns[0].type, "number");
}

}  // namespace
}  // namespace orvane::csvload
