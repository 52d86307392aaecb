// One line per step of the plain-language description.
#include <fmt/format.h>

#include <algorithm>
#include <boost/url/parse.hpp>

#include "design/related.h"
#include "workflows/conditions.h"
#include "workflows/describe.h"
#include "workflows/template.h"
#include "workflows/tokens.h"
#include "workflows/values.h"

namespace orvane::workflows {
namespace {

// Turns one workflow step into a short sentence plus an optional detail line for the
// plain-language description. DescribeStep is the entry: it settles which collection the step's
// tokens refer to, writes named calculations out in words, picks the branch for the op, and
// finally puts the forEach and onlyIf wording in front. The helpers before it word single pieces,
// such as a target, a recipient, a search or the first telling line of an email body, with names
// taken from the Labels passed in. Nothing is kept between calls.
std::string P(const json::Object& params, std::string_view key) {
  return Stringify(params.Find(key));
}

// An absent doc and the trigger record's own token mean the same record. DescribeStep,
// DescribeTarget and UpdateSentence all rely on this one test.
bool OwnTarget(const std::string& doc) {
  return doc.empty() || doc == "{{doc.uuid}}";
}

// The ellipsis, written as UTF-8 bytes, is added only when a line break is left after trimming, so
// it marks text that really was cut.
std::string FirstLine(std::string_view text) {
  std::string_view t = TrimBlank(text);
  size_t nl = t.find_first_of("\r\n");
  if (nl == std::string_view::npos) return std::string(t);
  return std::string(TrimBlank(t.substr(0, nl))) + " \xE2\x80\xA6";
}

// Both results are views into t, whose text must outlive them. Without a newline the whole text is
// the first line and the rest is empty; substr accepts npos as a length.
std::string_view RestAfterFirstLine(std::string_view t,
                                    std::string_view* first) {
  size_t nl = t.find('\n');
  *first = t.substr(0, nl);
  return nl == std::string_view::npos ? "" : t.substr(nl + 1);
}

// Drops an opening such as "Hi {{doc.payload.name}}," so that the description shows a line with
// content. The line goes only if more text follows, it ends in a comma, has at most four words and
// starts with a known greeting; otherwise the trimmed text comes back whole.
std::string SkipGreeting(std::string_view text) {
  std::string_view t = TrimBlank(text);
  std::string_view first;
  std::string_view rest = RestAfterFirstLine(t, &first);
  if (t.find('\n') == std::string_view::npos) return std::string(t);
  std::string_view line = TrimBlank(first);
  if (!line.ends_with(',')) return std::string(t);
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    // The test skips the empty piece that trailing spaces would leave.
    if (j > i) words.emplace_back(line.substr(i, j - i));
    i = j;
  }
  // The limit keeps a real sentence that opens with a greeting word: "Good news about the order
  // you placed," has seven words and stays.
  if (words.empty() || words.size() > 4) return std::string(t);
  std::string w = words[0];
  for (char& c : w) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // A one-word greeting such as "Hello," still carries its comma here and would not match the
  // list.
  if (w.ends_with(',')) w.pop_back();
  static constexpr std::array<std::string_view, 6> kGreetings = {
      "hi", "hey", "dear", "good", "hello", "morning"};
  if (std::find(kGreetings.begin(), kGreetings.end(), w) == kGreetings.end())
    return std::string(t);
  return std::string(TrimBlank(rest));
}

// Cuts out tokens from the left. A "{{" without a closing "}}" ends the loop and stays in the
// text.
std::string WithoutTokens(std::string_view text) {
  std::string s(text);
  while (true) {
    size_t open = s.find("{{");
    if (open == std::string::npos) break;
    size_t close = s.find("}}", open + 2);
    if (close == std::string::npos) break;
    s.erase(open, close + 2 - open);
  }
  return std::string(TrimBlank(s));
}

// Drops a first line that ends in a colon, such as "Details:", to show what it leads to. The line
// is kept when the next one is nothing but tokens, because "See it here:" tells a reader more than
// a bare token.
std::string SkipLeadIn(std::string_view text) {
  if (text.find('\n') == std::string_view::npos) return std::string(text);
  std::string_view first;
  std::string_view rest = RestAfterFirstLine(text, &first);
  if (!TrimBlank(first).ends_with(':')) return std::string(text);
  std::string_view trimmed = TrimBlank(rest);
  std::string_view next;
  RestAfterFirstLine(trimmed, &next);
  if (WithoutTokens(next).empty()) return std::string(text);
  return std::string(trimmed);
}

// Looks only inside closed tokens, so the word "link" in plain text does not count.
bool HasLinkToken(std::string_view text) {
  size_t at = 0;
  while (true) {
    size_t open = text.find("{{", at);
    if (open == std::string_view::npos) return false;
    size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) return false;
    std::string_view inside =
        TrimBlank(text.substr(open + 2, close - open - 2));
    if (inside == "doc.link" || inside.ends_with(".link")) return true;
    at = close + 2;
  }
}

