/*
 * Replaces identifiers in reply sentences with the wording the app shows. For fills three lookups
 * from the design bundles: card ids to titles, names to labels, and the set of labels that are to
 * be left as they stand. Say passes a text through In, which handles asides, card mentions, quoted
 * identifiers, bare tokens and echoes in that order, and then through LowerKinds; each step reads
 * what the one before it produced. PlainRefusal works apart from the lookups and words a refused
 * design change.
 */
#include "assistant/plainwords.h"

#include <re2/re2.h>

#include <utility>

#include "assistant/dashboards.h"
#include "assistant/patterns.h"
#include "assistant/regex_util.h"
#include "assistant/text.h"
#include "design/related.h"
#include "design/view_fields.h"

namespace orvane::assistant {
namespace {

// Words that may owe their capital only to opening a sentence. MidSentence does not take them for
// part of a name, so "The List is ready." becomes "The list is ready."
constexpr std::string_view kSentenceStarts[] = {
    "A",    "An",    "The", "This", "That", "These", "Those", "Another",
    "Each", "Every", "One", "Two",  "No",   "Its",   "Your",  "Their"};

struct QuotePair {
  std::string_view open;
  std::string_view close;
};
// The curly marks are spelled as UTF-8 bytes, three to a mark.
constexpr QuotePair kQuotePairs[] = {{"\"", "\""},
                                     {"'", "'"},
                                     {"\xE2\x80\x9C", "\xE2\x80\x9D"},
                                     {"\xE2\x80\x98", "\xE2\x80\x99"}};

// Takes the text before a position and tells whether a new sentence begins there. Only spaces and
// tabs are skipped, so a line break is still seen and counts as an end, as does a colon: in
// "Number of rows: Number" the last word keeps its capital.
bool EndsSentence(std::string_view before) {
  while (!before.empty() && (before.back() == ' ' || before.back() == '\t'))
    before.remove_suffix(1);
  if (before.empty()) return true;
  const char c = before.back();
  return c == '.' || c == '!' || c == '?' || c == ':' || c == '\n';
}

// Decodes a whole rune rather than a byte, so a capital outside ASCII can count too; a negative
// result from RuneAt counts as no capital.
bool StartsUpper(std::string_view word) {
  if (word.empty()) return false;
  size_t len = 0;
  const int32_t r = RuneAt(word, 0, &len);
  return r >= 0 && IsUpper(static_cast<char32_t>(r));
}

// Strips leading "(", straight and curly opening quotes and backquotes.
std::string_view StripOpeners(std::string_view w) {
  while (!w.empty()) {
    if (w.front() == '(' || w.front() == '"' || w.front() == '\'' ||
        w.front() == '`') {
      w.remove_prefix(1);
    } else if (w.starts_with("\xE2\x80\x9C") || w.starts_with("\xE2\x80\x98")) {
      // A curly quote takes three bytes in UTF-8, and removing fewer would leave a broken
      // character at the front.
      w.remove_prefix(3);
    } else {
      break;
    }
  }
  return w;
}

}  // namespace

// Keeps ordinary words out of the bare-token lookup in In: "due_date" passes, "status" has no mark
// and "2026" has no letter.
bool NameShaped(std::string_view text) {
  bool letter = false, mark = false;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letter = true;
    if (c == '_' || c == '-' || (c >= '0' && c <= '9')) mark = true;
  }
  return letter && mark;
}

