/*
 * Compares the states of a dashboard before and after a change and turns the differences into
 * sentences and repeat warnings on the proposal. ReadBackDashboards drives it: ReadDashboardChange
 * picks each updated dashboard once and hands both states to DescribeDashboardChange, which
 * matches cards by id and uses LongestCommon to tell moved cards from those that stayed. Added
 * cards also go through RepeatedCard, and the pairs it finds let WithoutRestatedRepeats drop
 * proposal warnings that say the same thing. No state is kept between calls.
 */
#include "assistant/dashboard_readback.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <map>

#include "assistant/dashboards.h"
#include "assistant/patterns.h"
#include "assistant/text.h"
#include "base/quote.h"

namespace orvane::assistant {
namespace {

using Positions = std::vector<std::pair<std::string, size_t>>;

// Id to the position of the first card with that id (empty ids left out).
Positions CardPositions(const std::vector<design::Widget>& cards) {
  Positions out;
  for (size_t i = 0; i < cards.size(); ++i) {
    if (cards[i].id.empty()) continue;
    // The first card with an id wins. A later card with the same id gets no entry, so
    // DescribeDashboardChange treats it as added or removed rather than kept.
    bool seen = false;
    for (const auto& [id, pos] : out)
      if (id == cards[i].id) seen = true;
    if (!seen) out.emplace_back(cards[i].id, i);
  }
  return out;
}

// The pointer returned points into p, so it is good only while p lives unchanged; null means the
// id is not there.
const size_t* Find(const Positions& p, std::string_view id) {
  for (const auto& [k, pos] : p)
    if (k == id) return &pos;
  return nullptr;
}

// Names a place by the card just above it: position 3 gives "after" and the title of the card at
// position 2. Only position 0 uses the caller's wording.
std::string PlaceWords(const std::vector<design::Widget>& cards, size_t pos,
                       std::string_view first) {
  if (pos == 0) return std::string(first);
  return "after " + CardTitle(pos - 1, cards[pos - 1]);
}

bool JsonEqual(const json::Value& a, const json::Value& b) {
  return json::WriteCompact(a) == json::WriteCompact(b);
}

// Case and outer spaces do not count, and two blank titles are the same.
bool SameTitle(const design::Widget& a, const design::Widget& b) {
  return LowerText(Trim(a.title)) == LowerText(Trim(b.title));
}

}  // namespace

std::string AndWords(const std::vector<std::string>& words) {
  return ListWords(words, "and");
}

// Finds a longest common subsequence of the two id lists, so that as few cards as possible are
// reported as moved. From [A, B, C] to [C, A, B] it returns {A, B}, and only C has moved. The set
// drops the order, so ids must be unique within each list, which the kept checks in
// DescribeDashboardChange ensure.
std::set<std::string> LongestCommon(const std::vector<std::string>& a,
                                    const std::vector<std::string>& b) {
  const size_t n = a.size(), m = b.size();
  // l[i][j] is the length of the longest common run, gaps allowed, of a from i and b from j. The
  // extra row and column stay 0 for the empty tails, and filling backwards means the cells read
  // are already done.
  std::vector<std::vector<int>> l(n + 1, std::vector<int>(m + 1, 0));
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      l[i][j] = a[i] == b[j] ? l[i + 1][j + 1] + 1
                             : std::max(l[i + 1][j], l[i][j + 1]);
    }
  }
  std::set<std::string> out;
  size_t i = 0, j = 0;
  // Walks forward along the longer remainder. A tie skips an entry of a: for [A, B] and [B, A] the
  // result is {B}, so A is the one called moved.
  while (i < n && j < m) {
    if (a[i] == b[j]) {
      out.insert(a[i]);
      ++i;
      ++j;
    } else if (l[i][j + 1] > l[i + 1][j]) {
      ++j;
    } else {
      ++i;
    }
  }
  return out;
}

// Compares only what a card reads, leaving out type, title, size and id. Callers compare the types
// themselves first.
bool SameReading(const design::Widget& a, const design::Widget& b) {
  if (a.document_type != b.document_type || a.field != b.field ||
      a.agg != b.agg || a.bucket != b.bucket || a.view != b.view ||
      a.limit != b.limit || a.document_types != b.document_types)
    return false;
  return JsonEqual(design::FilterToJson(a.filter),
                   design::FilterToJson(b.filter));
}

