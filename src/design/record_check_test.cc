#include "design/record_check.h"

#include <gtest/gtest.h>

#include "design/record_document.h"
#include "design/test_json.h"

namespace orvane::design {
namespace {

using test_json::J;
using test_json::Obj;

constexpr const char* kForm = R"({"documentType":"contact","fields":[
  {"name":"name","label":"Name","type":"text","required":true},
  {"name":"kind","type":"select","options":["person","company"]},
  {"name":"vat","label":"VAT number","type":"text","required":true,
   "condition":{"field":"kind","op":"eq","value":"company"}},
  {"name":"email","label":"E-mail","type":"email"},
  {"name":"phone","label":"Phone","type":"phone"},
  {"name":"site","label":"Site","type":"url"},
  {"name":"qty","label":"Quantity","type":"number","min":20,"max":1000000},
  {"name":"price","label":"Price","type":"currency","min":0.5},
  {"name":"stars","label":"Stars","type":"rating"},
  {"name":"born","label":"Born","type":"date"},
  {"name":"vip","label":"VIP","type":"checkbox"},
  {"name":"tags","label":"Tags","type":"multiselect","options":["a","b"]},
  {"name":"any","label":"Any","type":"select"},
  {"name":"invoice","label":"Invoice","type":"text","format":"INV-####"},
  {"name":"code","label":"Code","type":"text","format":"??-#"},
  {"name":"calc","type":"computed","computed":"x","required":true},
  {"name":"files","type":"attachment","required":true}]})";

const Form& TheForm() {
  static const Form form = *ParseForm(Obj(kForm));
  return form;
}

std::string Check(std::string_view payload,
                  std::optional<std::string_view> previous = {}) {
  const json::Object now = Obj(payload);
  const RecordFields record{"", 0, 0, &now};
  json::Object before;
  RecordFields prev{"", 0, 0, &before};
  if (previous) before = Obj(*previous);
  auto st =
      ValidateDocumentUpdate(&TheForm(), &record, previous ? &prev : nullptr);
  if (st) return "";
  EXPECT_TRUE(st.error().Is(base::ErrorKind::kValidation));
  return st.error().message();
}

