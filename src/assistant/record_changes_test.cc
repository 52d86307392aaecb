// Record changes: which changes the design allows, the number and date steps,
// composing and appending, the change of every stored record a rule picks
// over records of every field type, and the preview lines the card shows.
#include "assistant/record_changes.h"

#include <gtest/gtest.h>

#include <limits>

#include "assistant/change_preview.h"
#include "assistant/test_support.h"
#include "base/uuid.h"
#include "design/form.h"

namespace orvane::assistant {
namespace {

using testing::J;

// Every field type, on one collection "item"; a "shop" to link to.
design::BundlePtr AllTypes() {
  // Both collections name a title field, yet the documents built by Item carry their title
  // separately, so the tests set the title and the name value together.
  auto app = design::ParseApplication(J(R"({"name":"All","documentTypes":[
      {"name":"item","label":"Item","titleField":"name"},
      {"name":"shop","label":"Shop","titleField":"name"}]})")
                                          .as_object());
  // The plain text fields at the end feed the compose cases: first and last build full, and the
  // street parts build address. The code field has no label, which is why the card is expected to
  // show it under its bare name.
  auto item = design::ParseForm(J(R"({"documentType":"item","fields":[
      {"name":"name","label":"Name","type":"text","required":true},
      {"name":"notes","label":"Notes","type":"textarea"},
      {"name":"body","label":"Body","type":"richtext"},
      {"name":"email","label":"Email","type":"email"},
      {"name":"phone","label":"Phone","type":"phone"},
      {"name":"site","label":"Site","type":"url"},
      {"name":"address","label":"Address","type":"address"},
      {"name":"qty","label":"Quantity","type":"number"},
      {"name":"price","label":"Price","type":"currency"},
      {"name":"due","label":"Due","type":"date"},
      {"name":"starts","label":"Starts","type":"datetime"},
      {"name":"paid","label":"Paid","type":"checkbox"},
      {"name":"status","label":"Status","type":"select","options":[
        {"value":"open","label":"Open"},{"value":"done","label":"Done"}]},
      {"name":"tags","label":"Tags","type":"multiselect","options":["a","b"]},
      {"name":"owner","label":"Owner","type":"person"},
      {"name":"team","label":"Team","type":"people"},
      {"name":"group","label":"Group","type":"group"},
      {"name":"shop","label":"Shop","type":"reference","reference":{"targetType":"shop"}},
      {"name":"file","label":"File","type":"attachment"},
      {"name":"total","label":"Total","type":"computed","computed":"qty * price"},
      {"name":"stars","label":"Stars","type":"rating"},
      {"name":"score","label":"Score","type":"nps"},
      {"name":"level","label":"Level","type":"slider"},
      {"name":"grid","label":"Grid","type":"matrix"},
      {"name":"order","label":"Order","type":"ranking"},
      {"name":"sign","label":"Sign","type":"signature"},
      {"name":"code","type":"hidden"},
      {"name":"first","label":"First name","type":"text"},
      {"name":"last","label":"Last name","type":"text"},
      {"name":"full","label":"Full name","type":"text"},
      {"name":"street","type":"text"},{"name":"city","type":"text"},
      {"name":"state","type":"text"},{"name":"zip","type":"text"}]})")
                                    .as_object());
  auto shop = design::ParseForm(J(R"({"documentType":"shop","fields":[
      {"name":"name","label":"Name","type":"text"}]})")
                                    .as_object());
  // EXPECT is used because the function returns a value, and the fatal ASSERT macros compile only
  // in functions returning void. The parse error of the item form is printed, as that is the large
  // one most likely to be edited.
  EXPECT_TRUE(app && item && shop) << (item ? "" : item.error().message());
  auto b = design::NewBundle(*app, {*item, *shop}, {});
  EXPECT_TRUE(b.has_value());
  // The bundle is moved into shared const ownership, so a context and a test can hold it without
  // copying and neither can alter it.
  return std::make_shared<const design::Bundle>(std::move(*b));
}