std::string AddedCardLine(const std::vector<design::Widget>& cards, size_t i,
                          std::string_view size) {
  const design::Widget& c = cards[i];
  // A heading is placed by the card that follows it, unlike other cards, which are placed by the
  // one above.
  if (c.type == "heading") {
    if (i + 1 < cards.size()) {
      return fmt::format("Adds the heading {} before {}", CardTitle(i, c),
                         CardTitle(i + 1, cards[i + 1]));
    }
    return fmt::format("Adds the heading {} at the bottom", CardTitle(i, c));
  }
  const std::string a = WithArticle(size) + " " + KindWords(c.type);
  const std::string_view title = Trim(c.title);
  // With a title the kind becomes an aside between commas, as in: Adds "Sales", a wide bar chart,
  // after "Costs". Without one, the kind alone stands for the card.
  const std::string desc =
      title.empty() ? a : fmt::format("{}, {},", base::Quote(title), a);
  return "Adds " + desc + " " + PlaceWords(cards, i, "at the top");
}

// Looks for the first card, in dashboard order, that the added card at i repeats. The types must
// match; headings are then compared by title and other cards by what they read.
std::pair<std::string, int> RepeatedCard(
    const std::vector<design::Widget>& cards, size_t i,
    const Positions& before_positions) {
  const design::Widget& n = cards[i];
  for (size_t j = 0; j < cards.size(); ++j) {
    const design::Widget& o = cards[j];
    if (j == i || o.type != n.type) continue;
    const bool already =
        !o.id.empty() && Find(before_positions, o.id) != nullptr;
    // Two cards that are both new are reported once, on the later one. With equal new cards at 2
    // and 5, the call for 2 passes over 5 and the call for 5 finds 2. A card whose id was there
    // before counts wherever it stands.
    if (!already && j >= i) continue;
    if (n.type != "heading" && SameReading(n, o)) {
      if (SameTitle(n, o)) {
        return {fmt::format("{} would be on this dashboard twice, showing the "
                            "same thing both times.",
                            CardTitle(i, n)),
                static_cast<int>(j)};
      }
      return {fmt::format("{} shows the same thing as {}, {}.", CardTitle(i, n),
                          CardTitle(j, o),
                          already ? "which is already on this dashboard"
                                  : "which this change also adds"),
              static_cast<int>(j)};
    }
    if (n.type == "heading" && SameTitle(n, o)) {
      return {fmt::format("There would be two headings called {}.",
                          CardTitle(i, n)),
              static_cast<int>(j)};
    }
  }
  return {"", -1};
}

