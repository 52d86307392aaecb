// The phrase builders of descriptions: tokens, offsets, values, calculations
// and conditions, and the word rules every sentence shares.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "design/filter_time.h"
#include "design/values.h"
#include "workflows/describe.h"
#include "workflows/template.h"
#include "workflows/tokens.h"
#include "workflows/values.h"

namespace orvane::workflows {
namespace {

// These marks surround the phrase put in place of a token, so that a reader can tell filled-in
// parts from literal text.
constexpr std::string_view kOpen = "\xE2\x80\xB9";   // ‹
constexpr std::string_view kClose = "\xE2\x80\xBA";  // ›

// Changes the letters A to Z and leaves other bytes as they are, so multi-byte UTF-8 characters
// survive and the result does not depend on the locale. The callers compare it with lists of
// lower-case English words.
std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Used to notice when a phrase would say the same word twice, such as a field labelled like the
// record type it links to.
bool EqualFold(std::string_view a, std::string_view b) {
  return design::LowerText(a) == design::LowerText(b);
}

// Q of the search phrases: the search's words and a blank when the
// definition has two or more searches and this is one of them.
std::string SearchWords(std::string_view name, const Labels& labels) {
  // The blank is part of the result so that callers can join it without checking: "the first " + q
  // + "one found" reads well both with words and with an empty q.
  if (labels.search_names.size() >= 2 && labels.search_names.contains(name))
    return SearchNameWords(name) + " ";
  return "";
}

// Takes a path split as query, name, first, field. parts is a copy because the optional "payload"
// step is cut out of it.
std::string FirstFoundPhrase(std::vector<std::string_view> parts,
                             const Labels& labels) {
  const std::string q = SearchWords(parts[1], labels);
  // query.late.first.payload.due and query.late.first.due must read the same. The size test keeps
  // a path that ends in payload at four parts, and that one is worded below as the whole record.
  if (parts.size() > 4 && parts[3] == "payload") parts.erase(parts.begin() + 3);
  // A path with no field, or one that goes deeper than a field, is worded as the record itself.
  if (parts.size() != 4) return "the first " + q + "one found";
  std::string_view f = parts[3];
  if (f == "title") return "the title of the first " + q + "one found";
  if (f == "link" || f == "type" || f == "uuid" || f == "payload")
    return "the first " + q + "one found";
  // An unknown search leaves the type empty, and the field label is then looked up without a type.
  auto it = labels.search_types.find(parts[1]);
  std::string type = it != labels.search_types.end() ? it->second : "";
  std::string l = labels.Field(type, f);
  // A label that is itself a question does not fit "the ... of", so it is quoted as a question
  // that has an answer.
  if (IsQuestionLabel(l))
    return "the answer to \xE2\x80\x9C" + l + "\xE2\x80\x9D on the first " + q +
           "one found";
  return "the " + l + " of the first " + q + "one found";
}

// Words a path of the form query, name, operation, with an optional field. A shape that is not
// recognised falls back to the humanized path, so there is some text to show for it.
std::string QueryPhrase(std::string_view path,
                        const std::vector<std::string_view>& parts,
                        const Labels& labels) {
  // The operation is read from parts[2] below, so shorter paths have to leave here.
  if (parts.size() < 3) return Humanize(path);
  const std::string q = SearchWords(parts[1], labels);
  std::string_view op = parts[2];
  const size_t n = parts.size();
  if (op == "count") return "how many " + q + "were found";
  if (op == "sum" || op == "avg" || op == "min" || op == "max") {
    if (n != 4) return Humanize(path);
    // The enclosing test has narrowed op to four values, which is why the last branch can stand
    // for max.
    std::string_view word = op == "sum"   ? "total"
                            : op == "avg" ? "average"
                            : op == "min" ? "lowest"
                                          : "highest";
    return "the " + std::string(word) + " " + q + Humanize(parts[3]);
  }
  if (op == "first") return FirstFoundPhrase(parts, labels);
  if (op == "list") return "the " + q + "ones found";
  // Lines may name several fields: query.late.lines.a.b lists both after "with", separated by
  // commas.
  if (op == "lines") {
    if (n == 3) return "the " + q + "ones found";
    std::string fields;
    for (size_t i = 3; i < n; ++i) {
      if (i > 3) fields += ", ";
      fields += Humanize(parts[i]);
    }
    return "the " + q + "ones found, with " + fields;
  }
  if (op == "emails" && n == 4)
    return "everyone in " + Humanize(parts[3]) + " across the " + q +
           "ones found";
  return Humanize(path);
}

// Words a path that starts at doc or prev. Short paths are first brought to the longer form with
// "payload" in second place, so the rest of the method handles one shape. parts is a copy because
// of that insertion.
std::string RecordPhrase(std::string_view path,
                         std::vector<std::string_view> parts,
                         std::string_view type, const Labels& labels) {
  const bool prev = parts[0] == "prev";
  const std::string r = prev ? "the previous " : "";
  // These record properties are settled before the insertion below. A field's path of the same
  // length, such as doc.status, passes through and is handled as a payload field.
  if (parts.size() == 2) {
    if (parts[1] == "link") return "a link to the record";
    if (parts[1] == "uuid") return "this record";
    if (parts[1] == "title")
      return prev ? "the record's previous title" : "the record's title";
  }
  // doc.customer.title becomes doc.payload.customer.title here. The five excluded names belong to
  // the record itself; longer paths through them, other than payload, end at the humanized path.
  if (parts.size() >= 2) {
    std::string_view second = parts[1];
    if (second != "payload" && second != "link" && second != "type" &&
        second != "uuid" && second != "title")
      parts.insert(parts.begin() + 1, "payload");
  }
  if (parts.size() >= 3 && parts[1] == "payload") {
    const std::string k = labels.Field(type, parts[2]);
    if (parts.size() == 3) return r + k;
    std::string_view f = parts[3];
    // An empty target means that the labels know no record type behind this field. Only then are
    // email, emails and name read as properties of a person; with a target they are ordinary
    // fields of the linked type.
    const std::string g = labels.LinkTarget(type, parts[2]);
    if (g.empty()) {
      if (f == "email") return "the person in " + k;
      if (f == "emails") return "everyone in " + k;
      if (f == "name") return "the name of the person in " + k;
    }
    if (f == "link") return "a link to the " + k + " record";
    if (f == "title") {
      if (g.empty()) return "the title of the record in " + k;
      std::string n = labels.Typ(g);
      // If the linked type is called the same as the field, "the title of the customer in
      // customer" would repeat itself, so the shorter form is used.
      if (EqualFold(n, k)) return "the " + k + "'s title";
      return "the title of the " + n + " in " + k;
    }
    if (g.empty()) return "the " + k + "'s " + Humanize(f);
    std::string n = labels.Field(g, f);
    // The linked field's label may equal the link's own label, giving "the customer's customer".
    // The field's name is then tried instead of its label, and if that repeats too, the phrase
    // settles on "title".
    if (!EqualFold(n, k)) return "the " + k + "'s " + n;
    std::string o = design::LowerText(Humanize(f));
    if (EqualFold(o, k)) return "the " + k + "'s title";
    return "the " + k + "'s " + o;
  }
  return Humanize(path);
}

// Turns a calculation into words from the inside out: operands are worded first, nested
// calculations by recursion, and DescribeCalc then joins them by the operation.
std::string CalcPhrase(const json::Object& calc, std::string_view type,
                       const Labels& labels) {
  const json::Value* op_v = calc.Find("op");
  std::string op =
      op_v != nullptr && op_v->is_string() ? op_v->as_string() : "";
  std::vector<std::string> parts;
  const json::Value* of = calc.Find("of");
  // Blank operands are dropped, so parts can be shorter than the operand list, and DescribeCalc
  // chooses its wording by the number that remains.
  auto add_text = [&](std::string text) {
    text = std::string(TrimBlank(text));
    if (text.empty()) return;
    parts.push_back(DescribeText(text, type, labels));
  };
  if (of != nullptr && of->is_array()) {
    for (const json::Value& e : of->as_array()) {
      const json::Value* inner = e.is_object() ? e.Find("calc") : nullptr;
      if (inner != nullptr && inner->is_object()) {
        std::string p = CalcPhrase(inner->as_object(), type, labels);
        const json::Value* iop = inner->Find("op");
        std::string iops =
            iop != nullptr && iop->is_string() ? iop->as_string() : "";
        // Brackets keep the grouping visible: a plus a nested b times c reads "a + (b × c)".
        // Operations that are worded rather than written with a sign go in without brackets.
        if (iops == "add" || iops == "subtract" || iops == "multiply" ||
            iops == "divide")
          p = "(" + p + ")";
        parts.push_back(std::move(p));
        continue;
      }
      add_text(Stringify(e));
    }
  } else {
    // An operand that is not in an array still goes through the same trimming and token wording.
    for (std::string& t : StringList(of)) add_text(std::move(t));
  }
  return DescribeCalc(op, parts, calc.Find("decimals"));
}

std::string WindowOf(const design::Filter& c) {
  return c.value ? Stringify(*c.value) : "";
}

}  // namespace

// Goes by the first letter: "order" gives "an order" and "task" gives "a task". An empty phrase
// becomes "a record", so a sentence is never left with a bare article.
std::string Article(std::string_view phrase) {
  if (phrase.empty()) return "a record";
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a UTF-8 byte can be when char is signed.
  const char c =
      static_cast<char>(std::tolower(static_cast<unsigned char>(phrase[0])));
  if (c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u')
    return "an " + std::string(phrase);
  return "a " + std::string(phrase);
}

// Puts commas between the items and the conjunction before the last one, with no comma in front of
// it: a, b, c with "or" gives "a, b or c". A single item is returned without the conjunction.
std::string JoinWords(const std::vector<std::string>& p,
                      std::string_view conj) {
  if (p.empty()) return "";
  if (p.size() == 1) return p[0];
  std::string out;
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    if (i > 0) out += ", ";
    out += p[i];
  }
  return out + " " + std::string(conj) + " " + p.back();
}

std::string SearchCountName(std::string_view path) {
  std::vector<std::string_view> parts = SplitPath(path);
  if (parts.size() != 3 || parts[0] != "query" || parts[1].empty() ||
      parts[2] != "count")
    return "";
  return std::string(parts[1]);
}

// Makes a search name readable inside a sentence: counting words are dropped, and a trailing
// qualifier moves to the front. The words "orders", "count" and "prev" come out as "previous
// orders".
std::string SearchNameWords(std::string_view name) {
  const std::string human = Humanize(name);
  std::vector<std::string> words;
  size_t i = 0;
  while (i < human.size()) {
    while (i < human.size() && human[i] == ' ') ++i;
    size_t j = i;
    while (j < human.size() && human[j] != ' ') ++j;
    if (j > i) {
      std::string w = human.substr(i, j - i);
      std::string lw = AsciiLower(w);
      // The comparison is on the lower-case copy, while the word is kept in its own case.
      if (lw != "num" && lw != "sum" && lw != "count" && lw != "total" &&
          lw != "number")
        words.push_back(std::move(w));
    }
    i = j;
  }
  // A name made up of counting words alone would leave nothing, so it is kept whole.
  if (words.empty()) return human;
  // A single word has nothing to be moved in front of.
  if (words.size() == 1) return words[0];
  // Entries must be lower case to match, and the array size has to be raised along with a new
  // entry. The same holds for the list in IsQuestionLabel.
  static constexpr std::array<std::string_view, 10> kTrailing = {
      "new",   "now",    "old",     "prev",     "after",
      "other", "before", "current", "previous", "remaining"};
  std::string last = AsciiLower(words.back());
  if (std::find(kTrailing.begin(), kTrailing.end(), last) != kTrailing.end()) {
    // The word is copied out before pop_back destroys the original.
    std::string moved = last == "prev" ? "previous" : words.back();
    words.pop_back();
    words.insert(words.begin(), std::move(moved));
  }
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// A question mark at the end settles it. Otherwise the label needs at least two words and a
// question word in front: "Is paid" counts, while "Is" and "Island" do not.
bool IsQuestionLabel(std::string_view label) {
  std::string_view t = TrimBlank(label);
  if (t.ends_with('?')) return true;
  size_t space = t.find(' ');
  if (space == std::string_view::npos) return false;
  static constexpr std::array<std::string_view, 17> kWords = {
      "do",  "is",   "was",  "why",  "has",  "how",  "did",   "who",  "are",
      "can", "were", "what", "when", "does", "have", "where", "which"};
  std::string first = AsciiLower(t.substr(0, space));
  return std::find(kWords.begin(), kWords.end(), first) != kWords.end();
}

// Copies the text and replaces each token by its marked phrase. at holds the end of the last
// token, so this relies on the matches coming in text order without overlap. Text without tokens
// comes back unchanged.
std::string DescribeText(std::string_view text, std::string_view type,
                         const Labels& labels) {
  std::string out;
  size_t at = 0;
  for (const TokenMatch& m : FindTokens(text)) {
    out.append(text.substr(at, m.begin - at));
    out += kOpen;
    out += DescribeTokenPath(m.path, type, labels);
    out += kClose;
    at = m.end;
  }
  out.append(text.substr(at));
  return out;
}

// Words a path by its first part. An offset is taken off first and the base is worded by
// recursion: base today, amount -1 and unit w give "1 week before today's date".
std::string DescribeTokenPath(std::string_view path, std::string_view type,
                              const Labels& labels) {
  if (auto o = SplitOffset(path)) {
    std::string base = DescribeTokenPath(o->base, type, labels);
    // The amount starts with its sign, which is cut off here and read again below to choose
    // between before and after.
    std::string_view number = o->amount.substr(1);
    // Minutes are "m" and months are "mo"; the last branch covers years.
    std::string_view unit = o->unit == "d"    ? "day"
                            : o->unit == "w"  ? "week"
                            : o->unit == "h"  ? "hour"
                            : o->unit == "m"  ? "minute"
                            : o->unit == "mo" ? "month"
                                              : "year";
    std::string word(unit);
    if (number != "1") word += "s";
    return std::string(number) + " " + word +
           (o->amount[0] == '-' ? " before " : " after ") + base;
  }
  std::vector<std::string_view> parts = SplitPath(path);
  std::string_view root = parts[0];
  if (root == "ai") return "the AI's answer";
  if (root == "now") return "the time";
  if (root == "seq") return "the next number";
  if (root == "today") return "today's date";
  // One wording serves both people. A property that is not listed, or a deeper path, falls back to
  // the person alone.
  if (root == "actor" || root == "owner") {
    const std::string w =
        root == "actor" ? "whoever made the change" : "the app owner";
    if (parts.size() == 2) {
      std::string_view a = parts[1];
      if (a == "name") return "the name of " + w;
      if (a == "uuid" || a == "identity") return "the id of " + w;
      if (a == "email" || a == "emails") return "the email address of " + w;
      if (a == "members") return "everyone in " + w;
    }
    return w;
  }
  if (root == "query") return QueryPhrase(path, parts, labels);
  if (root == "doc" || root == "prev")
    return RecordPhrase(path, parts, type, labels);
  return Humanize(path);
}

// Tries the most specific wording first: a calculation, then a token that is a whole record field,
// then a plain value, and last text with tokens inside.
std::string DescribeValue(const json::Value& value, std::string_view type,
                          std::string_view field, const Labels& labels) {
  if (value.is_object()) {
    const json::Value* calc = value.Find("calc");
    if (calc != nullptr && calc->is_object())
      return CalcPhrase(calc->as_object(), type, labels);
  }
  const std::string s = Stringify(value);
  // Offsets are left out here because this wording has no place for them; DescribeText words them
  // instead.
  if (auto path = WholeToken(TrimBlank(s));
      path && path->starts_with("doc.") && !SplitOffset(*path)) {
    std::string f = RecordFieldOfPath(*path);
    if (!f.empty())
      return std::string(kOpen) + "this record\xE2\x80\x99s " +
             labels.Field(type, f) + std::string(kClose);
  }
  // Without a token the value may be a stored option, so the original value is passed on rather
  // than its text, and the labels word it.
  if (!FindToken(s)) return labels.Option(type, field, value);
  return DescribeText(s, type, labels);
}

std::string DescribeCalc(std::string_view op,
                         const std::vector<std::string>& parts,
                         const json::Value* decimals) {
  auto joined = [&](std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) out += sep;
      out += parts[i];
    }
    return out;
  };
  if (op == "add") return joined(" + ");
  if (op == "subtract") return joined(" \xE2\x88\x92 ");
  if (op == "multiply") return joined(" \xC3\x97 ");
  if (op == "divide") return joined(" \xC3\xB7 ");
  // The comparative suits exactly two operands; any other number takes the superlative.
  if (op == "max")
    return (parts.size() == 2 ? "the larger of " : "the largest of ") +
           JoinWords(parts, "and");
  if (op == "min")
    return (parts.size() == 2 ? "the smaller of " : "the smallest of ") +
           JoinWords(parts, "and");
  if (op == "round") {
    std::string x = parts.size() == 1 ? parts[0] : JoinWords(parts, "and");
    int64_t d = ToInt(decimals);
    if (d == 0) return x + " rounded to a whole number";
    if (d == 1) return x + " rounded to 1 decimal place";
    return fmt::format("{} rounded to {} decimal places", x, d);
  }
  if (op == "percent" && parts.size() == 2) {
    std::string a = parts[0], b = parts[1];
    // With operands "(a + b)" and "20" this yields "20% of (a + b)" instead of "(a + b)% of 20".
    // The swap keeps the meaning, because x% of y equals y% of x.
    if (a.starts_with('(') && !b.starts_with('(')) std::swap(a, b);
    return a + "% of " + b;
  }
  if (op == "days_between" && parts.size() == 2)
    return "the number of days between " + parts[0] + " and " + parts[1];
  // Reached by unknown operations, and also by percent and days_between when they do not have
  // exactly two operands.
  return std::string(op) + " of " + JoinWords(parts, "and");
}