// Only the bundle is filled in; the other members keep their defaults. Each call builds a fresh
// bundle, so contexts share nothing between cases.
AssistantContext Ctx() {
  AssistantContext ctx;
  ctx.bundle = AllTypes();
  return ctx;
}

// An argument left out stays unset, which differs from zero: Adj(0) multiplies by zero and is a
// real change, while Adj({}, 0) adds nothing and is rejected below.
Adjustment Adj(std::optional<double> multiply, std::optional<double> add = {},
               std::optional<int64_t> add_days = {}) {
  Adjustment a;
  a.multiply = multiply;
  a.add = add;
  a.add_days = add_days;
  return a;
}

// Parses a change through the production JSON reader, so the cases use the form in which the model
// states them. On a parse failure the test is marked failed with the input text, and an empty
// change lets the remaining cases run.
DataChange Change(std::string_view json) {
  auto c = DataChangeFromJson(J(json));
  EXPECT_TRUE(c.has_value()) << json << ": " << (c ? "" : c.error().message());
  return c ? *c : DataChange{};
}

TEST(RecordChanges, TheDesignDecidesWhatPasses) {
  // Entries are dropped one by one, and the change goes too once nothing is left to do. A filter
  // that fails validation drops the whole change instead, since applying it unfiltered would reach
  // more records than asked. Owner "Ann" and shop "Acme" pass as plain names because this step
  // runs before names become ids.
  struct Case {
    std::string name, in, want;  // want: the surviving change, or "dropped"
  } cases[] = {
      {"set: settable types pass, people, groups, files and computed not",
       R"({"documentType":"item","set":{"name":"x","team":["user:a"],"group":"group:g",
           "file":"f","total":3,"owner":"Ann","shop":"Acme","ghost":1}})",
       R"({"documentType":"item","set":{"name":"x","owner":"Ann","shop":"Acme"}})"},
      {"only unsettable entries: dropped",
       R"({"documentType":"item","set":{"team":["user:a"],"total":1}})",
       "dropped"},
      {"no form for the collection",
       R"({"documentType":"ghost","set":{"a":1}})", "dropped"},
      {"a filter that does not validate",
       R"({"documentType":"item","filter":{"field":"status","op":"nope","value":1},
           "set":{"name":"x"}})",
       "dropped"},
      {"delete keeps only the collection and filter",
       R"({"documentType":"item","delete":true,"set":{"name":"x"},
           "filter":{"field":"status","op":"eq","value":"done"}})",
       R"({"documentType":"item","delete":true,
           "filter":{"field":"status","op":"eq","value":"done"}})"},
      {"append: text kinds only, blank dropped, trimmed",
       R"({"documentType":"item","append":{"notes":"  late  ","qty":"1","body":" ","name":"x"}})",
       R"({"documentType":"item","append":{"name":"x","notes":"late"}})"},
      {"adjust: a factor of one alone, a zero add, days on a number",
       R"({"documentType":"item","adjust":{"qty":{"multiply":1},"price":{"add":0},
           "stars":{"addDays":3}}})",
       "dropped"},
      {"adjust: factor one with an add, days on a date, a factor on a date",
       R"({"documentType":"item","adjust":{"qty":{"multiply":1,"add":5},
           "due":{"addDays":7},"starts":{"multiply":2},"name":{"add":1}}})",
       R"({"documentType":"item","adjust":{"due":{"addDays":7},"qty":{"multiply":1,"add":5}}})"},
      {"compose: text, textarea, address; its own field or a missing one drops "
       "it",
       R"({"documentType":"item","compose":{"full":"{first} {last}","address":"{street}, {city}",
           "notes":"{notes} x","first":"{ghost}","qty":"{first}","last":"no placeholder"}})",
       R"({"documentType":"item","compose":{"address":"{street}, {city}","full":"{first} {last}"}})"},
  };
  // Each change is sanitized alone, so an empty result can only mean that this one was dropped.
  for (const Case& c : cases) {
    std::vector<DataChange> got = SanitizeDataChanges({Change(c.in)}, Ctx());
    if (c.want == "dropped") {
      EXPECT_TRUE(got.empty()) << c.name;
      continue;
    }
    // This must stop the test on failure, because got[0] is read next and would be out of range
    // for an empty result.
    ASSERT_EQ(got.size(), 1u) << c.name;
    // Both sides are written in canonical form, so the order in which a case lists its keys does
    // not matter.
    EXPECT_EQ(json::WriteCanonical(DataChangeToJson(got[0])),
              json::WriteCanonical(J(c.want)))
        << c.name;
  }
}