// LowerKinds uses this to tell a capital that can go from one that belongs to a quotation, a
// sentence start or a name. In "a Bar chart of sales" the word before is "a" and the word after is
// "of", so none of the four tests stops it and the result is true.
bool MidSentence(std::string_view text, size_t start, size_t end) {
  const std::string_view before = text.substr(0, start);
  // 1. Directly after an opening mark.
  if (!before.empty()) {
    const char c = before.back();
    if (c == '"' || c == '\'' || c == '`') return false;
    if (before.ends_with("\xE2\x80\x9C") || before.ends_with("\xE2\x80\x98"))
      return false;
  }
  // 2. At the start of a sentence.
  if (EndsSentence(before)) return false;
  // 3. After a capitalised word (part of a name), unless that word merely
  // opens the sentence.
  std::string_view trimmed = before;
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t'))
    trimmed.remove_suffix(1);
  // With no white space left, the previous word is the whole of the trimmed text and nothing
  // stands before it.
  const size_t cut = trimmed.find_last_of(" \t\n");
  const std::string_view prev_raw =
      cut == std::string_view::npos ? trimmed : trimmed.substr(cut + 1);
  const std::string_view prev = StripOpeners(prev_raw);
  if (StartsUpper(prev)) {
    bool opener = false;
    for (std::string_view s : kSentenceStarts)
      if (prev == s) opener = true;
    const std::string_view before_prev = cut == std::string_view::npos
                                             ? std::string_view()
                                             : trimmed.substr(0, cut + 1);
    // An opener is discounted only where it really opens the sentence. In "Open The List" the word
    // "The" follows "Open", so it is taken as part of a name and "List" keeps its capital.
    if (!(opener && EndsSentence(before_prev))) return false;
  }
  // 4. Before a capitalised word.
  std::string_view after = text.substr(end);
  // Only a space leads on to the next word; punctuation or a line break right after the text ends
  // the check.
  if (!after.empty() && after.front() == ' ') {
    while (!after.empty() && after.front() == ' ') after.remove_prefix(1);
    if (StartsUpper(after)) return false;
  }
  return true;
}

PlainWords PlainWords::For(const std::vector<const design::Bundle*>& bundles) {
  PlainWords pw;
  std::set<std::string> clashing;
  // Files one name with its label, or with the humanized name when the label is blank. Dashboards,
  // views, record types and fields share the one map, so the same field name labelled differently
  // in two forms clashes just as two bundles do.
  auto note = [&](const std::string& name, std::string_view label) {
    if (name.empty()) return;
    const std::string plain =
        IsBlank(label) ? design::HumanizeTypeName(name) : std::string(label);
    pw.labels_.insert(plain);
    auto it = pw.names_.find(name);
    if (it == pw.names_.end()) {
      pw.names_.emplace(name, plain);
    } else if (it->second != plain) {
      // The clash is only remembered here; settling it now would let a later label be compared
      // with the replacement instead of the first label.
      clashing.insert(name);
    }
  };
  for (const design::Bundle* b : bundles) {
    if (b == nullptr) continue;
    for (const design::Dashboard* d : b->Dashboards()) {
      note(d->name, b->DashboardLabel(d->name));
      for (size_t k = 0; k < d->widgets.size(); ++k) {
        const design::Widget& w = d->widgets[k];
        const std::string_view title = Trim(w.title);
        // The title is kept as known wording even when the card id was already taken from an
        // earlier bundle.
        if (!title.empty()) pw.labels_.insert(std::string(title));
        if (!w.id.empty() && !pw.cards_.contains(w.id))
          pw.cards_.emplace(w.id, CardTitle(k, w));
      }
    }
    for (const design::View* v : b->Views())
      note(v->name, b->ViewLabel(v->name));
    if (const design::Application* app = b->App()) {
      for (const design::DocTypeDef& d : app->document_types)
        note(d.name, d.label);
    }
    for (const auto& [type, form] : b->forms) {
      for (const design::Field& f : form.fields) note(f.name, f.label);
    }
  }
  // Runs after all bundles are read. With "Due date" in one and "Deadline" in the other, due_date
  // ends up as "Due Date".
  for (const std::string& name : clashing)
    pw.names_[name] = design::HumanizeTypeName(name);
  return pw;
}

void PlainWords::Rewrite(Reply& reply) const {
  reply.message = Say(reply.message);
  // A reply without a proposal has only its message to rewrite.
  if (!reply.proposal) return;
  Proposal& p = *reply.proposal;
  p.summary = Say(p.summary);
  p.security_impact = Say(p.security_impact);
  for (std::string& b : p.bullets) b = Say(b);
  for (std::string& w : p.warnings) w = Say(w);
  if (p.change) p.change->summary = Say(p.change->summary);
}