// Each entry is worded as an option and the last two are joined by "or". A value that is not an
// array is shown as its plain text.
std::string ListText(std::string_view type, std::string_view field,
                     const json::Value& value, const Labels& labels) {
  if (!value.is_array()) return Stringify(value);
  std::vector<std::string> items;
  for (const json::Value& e : value.as_array())
    items.push_back(labels.Option(type, field, e));
  return JoinWords(items, "or");
}

// Words one condition row. The special subjects come first, then wordings that depend on the field
// type, then the general ones, so a row falls through until something fits.
std::string ConditionText(std::string_view type, const design::Filter& c,
                          const Labels& labels) {
  const json::Value value = c.value ? *c.value : json::Value();
  const std::string& op = c.op;
  // Only in and neq have wordings of their own here; other operations read as "made by".
  if (c.field == "_actor") {
    const std::string w = labels.Option(type, "", value);
    if (op == "in")
      return "the change was made by one of " +
             ListText(type, "", value, labels);
    if (op == "neq") return "the change was made by someone other than " + w;
    return "the change was made by " + w;
  }
  // "More than 0" and "equal to 0" on a search count are worded as found something or found
  // nothing. Other limits, such as more than 3, go on to the general wording.
  if (std::string name = SearchCountName(c.field);
      !name.empty() && (op == "gt" || op == "eq") && Stringify(value) == "0") {
    std::string s =
        labels.search_names.size() >= 2 && labels.search_names.contains(name)
            ? "the " + SearchNameWords(name) + " search"
            : "the search";
    return s + (op == "gt" ? " found something" : " found nothing");
  }
  // A dot marks a token path such as query.late.count; a name without one is a field of the record
  // type.
  const std::string subject = c.field.find('.') == std::string::npos
                                  ? labels.Field(type, c.field)
                                  : DescribeTokenPath(c.field, type, labels);
  // These two timestamps get a fixed type instead of being looked up among the labels.
  const std::string ftype = c.field == "createdAt" || c.field == "updatedAt"
                                ? "datetime"
                                : labels.FieldTypeOf(type, c.field);
  const std::string v = DescribeValue(value, type, c.field, labels);
  if (ftype == "checkbox" && (op == "eq" || op == "neq")) {
    const std::string t = Stringify(value);
    if (t == "true" || t == "false") {
      // Two negatives make a tick: "eq true" and "neq false" both read as ticked, "eq false" and
      // "neq true" as not ticked.
      const bool ticked = (t == "true") == (op == "eq");
      return subject + (ticked ? " is ticked" : " is not ticked");
    }
  }
  // Only the order comparisons differ for dates; the remaining operations use the wordings below.
  if (ftype == "date" || ftype == "datetime") {
    if (op == "gt") return subject + " is after " + v;
    if (op == "lt") return subject + " is before " + v;
    if (op == "gte") return subject + " is on or after " + v;
    if (op == "lte") return subject + " is on or before " + v;
  }
  if (op == "eq") return subject + " is " + v;
  if (op == "neq") return subject + " is not " + v;
  if (op == "gt") return subject + " is more than " + v;
  if (op == "lt") return subject + " is less than " + v;
  if (op == "gte") return subject + " is at least " + v;
  if (op == "lte") return subject + " is at most " + v;
  if (op == "in")
    return subject + " is one of " + ListText(type, c.field, value, labels);
  if (op == "contains") return subject + " contains " + v;
  if (op == "empty") return subject + " is empty";
  if (op == "not_empty") return subject + " is filled in";
  if (op == "within")
    return subject + " is " + design::WindowPhrase(WindowOf(c));
  if (op == "not_within")
    return subject + " is not " + design::WindowPhrase(WindowOf(c));
  if (op == "anniversary")
    return subject + " falls " + design::WindowPhrase(WindowOf(c)) +
           ", any year";
  // An operation without a wording is shown by its own name, so the row still appears in the
  // description.
  return subject + " " + op + " " + v;
}

}  // namespace orvane::workflows