// Rebuilds a JSON value with the calc tokens in its strings put into words, descending into arrays
// and objects. Keys and values of other kinds stay as they are.
json::Value ReplaceCalcTokens(const json::Value& v, const json::Object& calcs,
                              std::string_view type, const Labels& labels) {
  if (v.is_string()) {
    const std::string& s = v.as_string();
    std::string out;
    size_t at = 0;
    for (const TokenMatch& m : FindTokens(s)) {
      std::vector<std::string_view> parts = SplitPath(m.path);
      if (parts.size() == 2 && parts[0] == "calc") {
        // at moves only after a replacement, so a calc token with an unknown name is copied out
        // later as written, along with the text around it.
        if (const json::Value* c = calcs.Find(parts[1])) {
          out.append(s, at, m.begin - at);
          out += DescribeValue(*c, type, "", labels);
          at = m.end;
        }
      }
    }
    out.append(s, at, std::string::npos);
    return json::Value(std::move(out));
  }
  if (v.is_array()) {
    json::Array a;
    for (const json::Value& e : v.as_array())
      a.push_back(ReplaceCalcTokens(e, calcs, type, labels));
    return json::Value(std::move(a));
  }
  if (v.is_object()) {
    json::Object o;
    for (const auto& [k, e] : v.as_object())
      o.Set(k, ReplaceCalcTokens(e, calcs, type, labels));
    return json::Value(std::move(o));
  }
  return v;
}

// Works on a copy, so the caller's raw params keep their tokens, which DescribeStep needs for
// email bodies. The calcs entry is erased from the copy once its formulas stand where the tokens
// were.
json::Object DescribeNamedCalcs(const json::Object& params,
                                std::string_view type, const Labels& labels) {
  const json::Value* calcs = params.Find("calcs");
  if (calcs == nullptr || !calcs->is_object() || calcs->as_object().empty())
    return params;
  json::Value copy =
      ReplaceCalcTokens(json::Value(params), calcs->as_object(), type, labels);
  copy.as_object().Erase("calcs");
  return std::move(copy.as_object());
}

std::string DescribeTarget(const std::string& target, std::string_view type,
                           const Definition& def, const Labels& labels) {
  if (OwnTarget(target))
    return def.trigger.kind == "scheduled" ? "each record" : "this record";
  // Takes the name between the prefix and the closing braces, up to the first dot:
  // "{{doc.payload.client.uuid}}" gives "client". Both ends must be tested before the call, or the
  // length could wrap around.
  auto first_name = [&](std::string_view prefix) {
    std::string_view inner = std::string_view(target).substr(
        prefix.size(), target.size() - prefix.size() - 2);
    return inner.substr(0, inner.find('.'));
  };
  if (target.starts_with("{{doc.payload.") && target.ends_with("}}"))
    return "the linked " + labels.Field(type, first_name("{{doc.payload."));
  if (target.starts_with("{{prev.payload.") && target.ends_with("}}"))
    return "the " + labels.Field(type, first_name("{{prev.payload.")) +
           " it was on before";
  if (target.starts_with("{{query.")) return "the first one found";
  return "the record " + target;
}