// Lines come out in a fixed order: the cards of the new state from top to bottom, then the removed
// cards in their old order, then the icon.
DashboardDescription DescribeDashboardChange(const design::Dashboard& before,
                                             const design::Dashboard& after) {
  DashboardDescription out;
  // Sizes are compared as the layout gives them, not as stored in the cards, so a card can be
  // reported as resized though its own size setting is the same.
  const std::vector<std::string> size_b =
      design::LayoutWidgetSizes(before.widgets);
  const std::vector<std::string> size_a =
      design::LayoutWidgetSizes(after.widgets);
  const Positions pos_b = CardPositions(before.widgets);
  const Positions pos_a = CardPositions(after.widgets);
  // A card is kept when its id is not empty, it is the first with that id on its side, and the
  // other side has the id too. Both lambdas apply this rule, so kept cards pair up one to one.
  auto kept_after = [&](size_t f) {
    const std::string& id = after.widgets[f].id;
    const size_t* a = Find(pos_a, id);
    return !id.empty() && a != nullptr && *a == f && Find(pos_b, id) != nullptr;
  };
  auto kept_before = [&](size_t v) {
    const std::string& id = before.widgets[v].id;
    const size_t* b = Find(pos_b, id);
    return !id.empty() && b != nullptr && *b == v && Find(pos_a, id) != nullptr;
  };
  std::vector<std::string> ids_b, ids_a;
  for (size_t v = 0; v < before.widgets.size(); ++v)
    if (kept_before(v)) ids_b.push_back(before.widgets[v].id);
  for (size_t f = 0; f < after.widgets.size(); ++f)
    if (kept_after(f)) ids_a.push_back(after.widgets[f].id);
  const std::set<std::string> stay = LongestCommon(ids_b, ids_a);

  for (size_t f = 0; f < after.widgets.size(); ++f) {
    const design::Widget& card = after.widgets[f];
    const std::string t = CardTitle(f, card);
    if (kept_after(f)) {
      // Find cannot return null here, because kept_after has just found the id in pos_b.
      const size_t b = *Find(pos_b, card.id);
      const design::Widget& old = before.widgets[b];
      // Unlike SameTitle this respects case, so "sales" to "Sales" is a rename. The old card is
      // named by its old title and position, the new one by its new.
      if (Trim(old.title) != Trim(card.title)) {
        if (!Trim(card.title).empty()) {
          out.lines.push_back(
              fmt::format("Renames {} to {}", CardTitle(b, old), t));
        } else {
          out.lines.push_back("Removes the title from " + CardTitle(b, old));
        }
      }
      // A change of kind gets one line of its own; the lines on what the card shows and on its
      // size are given only when the kind stayed the same.
      if (old.type == card.type) {
        if (!SameReading(old, card))
          out.lines.push_back(fmt::format("Changes what {} shows", t));
      } else {
        out.lines.push_back(fmt::format("Turns {} into {}", t,
                                        WithArticle(KindWords(card.type))));
      }
      if (!stay.contains(card.id)) {
        out.lines.push_back("Moves " + t + " " +
                            PlaceWords(after.widgets, f, "to the top"));
      }
      if (old.type == card.type && card.type != "heading" &&
          b < size_b.size() && f < size_a.size() && size_b[b] != size_a[f]) {
        out.lines.push_back(fmt::format("Makes {} {}", t, size_a[f]));
      }
      continue;
    }
    out.lines.push_back(AddedCardLine(
        after.widgets, f, f < size_a.size() ? size_a[f] : card.size));
    auto [warning, j] = RepeatedCard(after.widgets, f, pos_b);
    // j is -1 when there is no warning, so it may be used as an index only inside this branch. The
    // pair is stored added card first.
    if (!warning.empty()) {
      out.warnings.push_back(std::move(warning));
      out.repeated.push_back(card);
      out.repeated.push_back(after.widgets[static_cast<size_t>(j)]);
    }
  }
  for (size_t v = 0; v < before.widgets.size(); ++v) {
    if (kept_before(v)) continue;
    const design::Widget& card = before.widgets[v];
    out.lines.push_back(
        (card.type == "heading" ? "Removes the heading " : "Removes ") +
        CardTitle(v, card));
  }
  if (before.icon != after.icon)
    out.lines.push_back("Changes the dashboard's icon");
  return out;
}

// If an input is null the result is empty, with touched and only_updates both false. Otherwise
// only_updates holds until an operation of another kind, or an update whose dashboard is not found
// on both sides, clears it.
DashboardReading ReadDashboardChange(const design::Bundle* before,
                                     const design::Bundle* after,
                                     const design::Change* change) {
  DashboardReading out;
  if (before == nullptr || after == nullptr || change == nullptr) return out;
  out.only_updates = true;
  std::set<std::string> seen;
  std::vector<std::pair<std::string, DashboardDescription>> described;
  for (const design::ChangeOperation& op : change->operations) {
    if (op.op != "update_dashboard") {
      out.only_updates = false;
      continue;
    }
    const json::Value* n = op.params.Find("name");
    const std::string name =
        n != nullptr && n->is_string() ? n->as_string() : std::string();
    // The two bundles hold the states before and after the whole change, so one comparison covers
    // all updates of the same dashboard.
    if (seen.contains(name)) continue;
    seen.insert(name);
    const design::Dashboard* b = DashboardByName(before, name);
    const design::Dashboard* a = DashboardByName(after, name);
    if (b == nullptr || a == nullptr) {
      out.only_updates = false;
      continue;
    }
    described.emplace_back(before->DashboardLabel(name),
                           DescribeDashboardChange(*b, *a));
  }
  out.touched = !described.empty();
  // Runs after all dashboards are described, because the prefix naming the dashboard depends on
  // how many there are. An unchanged dashboard counts too, so one changed and one unchanged still
  // gives prefixed lines.
  for (auto& [label, d] : described) {
    if (d.lines.empty()) out.unchanged_labels.push_back(label);
    for (const std::string& line : d.lines) {
      out.lines.push_back(
          described.size() > 1
              ? fmt::format("On the {} dashboard: {}", base::Quote(label), line)
              : line);
    }
    for (std::string& w : d.warnings) out.warnings.push_back(std::move(w));
    for (design::Widget& w : d.repeated) out.repeated.push_back(std::move(w));
  }
  return out;
}