TEST(RecordChanges, NumberAndDateSteps) {
  auto bundle = AllTypes();
  const design::Form* form = bundle->FormFor("item");
  const design::Field* price = form->FieldByName("price");
  const design::Field* qty = form->FieldByName("qty");
  // 1.99 times 1.1 is 2.189, which rounds to 2.19 because the field is a currency.
  EXPECT_EQ(AdjustNumber(Adj(1.1), price, 1.99), 2.19);
  // In binary floating point 3 times 1.1 comes out slightly above 3.3. Comparing the written text
  // shows that rounding to six decimals removes the tail before the number would reach a payload.
  EXPECT_EQ(json::WriteCompact(
                *json::Value::FromDouble(AdjustNumber(Adj(1.1), qty, 3))),
            "3.3");
  // The factor goes first: 3 times 0.5 is 1.5, minus 1 is 0.5. Adding first would give 1.
  EXPECT_EQ(AdjustNumber(Adj(0.5, -1), qty, 3), 0.5);

  // A number step must be finite and able to change something, so a factor of one counts only
  // beside a nonzero add. The last row has days alone, which this check refuses; days are accepted
  // by AdjustmentValidFor, which knows the field's type.
  struct Valid {
    Adjustment a;
    bool valid;
  } valid[] = {{Adj({}), false},
               {Adj(1), false},
               {Adj(1, 0), false},
               {Adj(1, 5), true},
               {Adj({}, 0), false},
               {Adj({}, -2), true},
               {Adj(0), true},
               {Adj(std::numeric_limits<double>::infinity()), false},
               {Adj({}, {}, 3), false}};
  for (const Valid& v : valid) EXPECT_EQ(AdjustmentValid(v.a), v.valid);
  EXPECT_TRUE(AdjustmentValidFor(Adj({}, {}, 1), form->FieldByName("due")));
  EXPECT_FALSE(AdjustmentValidFor(Adj(2), form->FieldByName("due")));

  // All rows move by seven days and keep their layout, including a missing seconds part or a zone
  // offset, though fractions of a second are lost. Impossible values such as 30 February or hour
  // 25 are refused, not rolled over to the next valid date.
  struct Date {
    std::string in;
    std::optional<std::string> want;
  } dates[] = {
      {"2026-01-29", "2026-02-05"},
      {"2026-01-29T09:30", "2026-02-05T09:30"},
      {"2026-01-29T09:30:15", "2026-02-05T09:30:15"},
      {"2026-12-29T23:00:00.123+02:00", "2027-01-05T23:00:00+02:00"},
      {"2026-02-26T10:00:00Z", "2026-03-05T10:00:00Z"},
      {"next week", std::nullopt},
      {"  ", std::nullopt},
      {"2026-02-30", std::nullopt},
      {"2026-01-29T25:00", std::nullopt},
  };
  for (const Date& d : dates)
    EXPECT_EQ(AdjustDate(Adj({}, {}, 7), d.in), d.want) << d.in;
  // Negative days go backwards through the calendar: 2024 is a leap year, so the day before 1
  // March is 29 February.
  EXPECT_EQ(AdjustDate(Adj({}, {}, -1), "2024-03-01"), "2024-02-29");
}