// Takes a whole token, a group:, user: or role: entry, or other text such as a literal address,
// which is returned trimmed but otherwise as it stands.
std::string DescribeRecipient(std::string_view raw, std::string_view type,
                              const Labels& labels) {
  std::string_view text = TrimBlank(raw);
  if (text.empty()) return "nobody (no address)";
  if (auto path = WholeToken(text)) {
    if (path->starts_with("doc.payload.")) {
      // 12 is the length of "doc.payload.". A further dot means the path goes deeper than a field
      // of this collection, so its type is not looked up here and DescribeTokenPath words it.
      std::string_view field = path->substr(12);
      if (field.find('.') == std::string_view::npos) {
        std::string ftype = field == "createdAt" || field == "updatedAt"
                                ? "datetime"
                                : labels.FieldTypeOf(type, field);
        if (ftype == "email")
          return "the address in " + labels.Field(type, field);
      }
    }
    std::string phrase = DescribeTokenPath(*path, type, labels);
    // The sentence already says "send an email to", so this opening would only repeat it.
    constexpr std::string_view kPrefix = "the email address of ";
    if (phrase.starts_with(kPrefix)) phrase.erase(0, kPrefix.size());
    return phrase;
  }
  if (text.starts_with("group:")) return "everyone in " + labels.Person(text);
  if (text.starts_with("user:") || text.starts_with("role:"))
    return labels.Person(text);
  return std::string(text);
}

// created is the collection being written and gives the field labels, while type is the one that
// tokens in the values refer to. Swapping them would take the labels from the wrong collection.
std::string DescribeFields(const json::Value* payload,
                           const std::string& title_param,
                           std::string_view created, std::string_view type,
                           const Labels& labels) {
  std::string title = title_param;
  if (title.empty() && payload != nullptr && payload->is_object()) {
    const json::Value* t = payload->Find("title");
    if (t != nullptr && t->is_string()) title = t->as_string();
  }
  std::vector<std::string> parts;
  if (!title.empty())
    parts.push_back("Title: " + DescribeText(title, type, labels));
  if (payload != nullptr && payload->is_object()) {
    std::vector<const json::Object::Member*> members;
    for (const auto& m : payload->as_object()) members.push_back(&m);
    // Sorting by field name keeps the text the same whatever order the payload was stored in.
    std::sort(members.begin(), members.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* m : members) {
      // The payload's title is left out only when it equals the title already shown; if the title
      // param says something else, both appear.
      if (m->first == "title" && m->second.is_string() &&
          m->second.as_string() == title)
        continue;
      parts.push_back(labels.Field(created, m->first) + ": " +
                      DescribeValue(m->second, type, m->first, labels));
    }
  }
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += " \xC2\xB7 ";
    out += p;
  }
  return out;
}

std::string SetText(const std::string& label, const json::Value* value,
                    std::string_view type, std::string_view field,
                    const Labels& labels) {
  // This has to come first, because the lines below dereference value. A value that prints as
  // empty counts as clearing the field.
  if (value == nullptr || Stringify(value).empty()) return "clear " + label;
  if (value->is_bool()) return (value->as_bool() ? "tick " : "untick ") + label;
  return "set " + label + " to " + DescribeValue(*value, type, field, labels);
}