// Tells whether the character at the start or end of the text is a letter or digit. Empty text and
// a negative result from RuneAt count as no.
bool WordRuneAt(std::string_view text, bool at_end) {
  if (text.empty()) return false;
  size_t pos = 0;
  if (at_end) {
    pos = text.size() - 1;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the start of the last character. For
    // "é", bytes C3 A9, pos goes from 1 to 0, and the decoded length 2 must then reach the end of
    // the text exactly.
    while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80)
      --pos;
  }
  size_t len = 0;
  const int32_t r = RuneAt(text, pos, &len);
  if (r < 0 || (at_end && pos + len != text.size())) return false;
  return IsLetter(static_cast<char32_t>(r)) ||
         IsDigit(static_cast<char32_t>(r));
}

// Ids must match a whole token with exact case; titles match in any case, but only as whole words.
bool NamesAnyCard(std::string_view text,
                  const std::vector<design::Widget>& cards) {
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece token;
  std::set<std::string> tokens;
  while (RE2::FindAndConsume(&input, patterns::Token(), &token))
    tokens.insert(std::string(token));
  for (const design::Widget& c : cards)
    if (!c.id.empty() && tokens.contains(c.id)) return true;
  const std::string lower = LowerText(text);
  for (const design::Widget& c : cards) {
    const std::string title = LowerText(Trim(c.title));
    // An empty title would be found in every text.
    if (title.empty()) continue;
    size_t from = 0;
    while (true) {
      const size_t at = lower.find(title, from);
      if (at == std::string::npos) break;
      const std::string_view before(lower.data(), at);
      const std::string_view after =
          std::string_view(lower).substr(at + title.size());
      // The title "sales" is not found in "presales", since an "e" stands before it. The
      // neighbours are cut from lower, where the offset at belongs, and the search goes on one
      // byte further after such a miss.
      if (!WordRuneAt(before, true) && !WordRuneAt(after, false)) return true;
      from = at + 1;
    }
  }
  return false;
}

std::vector<std::string> WithoutRestatedRepeats(
    const std::vector<std::string>& warnings,
    const std::vector<design::Widget>& repeated) {
  if (repeated.empty()) return warnings;
  std::vector<std::string> out;
  for (const std::string& w : warnings) {
    // Both tests must hold, so a warning on another subject that names a repeated card stays, and
    // so does a repeat warning about other cards.
    if (RE2::PartialMatch(w, patterns::RepeatWords()) &&
        NamesAnyCard(w, repeated))
      continue;
    out.push_back(w);
  }
  return out;
}

void ReadBackDashboards(const design::Bundle* before,
                        const design::Bundle* after, Reply& reply,
                        Proposal& proposal) {
  DashboardReading r = ReadDashboardChange(
      before, after, proposal.change ? &*proposal.change : nullptr);
  if (!r.touched) return;
  // When the change holds nothing but dashboard updates, the computed lines cover it and replace
  // the bullets. Otherwise they are added, and the bullets on the other operations stay.
  if (r.only_updates) {
    proposal.bullets = r.lines;
  } else {
    proposal.bullets.insert(proposal.bullets.end(), r.lines.begin(),
                            r.lines.end());
  }
  // Only the proposal's own warnings are filtered; the computed ones join afterwards and so cannot
  // be dropped as repeats of themselves.
  std::vector<std::string> warnings =
      WithoutRestatedRepeats(proposal.warnings, r.repeated);
  warnings.insert(warnings.end(), r.warnings.begin(), r.warnings.end());
  proposal.warnings = std::move(warnings);
  // Nothing would change, so the change and reply.applied are cleared and the message says why.
  // Since a dashboard was touched and there are no lines, unchanged_labels has at least one entry,
  // and the else branch below has two or more.
  if (r.only_updates && r.lines.empty()) {
    proposal.change.reset();
    reply.applied.reset();
    std::vector<std::string> quoted;
    for (const std::string& l : r.unchanged_labels)
      quoted.push_back(base::Quote(l));
    if (quoted.size() == 1) {
      reply.message = fmt::format(
          "The {} dashboard already looks like that, so there is nothing to "
          "change.",
          quoted[0]);
    } else {
      reply.message = fmt::format(
          "The {} dashboards already look like that, so there is nothing to "
          "change.",
          AndWords(quoted));
    }
  }
}

}  // namespace orvane::assistant