TEST(RecordChanges, ComposeAndAppend) {
  // An empty value takes the literal text before it along, so a blank city leaves one comma, not
  // two. Without a last name, "Dr. {last} ({first})" loses both "Dr. " and " (", but the text
  // after the final placeholder stays, giving "Ann)". A template without placeholders yields
  // nothing, even though it has text.
  struct Case {
    std::string tmpl, payload, want;
  } cases[] = {
      {"{street}, {city}, {state} {zip}",
       R"({"street":"1 Main St","city":" ","state":"CA","zip":12345})",
       "1 Main St, CA 12345"},
      {"{first} {last}", R"({"first":"Ann","last":""})", "Ann"},
      {"{first} {last}", R"({"first":" "})", ""},
      {"Dr. {last} ({first})", R"({"first":"Ann","last":"Lee"})",
       "Dr. Lee (Ann)"},
      {"Dr. {last} ({first})", R"({"first":"Ann"})", "Ann)"},
      {"no placeholders", R"({"first":"Ann"})", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ComposeValue(c.tmpl, J(c.payload).as_object()), c.want) << c.tmpl;
  // Braces holding a space or nothing are not placeholders, so they name no field and are left out
  // of the list.
  EXPECT_EQ(ComposeParts("{a} and {b_2} {not one} {}"),
            (std::vector<std::string>{"a", "b_2"}));

  auto bundle = AllTypes();
  const design::Form* form = bundle->FormFor("item");
  // Rich text is stored as markup, so the added plain text is escaped and wrapped in its own
  // paragraph; unescaped, "a < b" could be read as the start of a tag.
  EXPECT_EQ(AppendText(form->FieldByName("body"), "<p>Old</p>", "a < b"),
            "<p>Old</p><p>a &lt; b</p>");
  // A blank current value is replaced, not extended, so the result has no stray space before the
  // first paragraph.
  EXPECT_EQ(AppendText(form->FieldByName("body"), " ", "\"q\" & 'r'"),
            "<p>&#34;q&#34; &amp; &#39;r&#39;</p>");
  // A textarea holds plain text: the addition follows a line break and is not escaped, or the
  // reader would see the entity itself.
  EXPECT_EQ(AppendText(form->FieldByName("notes"), "Old", "a < b"),
            "Old\na < b");
  // Whitespace alone counts as blank here too, so the new text does not start below empty lines.
  EXPECT_EQ(AppendText(form->FieldByName("notes"), "\n ", "new"), "new");
}

model::Document Item(std::string_view name, std::string_view payload) {
  model::Document d;
  d.uuid = base::NewUUID();
  d.type = "item";
  d.title = std::string(name);
  // The revision is derived from the random uuid, so no two records share one and a pending change
  // carrying another record's revision would be noticed.
  d.revision_id = "rev-" + d.uuid;
  d.payload = J(payload).as_object();
  // The name is set after the payload is assigned, since the assignment would overwrite it. The
  // form requires a name, so without this line the resolved payloads would fail the form check.
  d.payload->Set("name", json::Value(name));
  return d;
}

// The list is captured by copy, so the lister stays valid after the caller's vector changes or
// goes away. It returns records of the requested type in their original order, which the tests
// rely on when they index the pending changes.
RecordLister ListerOf(const std::vector<model::Document>& docs) {
  return
      [docs](
          std::string_view type) -> base::Result<std::vector<model::Document>> {
        std::vector<model::Document> out;
        for (const model::Document& d : docs) {
          if (d.type == type) out.push_back(d);
        }
        return out;
      };
}

TEST(RecordChanges, EveryRecordARulePicksOverEveryFieldType) {
  auto bundle = AllTypes();
  model::Document shop;
  shop.uuid = base::NewUUID();
  shop.type = "shop";
  shop.title = "Corner Shop";
  // Alpha holds a value for each adjusted or appended field, beta lacks the dates and texts, and
  // gamma is already done, so it falls outside the first change and inside the second.
  const std::vector<model::Document> docs = {
      Item("alpha", R"({"status":"open","qty":3,"price":1.99,"due":"2026-01-29",
          "starts":"2026-01-29T09:30:00","notes":"Old","body":"<p>Old</p>","first":"Ann",
          "last":"Lee","tags":["a"]})"),
      Item("beta", R"({"status":"open","qty":2,"price":10,"first":"Bo"})"),
      Item("gamma", R"({"status":"done","qty":1})"),
      shop,
  };
  const RecordLister lister = ListerOf(docs);
  // The link is given as an id because ResolveDataChanges expects titles to have been turned into
  // ids already, and that step is not run here.
  const std::string shop_id = shop.uuid;
  // The rule filters on the status it also sets, so the filter has to be judged on the stored
  // value before the new one is applied.
  DataChange all = Change(R"({"documentType":"item",
      "filter":{"field":"status","op":"eq","value":"open"},
      "set":{"email":"a@b.test","phone":"555-0101","site":"https://x.test","paid":true,
             "status":"done","tags":["a","b"],"stars":4,"code":"k","shop":")" +
                          shop_id + R"("},
      "append":{"notes":"Called","body":"a < b"},
      "adjust":{"price":{"multiply":1.1},"qty":{"add":1},"due":{"addDays":7},
                "starts":{"addDays":-1}},
      "compose":{"full":"{first} {last}"}})");
  DataChange trash = Change(
      R"({"documentType":"item","delete":true,"filter":{"field":"status","op":"eq","value":"done"}})");
  PendingResolved got = ResolveDataChanges(bundle.get(), {all, trash}, lister);
  // Alpha and beta become "done" through the first change, yet the second trashes gamma alone:
  // filters look at stored records, not at the outcome of earlier changes in the list. Otherwise
  // there would be five entries. The check is fatal because the entries are indexed below.
  ASSERT_EQ(got.pending.size(), 3u);
  EXPECT_TRUE(got.too_many.empty());
  EXPECT_EQ(got.already, 0);
  // Entries follow the order of the changes, then that of the listing: alpha and beta from the
  // first change, gamma from the second.
  const PendingChange& a = got.pending[0];
  EXPECT_EQ(a.doc_uuid, docs[0].uuid);
  // The revision travels with the change and ties it to the stored version it was computed from.
  EXPECT_EQ(a.revision_id, docs[0].revision_id);
  EXPECT_EQ(a.title, "alpha");
  // The whole payload is compared, so fields the rule does not mention, such as first and last,
  // must survive. Quantity goes from 3 to 4, price from 1.99 to 2.19, and starts moves back a day
  // with its time kept.
  EXPECT_EQ(json::WriteCanonical(json::Value(*a.payload)),
            json::WriteCanonical(
                J(R"({"name":"alpha","status":"done","qty":4,"price":2.19,
                "due":"2026-02-05","starts":"2026-01-28T09:30:00","notes":"Old\nCalled",
                "body":"<p>Old</p><p>a &lt; b</p>","first":"Ann","last":"Lee",
                "full":"Ann Lee","tags":["a","b"],"email":"a@b.test","phone":"555-0101",
                "site":"https://x.test","paid":true,"stars":4,"code":"k","shop":")" +
                  shop_id + R"("})")));
  // A record without a date gets none; the rest change as on the first.
  const PendingChange& b = got.pending[1];
  EXPECT_EQ(b.payload->Find("due"), nullptr);
  // Beta's numbers are worked out from its own values: 2 plus 1 is 3, and 10 times 1.1 is written
  // as 11 after rounding.
  EXPECT_EQ(json::WriteCompact(*b.payload->Find("qty")), "3");
  EXPECT_EQ(json::WriteCompact(*b.payload->Find("price")), "11");
  // The missing last name takes the space before it along, so no trailing blank is stored.
  EXPECT_EQ(b.payload->Find("full")->as_string(), "Bo");
  const PendingChange& c = got.pending[2];
  EXPECT_TRUE(c.del);
  // A deletion has no new payload, so code handling pending changes must look at del before it
  // reads one.
  EXPECT_FALSE(c.payload.has_value());
  EXPECT_EQ(c.title, "gamma");

  // The card's lines, in the words of the app.
  json::Value preview = ChangePreview(
      bundle.get(), got.pending, {},
      {.title_of = [&](std::string_view id) -> std::pair<std::string, bool> {
        if (id == shop_id) return {"Corner Shop", true};
        return {"", false};
      }});
  // Records changed by the same rule share one entry with a count, and the deletion gets its own.
  // Lines run through set, append, adjust and compose, with fields in alphabetical order within
  // each, not as the rule lists them.
  EXPECT_EQ(json::WriteCanonical(preview),
            json::WriteCanonical(J(R"({"changes":[
      {"documentType":"item","label":"Item","count":2,"titles":["alpha","beta"],
       "set":["code \u2192 k","Email \u2192 a@b.test","Paid \u2192 yes","Phone \u2192 555-0101",
              "Shop \u2192 Corner Shop","Site \u2192 https://x.test","Stars \u2192 4",
              "Status \u2192 Done","Tags \u2192 [a b]",
              "Body: add \u201ca < b\u201d","Notes: add \u201cCalled\u201d",
              "Due: +7 days","Price: +10%","Quantity: +1","Starts: \u22121 day",
              "Full name \u2190 First name Last name"],
       "filter":{"field":"status","op":"eq","value":"open"}},
      {"documentType":"item","label":"Item","count":1,"titles":["gamma"],"delete":true,
       "filter":{"field":"status","op":"eq","value":"done"}}]})")));
}