// Fits the wording to the field's type and the number wanted. A number field sorted descending
// gives "(the largest one by …)" for n = 1, "(the 3 largest by …)" for n = 3 and "(by …, largest
// first)" for n = 0. A text field ascending with n = 3 gives "(the first 3 by …)".
std::string OrderPhrase(std::string_view type, const std::string& field,
                        bool desc, int64_t n, const Labels& labels) {
  std::string l = labels.Field(type, field);
  if (l.empty()) l = field;
  const std::string ft = field == "createdAt" || field == "updatedAt"
                             ? "datetime"
                             : labels.FieldTypeOf(type, field);
  std::string word, words;
  if (ft == "nps" || ft == "number" || ft == "rating" || ft == "slider" ||
      ft == "currency") {
    word = desc ? "largest" : "smallest";
  } else if (ft == "date" || ft == "datetime") {
    word = desc ? "latest" : "earliest";
  } else {
    word = desc ? "last" : "first";
  }
  if (word == "first" || word == "last") {
    words = desc ? "Z to A" : "A to Z";
  } else {
    words = word + " first";
  }
  const bool fl = word == "first" || word == "last";
  if (n == 1) {
    if (fl) return fmt::format("(the {} one by {})", word, l);
    return fmt::format("(the {} one by {})", word, l);
  }
  if (n > 1) {
    if (fl) return fmt::format("(the {} {} by {})", word, n, l);
    return fmt::format("(the {} {} by {})", n, word, l);
  }
  return fmt::format("(by {}, {})", l, words);
}

// Conditions that fail to parse, or parse to nothing, give an empty list, and the callers then
// leave the clause out. Only the top-level children are listed; the callers join them with "and".
std::vector<std::string> ConditionPhrases(const json::Value* rows,
                                          std::string_view type,
                                          const Labels& labels) {
  std::vector<std::string> out;
  auto parsed = ParseConditions(rows);
  if (!parsed || *parsed == nullptr) return out;
  for (const design::FilterPtr& c : (*parsed)->children)
    out.push_back(ConditionText(type, *c, labels));
  return out;
}

std::string SearchSentence(const json::Object& params, const Labels& labels) {
  const std::string type = P(params, "type");
  std::string out = design::Pluralize(labels.Typ(type));
  std::vector<std::string> conds;
  if (const json::Value* f = params.Find("filter");
      f != nullptr && f->is_object()) {
    std::vector<const json::Object::Member*> pairs;
    for (const auto& m : f->as_object()) pairs.push_back(&m);
    std::sort(pairs.begin(), pairs.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* m : pairs) {
      // The short filter form, a map of field to value, is rewritten as equality conditions so
      // that ConditionText words it in the same way as the rows of "where".
      design::Filter c;
      c.kind = "condition";
      c.field = m->first;
      c.op = "eq";
      c.value = m->second;
      conds.push_back(ConditionText(type, c, labels));
    }
  }
  for (std::string& c : ConditionPhrases(params.Find("where"), type, labels))
    conds.push_back(std::move(c));
  if (!conds.empty()) out += " where " + JoinWords(conds, "and");
  // The loop order fixes the sentence: "with no" is said before "with a", whatever the order in
  // the params.
  for (std::string_view key : {"without", "with"}) {
    const json::Value* rel = params.Find(key);
    if (rel == nullptr || !rel->is_object()) continue;
    const std::string u = Stringify(rel->Find("type"));
    std::string noun = labels.Typ(u);
    // Lower-cases ASCII letters for use in mid-sentence; the bytes of other characters pass
    // unchanged.
    for (char& c : noun) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    out += (key == "without" ? " with no " : " with a ") + noun;
    std::vector<std::string> rc =
        ConditionPhrases(rel->Find("where"), u, labels);
    if (!rc.empty()) out += " where " + JoinWords(rc, "and");
  }
  const int64_t limit = ToInt(params.Find("limit"));
  // Only the first sort key is worded. Without a usable one, a positive limit is described as
  // picking the most recently updated records, and without either nothing is added.
  auto sort = ParseSortKeys(params.Find("sort"));
  if (sort && !sort->empty()) {
    out += " " +
           OrderPhrase(type, (*sort)[0].field, (*sort)[0].desc, limit, labels);
  } else if (limit == 1) {
    out += " (the most recently updated one)";
  } else if (limit > 1) {
    out += fmt::format(" (the {} most recently updated)", limit);
  }
  return out;
}