// In goes first so that LowerKinds sees the labels and titles it put in and can spare the capitals
// inside them.
std::string PlainWords::Say(std::string_view text) const {
  return LowerKinds(In(text));
}

std::string PlainWords::In(std::string_view text) const {
  // Without cards or names there is nothing to look up, yet Say still lower-cases card kinds in
  // the text returned here.
  if (text.empty() || (cards_.empty() && names_.empty()))
    return std::string(text);
  // Asides come first, while the card id is still in the text for Parentheticals to find.
  std::string s = Parentheticals(text);
  s = ReplaceEach(s, patterns::CardMention(),
                  [&](const RegexMatch& m) -> std::optional<std::string> {
                    auto it = cards_.find(m.groups[1]);
                    if (it == cards_.end()) return std::nullopt;
                    return it->second;
                  });
  // The match includes its quotes, so a label is put back in straight double quotes while a card's
  // title brings its own form. Quoting marks the word as an identifier, so 'status' is replaced
  // here although it is not name-shaped.
  s = ReplaceEach(s, patterns::QuotedIdentifier(),
                  [&](const RegexMatch& m) -> std::optional<std::string> {
                    const std::string_view w = m.groups[2];
                    if (labels_.contains(w)) return std::nullopt;
                    if (auto c = cards_.find(w); c != cards_.end())
                      return c->second;
                    if (auto n = names_.find(w);
                        n != names_.end() && n->second != w)
                      return "\"" + n->second + "\"";
                    return std::nullopt;
                  });
  // Bare words need the shape of an identifier, so "status" in "The status stays" is left as an
  // ordinary word. A card id wins over a name spelled the same.
  s = ReplaceEach(s, patterns::Token(),
                  [&](const RegexMatch& m) -> std::optional<std::string> {
                    const std::string_view w = m.groups[0];
                    if (!NameShaped(w) || labels_.contains(w))
                      return std::nullopt;
                    if (auto c = cards_.find(w); c != cards_.end())
                      return c->second;
                    if (auto n = names_.find(w);
                        n != names_.end() && n->second != w)
                      return n->second;
                    return std::nullopt;
                  });
  return Echoes(s);
}

// Handles an aside that names a known card. If the title was already said, the aside goes;
// otherwise the title takes the place of the id, so "Added a chart (id: by_status)." becomes
// "Added a chart ("Tasks by status")."
std::string PlainWords::Parentheticals(std::string_view text) const {
  return ReplaceEach(
      text, patterns::Aside(),
      [&](const RegexMatch& m) -> std::optional<std::string> {
        const std::string_view content = m.groups[1];
        std::string_view id, mention;
        std::vector<RegexMatch> inner =
            FindAll(content, patterns::CardMention());
        if (!inner.empty()) {
          id = inner[0].groups[1];
          mention = inner[0].groups[0];
        } else {
          std::vector<RegexMatch> lone =
              FindAll(content, patterns::LoneIdentifier());
          if (lone.empty()) return std::nullopt;
          // A lone word without an opening quote must look like an identifier, which leaves
          // "(optional)" alone.
          if (lone[0].groups[1].empty() && !NameShaped(lone[0].groups[2]))
            return std::nullopt;
          id = lone[0].groups[2];
          mention = content;
        }
        auto card = cards_.find(id);
        if (card == cards_.end()) return std::nullopt;
        // The mention is a view into content, so the distance between the two pointers is its
        // offset. Copying either string first would break this.
        const size_t at = static_cast<size_t>(mention.data() - content.data());
        const std::string_view head = content.substr(0, at);
        const std::string_view tail = content.substr(at + mention.size());
        const std::string rest = std::string(head) + std::string(tail);
        std::string_view bare = card->second;
        if (bare.starts_with('"')) bare.remove_prefix(1);
        if (bare.ends_with('"')) bare.remove_suffix(1);
        // Only the text before the aside and the rest of the aside itself count as already said; a
        // title that comes later does not.
        const std::string seen =
            LowerText(text.substr(0, m.start)) + LowerText(rest);
        // The empty result also removes the white space in front of the parenthesis, because the
        // match includes it.
        if (Contains(seen, LowerText(bare))) return std::string();
        // The leading white space of the match, then the aside with the
        // mention replaced by the title.
        const std::string_view whole = m.groups[0];
        const size_t paren = whole.find('(');
        return std::string(whole.substr(0, paren)) + "(" + std::string(head) +
               card->second + std::string(tail) + ")";
      });
}