TEST(RecordChanges, UnchangedInvalidAndTooMany) {
  auto bundle = AllTypes();
  std::vector<model::Document> docs;
  // Exactly 5000 records equals kMaxChangedRecords, which is still allowed; the limit is passed
  // only when one more is added below.
  for (int i = 0; i < 5000; ++i)
    docs.push_back(Item("r" + std::to_string(i), R"({"status":"open"})"));
  // Setting what is stored changes nothing; emptying a required field fails
  // the form and is neither.
  PendingResolved same = ResolveDataChanges(
      bundle.get(),
      {Change(R"({"documentType":"item","set":{"status":"open"}})"),
       Change(R"({"documentType":"item","set":{"name":""}})"),
       Change(R"({"documentType":"item","adjust":{"qty":{"add":1}}})")},
      ListerOf(docs));
  EXPECT_TRUE(same.pending.empty());
  // The first and third changes contribute 5000 each: the status is already "open", and adding to
  // a quantity that is not stored leaves the record as it was. The second contributes none,
  // because its payload fails the form.
  EXPECT_EQ(same.already, 10000);
  EXPECT_TRUE(same.too_many.empty());

  docs.push_back(Item("one more", "{}"));
  PendingResolved big = ResolveDataChanges(
      bundle.get(),
      {Change(R"({"documentType":"item","set":{"status":"done"}})")},
      ListerOf(docs));
  // Past the limit the collection is skipped as a whole; the first 5000 records are not changed on
  // their own.
  EXPECT_TRUE(big.pending.empty());
  EXPECT_EQ(big.too_many, std::vector<std::string>{"item"});
  // The card says how many records the change would go through, when the
  // app may tell.
  EXPECT_EQ(
      json::WriteCompact(ChangePreview(bundle.get(), {}, big.too_many, {})),
      R"({"tooMany":["Item"],"tooLarge":[{"documentType":"item","label":"Item"}]})");
  // With a count lookup the tooLarge entry gains a count; in the preview above, made without one,
  // the key is absent instead of showing zero.
  PreviewLookups counted;
  counted.count_of = [](std::string_view t) -> int64_t {
    return t == "item" ? 12345 : -1;
  };
  EXPECT_EQ(
      json::WriteCompact(
          ChangePreview(bundle.get(), {}, big.too_many, counted)),
      R"({"tooMany":["Item"],"tooLarge":[{"documentType":"item","label":"Item","count":12345}]})");
  // With nothing pending and nothing too large, the keys are left out altogether, not written as
  // empty lists.
  EXPECT_EQ(json::WriteCompact(ChangePreview(bundle.get(), {}, {}, {})), "{}");
}