std::string UpdateSentence(const json::Object& params,
                           const std::string& target, std::string_view type,
                           const Labels& labels) {
  auto is_true = [&](std::string_view k) {
    const json::Value* v = params.Find(k);
    return v != nullptr && v->is_bool() && v->as_bool();
  };
  // A true delete or restore makes up the whole sentence: other changes in the same params are not
  // mentioned, and delete wins over restore.
  if (is_true("delete")) return "move " + target + " to the trash";
  if (is_true("restore")) return "restore " + target + " from the trash";
  // d is empty when doc points at another record, because type does not describe that record's
  // fields. The text of append and title still uses type, since its tokens refer to that
  // collection and not to the record being changed.
  const std::string d = OwnTarget(P(params, "doc")) ? std::string(type) : "";
  std::vector<std::string> changes;
  if (const json::Value* set = params.Find("set");
      set != nullptr && set->is_object()) {
    std::vector<const json::Object::Member*> m;
    for (const auto& x : set->as_object()) m.push_back(&x);
    std::sort(m.begin(), m.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* x : m)
      changes.push_back(
          SetText(labels.Field(d, x->first), &x->second, d, x->first, labels));
  }
  if (const json::Value* sf = params.Find("set_field");
      sf != nullptr && sf->is_object()) {
    std::string field = Stringify(sf->Find("field"));
    changes.push_back(
        SetText(labels.Field(d, field), sf->Find("value"), d, field, labels));
  }
  if (const json::Value* ap = params.Find("append");
      ap != nullptr && ap->is_object()) {
    for (const auto& [k, v] : ap->as_object())
      changes.push_back("add to " + labels.Field(d, k) + ": " +
                        DescribeText(Stringify(v), type, labels));
  }
  if (std::string title = P(params, "title"); !title.empty())
    changes.push_back("set the title to " + DescribeText(title, type, labels));
  if (changes.empty()) changes.push_back("change nothing");
  std::string joined = JoinWords(changes, "and");
  // "it" comes from DescribeStep for a forEach step, where the prefix added later already names
  // the record, as in "for each one found, set …".
  if (target == "it") return joined;
  return "on " + target + ", " + joined;
}

// Shows host and port without path, query or user details. Text that does not parse as a URI with
// a host, such as one still holding a "{{" token, is shown whole.
std::string WebhookHost(const std::string& url) {
  auto u = boost::urls::parse_uri(url);
  if (!u || !u->has_authority() || u->encoded_host().empty()) return url;
  std::string host(u->encoded_host_and_port());
  return host;
}

}  // namespace