// Drops a card's title where it stands right beside a quoted copy of itself, with or without
// parentheses. The quoted copy stays with its own style of quotes.
std::string PlainWords::Echoes(std::string_view text) const {
  std::string s(text);
  for (const auto& [id, title] : cards_) {
    if (!title.starts_with('"')) continue;
    std::string_view inner = title;
    inner.remove_prefix(1);
    if (inner.ends_with('"')) inner.remove_suffix(1);
    // Fewer than two occurrences of the title cannot be an echo, so the replacements are skipped.
    const size_t first = s.find(inner);
    if (first == std::string::npos ||
        s.find(inner, first + 1) == std::string::npos)
      continue;
    for (const QuotePair& p : kQuotePairs) {
      const std::string q =
          std::string(p.open) + std::string(inner) + std::string(p.close);
      s = ReplaceAll(s, q + " (" + title + ")", q);
      s = ReplaceAll(s, q + " " + title, q);
      s = ReplaceAll(s, title + " (" + q + ")", q);
      s = ReplaceAll(s, title + " " + q, q);
    }
  }
  return s;
}

std::string PlainWords::LowerKinds(std::string_view text) const {
  std::vector<RegexMatch> matches = FindAll(text, patterns::CardKind());
  if (matches.empty()) return std::string(text);
  std::vector<std::pair<size_t, size_t>> spans;
  for (const std::string& word : labels_) {
    // A label without a card-kind word cannot cover a match. The test also keeps out an empty
    // label, on which the loop below would never move forward.
    if (!RE2::PartialMatch(word, patterns::CardKind())) continue;
    size_t from = 0;
    while (true) {
      const size_t at = text.find(word, from);
      if (at == std::string_view::npos) break;
      spans.emplace_back(at, at + word.size());
      from = at + word.size();
    }
  }
  std::string out;
  size_t last = 0;
  for (const RegexMatch& m : matches) {
    out.append(text.substr(last, m.start - last));
    const std::string_view w = text.substr(m.start, m.end - m.start);
    const std::string lower = LowerAscii(w);
    // The capital stays when the word does not stand inside a sentence, or when the whole match
    // lies within a label found in the text, such as a card titled "List of tasks".
    bool keep = lower == w || !MidSentence(text, m.start, m.end);
    for (const auto& [a, b] : spans)
      if (a <= m.start && b >= m.end) keep = true;
    out += keep ? std::string(w) : lower;
    last = m.end;
  }
  out.append(text.substr(last));
  return out;
}

// Tries the most specific source first: a card refusal's own sentence, then the details of a
// missing view field, then the message text. Without a bundle, or with no label for the type, the
// stored type name is used.
std::string PlainRefusal(const base::Error& err, const design::Bundle* bundle) {
  if (const CardRefusal* c = AsCardRefusal(err)) return c->plain;
  if (const auto* m = err.Payload<design::MissingViewField>()) {
    std::string type = m->document_type;
    if (bundle != nullptr && bundle->App() != nullptr) {
      if (const design::DocTypeDef* d = bundle->App()->DocType(type);
          d != nullptr && !d->label.empty())
        type = d->label;
    }
    return "the " + type + " form has no \u201c" + m->field +
           "\u201d field to " + m->use;
  }
  const std::string& text = err.message();
  std::vector<RegexMatch> m = FindAll(text, patterns::RefusalPrefix());
  // A message without the prefix is returned whole.
  if (!m.empty() && m[0].start == 0) return text.substr(m[0].end);
  return text;
}

}  // namespace orvane::assistant