TEST(ChangePreviewLines, Wording) {
  auto bundle = AllTypes();
  // Only the name lookup is supplied. Titles cannot be looked up, so the shop line below falls
  // back to the raw stored text.
  PreviewLookups people;
  // An empty string means the person is unknown, and the line then shows the identity, as with
  // "user:zed".
  people.name_of = [](std::string_view id) {
    return id == "user:ann" ? std::string("Ann Lee") : std::string();
  };
  // Joins the four kinds of lines in the order the card uses. The changes here name no collection,
  // so "item" is passed to each call directly.
  auto lines = [&](std::string_view change) {
    DataChange c = Change(change);
    std::vector<std::string> out =
        DescribeSet(bundle.get(), "item", c.set, people);
    for (auto& l : DescribeAppend(bundle.get(), "item", c.append))
      out.push_back(l);
    for (auto& l : DescribeAdjust(bundle.get(), "item", c.adjust))
      out.push_back(l);
    for (auto& l : DescribeCompose(bundle.get(), "item", c.compose))
      out.push_back(l);
    return out;
  };
  // A factor reads as a percentage when that is a whole number: 1.1 gives +10% and 0.8 gives −20%,
  // but 1.125 would be 12.5% and is shown as a factor. A factor of one is left out beside an add.
  // A placeholder naming no field keeps its name, as "ghost" does.
  struct Case {
    std::string change;
    std::vector<std::string> want;
  } cases[] = {
      {R"({"set":{"notes":"","code":null,"due":"2026-03-05","starts":"2026-03-05T10:00",
           "paid":false,"owner":"user:x","shop":"not-an-id"}})",
       {"code \u2192 <nil>", "Due \u2192 Mar 5, 2026", "Notes \u2192 (empty)",
        "Owner \u2192 user:x", "Paid \u2192 no", "Shop \u2192 not-an-id",
        "Starts \u2192 2026-03-05T10:00"}},
      // A person reads as their name; one nobody knows keeps the identity.
      {R"({"set":{"owner":"user:ann"}})", {"Owner \u2192 Ann Lee"}},
      {R"({"set":{"team":["user:ann","user:zed"]}})",
       {"Team \u2192 Ann Lee, user:zed"}},
      {R"({"adjust":{"qty":{"multiply":1.1}}})", {"Quantity: +10%"}},
      {R"({"adjust":{"qty":{"multiply":0.8}}})", {"Quantity: \u221220%"}},
      {R"({"adjust":{"qty":{"multiply":1.125}}})", {"Quantity: \u00d7 1.125"}},
      {R"({"adjust":{"qty":{"multiply":1,"add":5}}})", {"Quantity: +5"}},
      {R"({"adjust":{"price":{"add":-20}}})", {"Price: \u221220.00"}},
      {R"({"adjust":{"qty":{"multiply":1.1,"add":5}}})",
       {"Quantity: +10%, then +5"}},
      {R"({"adjust":{"due":{"addDays":1}}})", {"Due: +1 day"}},
      {R"({"adjust":{"due":{"addDays":-3}}})", {"Due: \u22123 days"}},
      {R"({"compose":{"full":"{first} {ghost}!"}})",
       {"Full name \u2190 First name ghost!"}},
  };
  for (const Case& c : cases) EXPECT_EQ(lines(c.change), c.want) << c.change;
  // Plain numbers are cut to four decimals for display, while the flag in the last check asks for
  // money with two fixed decimals.
  EXPECT_EQ(Signed(false, 1.0 / 3), "+0.3333");
  // Negative zero compares equal to zero but prints with a minus sign in ordinary formatting, so
  // it needs its own case.
  EXPECT_EQ(Signed(false, -0.0), "+0");
  EXPECT_EQ(Signed(true, 20), "+20.00");

  // Seven changes of one collection: a count of seven and five titles.
  std::vector<PendingChange> seven(7);
  for (int i = 0; i < 7; ++i) {
    seven[i].type = "item";
    // The blank title lies among the first five on purpose: it must appear as "Untitled" and take
    // up a place, not be passed over in favour of a later title.
    seven[i].title = i == 2 ? "  " : "t" + std::to_string(i);
  }
  json::Value p = ChangePreview(bundle.get(), seven, {}, {});
  // The count covers all seven records although five titles are listed. The set list is written
  // even when empty, because these changes describe no edits.
  EXPECT_EQ(
      json::WriteCompact(*p.Find("changes")),
      R"([{"documentType":"item","label":"Item","count":7,"titles":["t0","t1","Untitled","t3","t4"],"set":[]}])");
}

}  // namespace
}  // namespace orvane::assistant