// type starts as the trigger's collection and changes to the searched one only if forEach names a
// search that labels knows. Everything below is worded against the result. An op without a branch
// of its own is shown by its name.
Line DescribeStep(const Definition& def, std::string_view op,
                  const json::Object& raw, std::string_view trigger_type,
                  const Labels& labels) {
  const std::string for_each = P(raw, "forEach");
  std::string type(trigger_type);
  bool fan_out = false;
  if (!for_each.empty()) {
    auto it = labels.search_types.find(for_each);
    if (it != labels.search_types.end() && !it->second.empty()) {
      type = it->second;
      fan_out = true;
    }
  }
  // Has to follow the forEach lookup, because the formulas are worded against type.
  const json::Object params = DescribeNamedCalcs(raw, type, labels);
  const std::string doc = P(params, "doc");
  // Only a known forEach turns the target into "it"; a doc that names another record is still
  // described in full.
  const std::string target =
      fan_out && OwnTarget(doc) ? "it" : DescribeTarget(doc, type, def, labels);
  Line line{"then", "", ""};
  if (op == "ask_ai") {
    line.kind = "uses_ai";
    line.text =
        "ask AI: " + DescribeText(FirstLine(P(params, "prompt")), type, labels);
    std::vector<std::string> sub;
    std::vector<std::string> options = StringList(params.Find("options"));
    if (!options.empty())
      sub.push_back("it must answer one of " + JoinWords(options, "or"));
    if (std::string field = P(params, "field"); !field.empty()) {
      sub.push_back("the answer is saved in " +
                    labels.Field(OwnTarget(doc) ? type : "", field));
    }
    for (size_t i = 0; i < sub.size(); ++i)
      line.sub += (i > 0 ? " \xC2\xB7 " : "") + sub[i];
  } else if (op == "send_email") {
    line.text =
        "send an email to " + DescribeRecipient(P(params, "to"), type, labels);
    std::vector<std::string> sub;
    if (std::string subject = P(params, "subject"); !subject.empty())
      sub.push_back("Subject: " + DescribeText(subject, type, labels));
    if (std::string body = P(params, "body"); !body.empty()) {
      // The greeting goes first, since SkipLeadIn looks only at the first line it is given. A body
      // with the lines "Hi all,", "Details:", "Paid today" and "Thanks" is shown as "Paid today
      // …".
      const std::string shown = FirstLine(SkipLeadIn(SkipGreeting(body)));
      sub.push_back("Body: " + DescribeText(shown, type, labels));
      // The link is mentioned only when its token fell in the part of the body that was cut away.
      if (HasLinkToken(body) && !HasLinkToken(shown))
        sub.push_back("with a link to the record");
      const json::Value* calcs = raw.Find("calcs");
      if (calcs != nullptr && calcs->is_object() &&
          !calcs->as_object().empty()) {
        // In params the known calc tokens are already replaced, so the raw body is searched for
        // calculations that the shown line leaves out. seen keeps a token used twice from being
        // listed twice.
        const std::string raw_body = P(raw, "body");
        const std::string raw_shown =
            FirstLine(SkipLeadIn(SkipGreeting(raw_body)));
        std::vector<std::string> seen;
        for (const TokenMatch& m : FindTokens(raw_body)) {
          std::vector<std::string_view> parts = SplitPath(m.path);
          if (parts.size() != 2 || parts[0] != "calc") continue;
          const json::Value* c = calcs->as_object().Find(parts[1]);
          if (c == nullptr) continue;
          std::string whole = raw_body.substr(m.begin, m.end - m.begin);
          if (raw_shown.find(whole) != std::string::npos ||
              std::find(seen.begin(), seen.end(), whole) != seen.end())
            continue;
          seen.push_back(whole);
          sub.push_back("with " + DescribeValue(*c, type, "", labels));
        }
      }
    }
    if (const json::Value* pdf = params.Find("attachPdf");
        pdf != nullptr && pdf->is_bool() && pdf->as_bool())
      sub.push_back("with the record's latest PDF attached");
    for (size_t i = 0; i < sub.size(); ++i)
      line.sub += (i > 0 ? " \xC2\xB7 " : "") + sub[i];
  } else if (op == "notify_user") {
    const std::string to = P(params, "to");
    line.text = "show a notification to " +
                (to.empty() ? std::string("whoever is in the app")
                            : DescribeRecipient(to, type, labels));
    line.sub = DescribeText(P(params, "message"), type, labels);
  } else if (op == "call_webhook") {
    line.text = "send the details to " + WebhookHost(P(params, "url"));
  } else if (op == "generate_pdf") {
    line.text = "make a PDF of " + target + " and attach it to the record";
    if (std::string title = P(params, "title"); !title.empty())
      line.sub = "Titled: " + DescribeText(title, type, labels);
  } else if (op == "create_document") {
    const std::string created = P(params, "type");
    line.text = "create " + Article(labels.Typ(created));
    if (std::string parent = P(params, "parent"); !parent.empty())
      line.text += " under " + DescribeTarget(parent, type, def, labels);
    line.sub = DescribeFields(params.Find("payload"), P(params, "title"),
                              created, type, labels);
  } else if (op == "query_documents") {
    line.kind = "find";
    line.text = SearchSentence(params, labels);
  } else if (op == "update_document") {
    line.text = UpdateSentence(params, target, type, labels);
  } else {
    line.text = std::string(op);
  }
  // The onlyIf wording is added after this one and so ends up in front: "only if …, for each one
  // found, …".
  if (!for_each.empty()) line.text = "for each one found, " + line.text;
  std::vector<std::string> only =
      ConditionPhrases(params.Find("onlyIf"), type, labels);
  if (!only.empty())
    line.text = "only if " + JoinWords(only, "and") + ", " + line.text;
  return line;
}

}  // namespace orvane::workflows