TEST(ValidateDocumentUpdateTest, NewRecords) {
  struct Case {
    const char* payload;
    const char* want;
  };
  const Case cases[] = {
      {R"({"name":"Ann"})", ""},
      {R"({})", "Name is required"},
      {R"({"name":""})", "Name is required"},
      {R"({"name":[]})", "Name is required"},
      // Required only when the condition matches.
      {R"({"name":"Ann","kind":"person"})", ""},
      {R"({"name":"Ann","kind":"company"})", "VAT number is required"},
      // E-mail, phone, URL.
      {R"({"name":"A","email":"ann@example.com"})", ""},
      {R"({"name":"A","email":"Ann <ann@example.com>"})",
       "E-mail: Ann <ann@example.com> is not a valid email address"},
      {R"({"name":"A","email":"ann@localhost"})",
       "E-mail: ann@localhost is not a valid email address"},
      {R"({"name":"A","email":5})", "E-mail: 5 is not a valid email address"},
      {R"({"name":"A","phone":"+1 (555) 123-4567"})", ""},
      {R"({"name":"A","phone":"123456"})",
       "Phone: 123456 is not a valid phone number"},
      {R"({"name":"A","phone":"555 1234 ext. 1234"})", ""},
      {R"({"name":"A","site":"example"})", "Site: example is not a valid URL"},
      {R"({"name":"A","site":"https://example"})", ""},
      // Numbers and their range; the bound is printed in plain decimals.
      {R"({"name":"A","qty":"25"})", ""},
      {R"({"name":"A","qty":25.0})", ""},
      {R"({"name":"A","qty":"12.5"})", "Quantity: 12.5 must be 20 or more"},
      {R"({"name":"A","qty":12.5})", "Quantity: 12.5 must be 20 or more"},
      {R"({"name":"A","qty":2e6})", "Quantity: 2e6 must be 1000000 or less"},
      {R"({"name":"A","price":"0.25"})", "Price: 0.25 must be 0.5 or more"},
      {R"({"name":"A","qty":"NaN"})", "Quantity: NaN is not a number"},
      {R"({"name":"A","qty":"Infinity"})",
       "Quantity: Infinity is not a number"},
      {R"({"name":"A","stars":"-inf"})", "Stars: -inf is not a number"},
      {R"({"name":"A","qty":"0x1.4p5"})", ""},
      {R"({"name":"A","qty":true})", "Quantity: true is not a number"},
      // Dates.
      {R"({"name":"A","born":123})", ""},
      {R"({"name":"A","born":"-42"})", ""},
      {R"({"name":"A","born":"1.5"})", "Born: 1.5 is not a date"},
      {R"({"name":"A","born":"2024-02-29"})", ""},
      {R"({"name":"A","born":"2023-02-29"})", "Born: 2023-02-29 is not a date"},
      {R"({"name":"A","born":"2024-02-29T10:00:00+01:00"})", ""},
      {R"({"name":"A","born":["2024-02-29"]})",
       "Born: [2024-02-29] is not a date"},
      // Checkbox and choices.
      {R"({"name":"A","vip":"yes"})",
       "VIP: a checkbox is either ticked or not"},
      {R"({"name":"A","vip":false})", ""},
      {R"({"name":"A","kind":"robot"})", "kind: robot is not a listed option"},
      {R"({"name":"A","kind":1})", "kind: 1 is not a listed option"},
      {R"({"name":"A","any":{"x":1}})", ""},
      {R"({"name":"A","tags":["a",3]})", ""},
      {R"({"name":"A","tags":["a","z"]})",
       R"(Tags: "z" is not a listed option)"},
      {R"({"name":"A","tags":"b"})", ""},
      {R"({"name":"A","tags":7})", ""},
      // Masks.
      {R"({"name":"A","invoice":"  inv-0042 "})", ""},
      {R"({"name":"A","invoice":"INV-42"})",
       R"(Invoice: "INV-42" must look like INV-#### (# is a number, ? is a letter))"},
      {R"({"name":"A","code":"Éa-7"})", ""},
      {R"({"name":"A","code":"1a-7"})",
       R"(Code: "1a-7" must look like ??-# (# is a number, ? is a letter))"},
      {R"({"name":"A","invoice":42})", ""},
      // The first failure in field order wins.
      {R"({"email":"bad","phone":"bad"})", "Name is required"},
  };
  for (const Case& c : cases) EXPECT_EQ(Check(c.payload), c.want) << c.payload;
}

TEST(ValidateDocumentUpdateTest, UpdatesKeepOldData) {
  struct Case {
    const char* payload;
    const char* previous;
    const char* want;
  };
  const Case cases[] = {
      // An empty required field may stay empty; clearing it fails.
      {R"({"email":"x@y.z"})", R"({"name":""})", ""},
      {R"({})", R"({})", ""},
      {R"({"name":""})", R"({"name":"Ann"})", "Name is required"},
      // An unchanged invalid value passes; a changed one does not.
      {R"({"name":"A","email":"not-an-address"})",
       R"({"email":"not-an-address"})", ""},
      {R"({"name":"A","email":"other-bad"})", R"({"email":"not-an-address"})",
       "E-mail: other-bad is not a valid email address"},
      {R"({"name":"A","any":{"b":1,"a":[1,2]}})",
       R"({"any":{"a":[1,2],"b":1}})", ""},
      // A retired option stays valid where the record already held it.
      {R"({"name":"A","kind":"retired"})", R"({"kind":"retired"})", ""},
      {R"({"name":"A","tags":["a","gone"]})", R"({"tags":["gone"]})", ""},
      {R"({"name":"A","tags":["gone","new"]})", R"({"tags":["gone"]})",
       R"(Tags: "gone" is not a listed option)"},
      {R"({"name":"A","kind":"retired"})", R"({"kind":"person"})",
       "kind: retired is not a listed option"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Check(c.payload, c.previous), c.want)
        << c.payload << " after " << c.previous;
  }
  const RecordFields* none = nullptr;
  EXPECT_TRUE(ValidateDocumentUpdate(nullptr, none, none).has_value());
}

TEST(ValidateDocumentUpdateTest, Documents) {
  model::Document before;
  before.payload = Obj(R"({"name":"Ann","email":"old-bad"})");
  model::Document after = before;
  EXPECT_TRUE(ValidateDocumentUpdate(&TheForm(), &after, &before).has_value());
  EXPECT_EQ(
      ValidateDocumentUpdate(&TheForm(), &after, nullptr).error().message(),
      "E-mail: old-bad is not a valid email address");
  model::Document no_payload;
  no_payload.title = "Ann";
  EXPECT_EQ(ValidateDocumentUpdate(&TheForm(), &no_payload, nullptr)
                .error()
                .message(),
            "Name is required");
  auto title_filter =
      FilterFromJson(J(R"({"field":"title","op":"eq","value":"Ann"})"));
  EXPECT_TRUE(EvalFilter(*title_filter, no_payload));
}

TEST(ValueTestsTest, Email) {
  const std::pair<const char*, bool> cases[] = {
      {"ann@example.com", true},
      {" ann.b+x@mail.example.org ", true},
      {"j\u00f6rg@b\u00fccher.de", true},
      {"a@[192.168.0.1]", true},
      {"ann@localhost", false},
      {"ann@example", false},
      {"@example.com", false},
      {"ann.@example.com", false},
      {"a..b@example.com", false},
      {"\"ann\"@example.com", false},
      {"Ann <ann@example.com>", false},
      {"ann@exa mple.com", false},
      {"ann@example.com (home)", false},
      {"", false},
      {"ann", false},
      {"a@b@c.com", false},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(check::IsEmailValue(text), want) << text;
}

TEST(ValueTestsTest, Phone) {
  const std::pair<const char*, bool> cases[] = {
      {"5551234", true},
      {"555123", false},
      {"+44 20 7946 0958", true},
      {"44+ 20 7946 0958", false},
      {"(555) 123-4567", true},
      {"555.123.4567 x1234", true},
      {"555-1234 ext. 1234", true},
      {"555-1234 ext 12", true},
      {"555-1234 #99", true},
      {"555-123x1234567", false},
      {"555-1234 ext. 1234567", false},
      {"call 5551234", false},
      {"", false},
      {"   ", false},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(check::IsPhoneValue(text), want) << text;
  EXPECT_EQ(check::TrimPhoneExtension("555-1234 x1234"), "555-1234 ");
  EXPECT_EQ(check::TrimPhoneExtension("555-1234 x1234567"),
            "555-1234 x1234567");
  // Lower-casing that changes the length leaves the text alone.
  EXPECT_EQ(check::TrimPhoneExtension("\u0130 555 x12"), "\u0130 555 x12");
}

TEST(ValueTestsTest, URL) {
  const std::pair<const char*, bool> cases[] = {
      {"example.com", true},
      {"example", false},
      {"https://example", true},
      {"HTTP://Example.com/a?b#c", true},
      {"ftp://example.com", false},
      {"https://", false},
      {"https://example.com:80x", false},
      {"https://example.com:8080/x", true},
      {"https://user:pw@example.com", true},
      {"https://exa mple.com", false},
      {"https://[::1]:8080/", true},
      {"https://example.com/%zz", false},
      {"https://exa|mple.com", false},
      {" www.example.com/path ", true},
      {"", false},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(check::IsURLValue(text), want) << text;
}

TEST(ValueTestsTest, Format) {
  struct Case {
    const char* mask;
    const char* text;
    bool want;
  };
  const Case cases[] = {
      {"INV-####", "inv-0042", true},
      {"INV-####", "INV-42", false},
      {"?\?-#", "\u00e9\u00df-1", true},
      {"?\?-#", "a1-1", false},
      {"#", "\u0661", false},
      {"", "", true},
      {"\u00c9#", "\u00e92", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check::MatchesFormat(c.mask, c.text), c.want)
        << c.mask << " " << c.text;
  }
}

TEST(MoneyTextTest, Amounts) {
  Field currency;
  currency.type = "currency";
  struct Case {
    const char* code;
    const char* value;
    const char* want;  // nullptr: no text
  };
  const Case cases[] = {
      {"", "1234567.891", "$1,234,567.89"},
      {"chf", "-5", "-5.00 CHF"},
      {"EUR", R"("0.5")", "\u20ac0.50"},
      {"gbp", R"(" 12 ")", "\u00a312.00"},
      {"USD", "1.005", "$1.00"},
      {"", "-0", "$0.00"},
      {"", "999", "$999.00"},
      {"", "1000", "$1,000.00"},
      {"", R"("abc")", nullptr},
      {"", "true", nullptr},
      {"", R"("NaN")", nullptr},
      {"", "1e300", nullptr},
  };
  for (const Case& c : cases) {
    currency.currency = c.code;
    const json::Value v = J(c.value);
    auto [text, ok] = MoneyText(&currency, &v);
    if (c.want == nullptr) {
      EXPECT_FALSE(ok) << c.value;
    } else {
      EXPECT_TRUE(ok) << c.value;
      EXPECT_EQ(text, c.want) << c.value;
    }
  }
  Field number;
  number.type = "number";
  const json::Value five = J("5");
  EXPECT_FALSE(MoneyText(&number, &five).second);
  EXPECT_FALSE(MoneyText(nullptr, &five).second);
  EXPECT_FALSE(MoneyText(&currency, nullptr).second);
}

}  // namespace
}  // namespace orvane::design
