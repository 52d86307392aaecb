/*
 * Recognises tables that repeat a parent record over consecutive rows and cuts them into a parent
 * table and an item table. SplitLineItems offers each column to SplitOn as the key, and
 * PrepareLineItems turns the first success into a LineItems record that refers to columns by
 * header text. SplitByLineItems later applies that record to rows, finding the columns again by
 * name and linking each item row to a parent row index. NameItemKey runs on the cut item table and
 * records the new key name in the same LineItems, which MergeLineItemResults then reads to reword
 * the link messages.
 */
#include "csvload/lineitems.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "base/unicode_space.h"
#include "csvload/linkkeys.h"
#include "csvload/names.h"
#include "csvload/schema.h"
#include "csvload/words.h"

namespace orvane::csvload {
namespace {

// Matched against single lowercase tokens of the key header. They let a key through when few
// parent columns are filled, and pick the parent type in LinedParentType.
constexpr std::array<std::string_view, 8> kOrderWords = {
    "po",      "bill",    "order",    "quote",
    "invoice", "receipt", "estimate", "purchase"};

bool OrderWord(std::string_view w) {
  return std::find(kOrderWords.begin(), kOrderWords.end(), w) !=
         kOrderWords.end();
}

// One optional leading "#", then a letter or digit, then no spaces: "#1001" and "INV-2024/7" pass,
// "A 1" does not. The static keeps the pattern from being compiled for each cell.
const RE2& KeyShape() {
  static const RE2 re(R"(^#?[A-Za-z0-9][A-Za-z0-9._/{}\-]*$)");
  return re;
}

// Lowercased text up to the first Unicode space, so "Item Name" and "item qty" both give "item".
// SplitOn uses it to group columns that belong together; a blank header gives an empty word.
std::string FirstWord(std::string_view header) {
  std::string lower = Lower(header);
  std::string_view t = Trim(lower);
  size_t i = 0;
  std::string out;
  while (i < t.size()) {
    size_t start = i;
    if (base::IsUnicodeSpace(NextRune(t, i))) break;
    out.append(t.substr(start, i - start));
  }
  return out;
}

bool HasDigit(std::string_view s) {
  return std::any_of(s.begin(), s.end(), IsAsciiDigit);
}

bool Listed(const std::vector<std::string>& list, const std::string& h) {
  return std::find(list.begin(), list.end(), h) != list.end();
}

// The item type of an "_"-numbered file: from an item name column.
std::string PartDocType(const Row& headers, const std::set<size_t>& items) {
  // The set iterates in column order, so the leftmost header of two or more words ending in "name"
  // decides.
  for (size_t j : items) {
    std::vector<std::string> words;
    std::string lower = Lower(headers[j]);
    std::string cur;
    size_t i = 0;
    while (i < lower.size()) {
      size_t start = i;
      char32_t c = NextRune(lower, i);
      if (base::IsUnicodeSpace(c)) {
        if (!cur.empty()) words.push_back(std::move(cur));
        cur.clear();
      } else {
        cur.append(lower, start, i - start);
      }
    }
    if (!cur.empty()) words.push_back(std::move(cur));
    // "Item Name" leaves "item". "Order Item Name" leaves two words, of which the first is
    // dropped, so it gives "item" as well.
    if (words.size() < 2 || words.back() != "name") continue;
    words.pop_back();
    if (words.size() >= 2) words.erase(words.begin());
    return Join(words, "_");
  }
  return "line_item";
}

// Adds one row's gathered cells to a parent row that already exists. The index p addresses both
// parent_columns and the parent's cells, so the list passed must be the one the parent row was
// built from.
void GatherInto(Row& parent, const Row& row,
                const std::vector<size_t>& parent_columns,
                const std::set<size_t>& gather) {
  for (size_t p = 0; p < parent_columns.size(); ++p) {
    size_t col = parent_columns[p];
    if (!gather.count(col)) continue;
    std::string_view v = Trim(CellAt(row, col));
    if (Blankish(v)) continue;
    if (p >= parent.size()) parent.resize(p + 1);
    std::string& cell = parent[p];
    if (Trim(cell).empty()) {
      cell = std::string(v);
      continue;
    }
    // Compared line by line rather than as a substring, so "a.png" is still added to a cell that
    // holds "aa.png", while an exact repeat is not.
    std::vector<std::string> lines = Split(cell, "\n");
    if (std::find(lines.begin(), lines.end(), v) == lines.end()) {
      cell += "\n";
      cell += v;
    }
  }
}

// Projects a row onto some columns. Only the key cell is trimmed and reduced by KeyPart; the
// others keep their text unchanged, spaces included.
Row RowOver(const Row& row, const std::vector<size_t>& columns, size_t key,
            std::string_view separator) {
  Row out;
  out.reserve(columns.size());
  for (size_t c : columns) {
    if (c == key) {
      out.push_back(KeyPart(Trim(CellAt(row, c)), separator));
    } else {
      out.emplace_back(CellAt(row, c));
    }
  }
  return out;
}

}  // namespace

// Cuts at the first separator: "1001_2" gives "1001" and "A_1_2" gives "A". A value without the
// separator is returned whole. The test for an empty separator matters because find("") returns 0,
// which would turn every key into an empty string.
std::string KeyPart(std::string_view value, std::string_view separator) {
  if (separator.empty()) return std::string(value);
  size_t at = value.find(separator);
  return at == std::string_view::npos ? std::string(value)
                                      : std::string(value.substr(0, at));
}

// Tests column k as the key and gives up at the first rule that fails. It finds runs of equal
// keys, sorts the columns into items, copies and plain parent columns by how they behave inside a
// run, then builds both tables.
std::optional<LineSplit> SplitOn(size_t k, std::string_view sep,
                                 const Row& headers,
                                 const std::vector<Row>& rows) {
  std::vector<std::string> key_words = Tokenize(headers[k]);
  // A header ending in "handle" needs neither an id-like name nor digits in its values, so keys
  // such as "shirt" are accepted.
  const bool handle = !key_words.empty() && key_words.back() == "handle";
  if ((!IdShapedName(headers[k], k == 0) && !handle) || rows.size() < 2)
    return std::nullopt;
  // One row containing the separator is enough here; the run check below decides whether the
  // shortened keys really repeat.
  if (!sep.empty() && std::none_of(rows.begin(), rows.end(), [&](const Row& r) {
        return CellAt(r, k).find(sep) != std::string_view::npos;
      })) {
    return std::nullopt;
  }
  // Blankish cells read as empty and the key loses its suffix, so all counts and comparisons below
  // work on the same normalised text.
  auto cell = [&](const Row& r, size_t i) -> std::string {
    std::string_view v = Trim(CellAt(r, i));
    if (Blankish(v)) return "";
    return i == k ? KeyPart(v, sep) : std::string(v);
  };
  // Runs of one key; a key may not come back after another.
  std::vector<bool> head(rows.size(), false);
  // For each row, the index of the first row of its run, which later rows of that run are compared
  // with.
  std::vector<size_t> run_head(rows.size(), 0);
  std::unordered_set<std::string> seen;
  std::string prev;
  size_t runs = 0, continuations = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    std::string v = cell(rows[r], k);
    // A single blank, overlong or oddly shaped key rejects the column for the whole file, since
    // that row could not be assigned to a parent.
    if (v.empty() || v.size() > 64 || !RE2::FullMatch(v, KeyShape()) ||
        (!handle && !HasDigit(v))) {
      return std::nullopt;
    }
    // Keys A1, A1, B2 make two runs and one continuation. Another A1 after B2 differs from prev
    // and is already in seen, so the column is refused.
    if (r > 0 && v == prev) {
      ++continuations;
      run_head[r] = run_head[r - 1];
    } else if (seen.insert(v).second) {
      ++runs;
      head[r] = true;
      run_head[r] = r;
    } else {
      return std::nullopt;
    }
    prev = std::move(v);
  }
  // Without a repeated key there is nothing to cut, and a single run cannot be told from a
  // constant column.
  if (continuations == 0 || runs < 2) return std::nullopt;
  const size_t m = runs, c = continuations;
  const size_t width = headers.size();
  // f1 counts filled cells on the first rows of runs, f2 on the continuation rows. varies is set
  // once a filled continuation cell differs from its run's first row, a blank there included.
  std::vector<size_t> f1(width, 0), f2(width, 0);
  std::vector<bool> varies(width, false);
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t j = 0; j < width; ++j) {
      std::string v = cell(rows[r], j);
      if (v.empty()) continue;
      if (head[r]) {
        ++f1[j];
      } else if (j != k) {
        ++f2[j];
        if (v != cell(rows[run_head[r]], j)) varies[j] = true;
      }
    }
  }
  // Counts varying columns per first header word. A constant column, say "Item Tax", can then be
  // recognised as an item column when at least two varying siblings also start with "item".
  std::map<std::string, int> varying_by_word;
  std::vector<std::string> first_word(width);
  for (size_t j = 0; j < width; ++j) {
    first_word[j] = FirstWord(headers[j]);
    if (f2[j] > 0 && varies[j]) ++varying_by_word[first_word[j]];
  }
  std::set<size_t> items, copies;
  for (size_t j = 0; j < width; ++j) {
    // Columns filled on first rows only land in neither set here and stay with the parent.
    if (f2[j] == 0) continue;
    const int count = varying_by_word[first_word[j]];
    if (!varies[j] && count < 2) {
      copies.insert(j);
    } else if ((!varies[j] && count >= 2) || f1[j] * c < 2 * m * f2[j]) {
      items.insert(j);
    } else {
      return std::nullopt;
    }
  }
  if (items.empty()) return std::nullopt;
  if (!sep.empty()) {
    // In separator files a column left empty on all continuations still joins the items if two
    // varying columns share its first word.
    for (size_t j = 0; j < width; ++j) {
      if (j != k && f2[j] == 0 && varying_by_word[first_word[j]] >= 2)
        items.insert(j);
    }
  }
  // Counts plain parent columns filled on at least half of the runs. Two of them are enough
  // evidence of a parent record.
  size_t well_filled = 0;
  for (size_t j = 0; j < width; ++j) {
    if (j == k || items.count(j) || copies.count(j)) continue;
    if (2 * f1[j] >= m) ++well_filled;
  }
  // With less evidence, a plain key must contain an order word, and repeated copies may make up
  // the two columns. Separator keys skip the word test because their numbering already marks
  // lines.
  if (well_filled < 2) {
    if (sep.empty() &&
        std::none_of(key_words.begin(), key_words.end(),
                     [](const std::string& w) { return OrderWord(w); })) {
      return std::nullopt;
    }
    if (copies.size() + well_filled < 2) return std::nullopt;
  }
  LineSplit split;
  split.copies = well_filled < 2;
  split.key_split = std::string(sep);
  // Head rows that carry only the parent's data.
  std::vector<size_t> full;
  // Item columns filled on every continuation row; an empty one on a first row is therefore
  // telling.
  for (size_t j : items) {
    if (f2[j] == c) full.push_back(j);
  }
  std::vector<bool> parent_only(rows.size(), false);
  bool any_parent_only = false;
  for (size_t r = 0; r + 1 < rows.size(); ++r) {
    // A run of a single row is passed over, since that row may hold the parent and its only item
    // together.
    if (!head[r] || head[r + 1]) continue;
    size_t filled = 0;
    for (size_t j : full) filled += cell(rows[r], j).empty() ? 0 : 1;
    // Fewer than half filled marks the row as parent only. With SKU and Qty both blank, 0 < 2
    // holds; with an empty list, 0 < 0 does not, so no row is marked.
    if (2 * filled < full.size()) {
      parent_only[r] = true;
      any_parent_only = true;
    }
  }
  if (any_parent_only) {
    for (size_t j : full) {
      bool blank = true;
      for (size_t r = 0; r < rows.size() && blank; ++r) {
        if (parent_only[r] && !cell(rows[r], j).empty()) blank = false;
      }
      // Columns blank on all parent-only rows become the identifying ones: SplitByLineItems then
      // requires one of them to be filled before it makes an item.
      if (blank) split.ident.push_back(headers[j]);
    }
  }
  std::set<size_t> gather;
  // Image columns without the word "variant" belong to the product as a whole. Taking them out of
  // items moves them into the parent columns below, where GatherInto collects their values.
  if (handle) {
    for (auto it = items.begin(); it != items.end();) {
      std::vector<std::string> w = Tokenize(headers[*it]);
      bool image = std::find(w.begin(), w.end(), "image") != w.end();
      bool variant = std::find(w.begin(), w.end(), "variant") != w.end();
      if (image && !variant) {
        gather.insert(*it);
        split.gather.push_back(headers[*it]);
        it = items.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (!sep.empty()) {
    split.doc_type = PartDocType(headers, items);
  } else {
    split.doc_type = handle ? "variant" : "line_item";
  }
  // The key goes into both lists, giving the item table something to refer to its parent by.
  std::vector<size_t> parent_columns, item_columns;
  for (size_t j = 0; j < width; ++j) {
    if (j == k || !items.count(j)) {
      parent_columns.push_back(j);
      if (copies.count(j)) split.echo.push_back(headers[j]);
    }
    if (j == k || items.count(j)) item_columns.push_back(j);
  }
  for (size_t j : parent_columns) split.parent.header.push_back(headers[j]);
  for (size_t j : item_columns) split.items.header.push_back(headers[j]);
  for (size_t r = 0; r < rows.size(); ++r) {
    if (head[r]) {
      split.parent.rows.push_back(RowOver(rows[r], parent_columns, k, sep));
    } else if (!gather.empty() && !split.parent.rows.empty()) {
      // Runs are contiguous, so the last parent row is the one this continuation belongs to.
      GatherInto(split.parent.rows.back(), rows[r], parent_columns, gather);
    }
    if (parent_only[r]) continue;
    // Once images are gathered, a row may hold nothing but an image; it has fed the parent and
    // makes no item.
    if (!gather.empty()) {
      bool any = std::any_of(items.begin(), items.end(), [&](size_t j) {
        return !cell(rows[r], j).empty();
      });
      if (!any) continue;
    }
    split.items.rows.push_back(RowOver(rows[r], item_columns, k, sep));
  }
  return split;
}

std::optional<LineSplit> SplitLineItems(const Row& headers,
                                        const std::vector<Row>& rows) {
  // All columns are tried with whole keys before any is tried with "_", so a key that repeats as
  // written wins over one that needs cutting.
  for (std::string_view sep : {"", "_"}) {
    for (size_t k = 0; k < headers.size(); ++k) {
      if (auto s = SplitOn(k, sep, headers, rows)) return s;
    }
  }
  return std::nullopt;
}

PreparedLines PrepareLineItems(const Row& headers,
                               const std::vector<Row>& rows) {
  std::optional<LineSplit> split = SplitLineItems(headers, rows);
  if (!split) return PreparedLines{std::nullopt, headers, rows};
  LineItems li;
  li.doc_type = split->doc_type;
  li.echo = split->echo;
  li.ident = split->ident;
  li.gather = split->gather;
  li.key_split = split->key_split;
  li.copies = split->copies;
  for (const std::string& h : split->items.header) {
    // The key column is in both tables, so the first item header also found in the parent's is
    // taken as the key. The rest become item columns.
    if (li.key.empty() && Listed(split->parent.header, h)) {
      li.key = h;
    } else {
      li.columns.push_back(h);
    }
  }
  return PreparedLines{std::move(li), std::move(split->parent.header),
                       std::move(split->parent.rows)};
}

CutTables SplitByLineItems(const Row& headers, const std::vector<Row>& rows,
                           const LineItems& cut) {
  CutTables out;
  // headers.size() stands for "no key column"; the bounds checks below leave the key out of both
  // tables in that case.
  size_t key = headers.size();
  for (size_t j = 0; j < headers.size(); ++j) {
    if (headers[j] == cut.key) {
      key = j;
      break;
    }
  }
  std::vector<size_t> parent_columns, item_columns, ident_columns;
  std::set<size_t> echo, gather;
  for (size_t j = 0; j < headers.size(); ++j) {
    if (j == key) continue;
    // Columns the cut does not list go to the parent, which includes any that were not in the
    // table used for detection.
    if (Listed(cut.columns, headers[j])) {
      item_columns.push_back(j);
      if (Listed(cut.ident, headers[j])) ident_columns.push_back(j);
      continue;
    }
    parent_columns.push_back(j);
    if (Listed(cut.echo, headers[j])) echo.insert(j);
    if (Listed(cut.gather, headers[j])) gather.insert(j);
  }
  // Repeated columns are filled on item rows too, so normally they do not show that a row has
  // parent data. They must count when the parent was recognised by its copies, when keys are
  // split, or when the parent has no other columns; otherwise some parents would get no row.
  const bool echo_counts =
      !cut.key_split.empty() || cut.copies ||
      std::all_of(parent_columns.begin(), parent_columns.end(),
                  [&](size_t j) { return echo.count(j) > 0; });
  std::vector<size_t> parent_all, item_all;
  if (key < headers.size()) {
    parent_all.push_back(key);
    item_all.push_back(key);
  }
  parent_all.insert(parent_all.end(), parent_columns.begin(),
                    parent_columns.end());
  // Both lists in file order, the key first.
  item_all.insert(item_all.end(), item_columns.begin(), item_columns.end());
  for (size_t j : parent_all) out.parent.header.push_back(headers[j]);
  if (key < headers.size()) out.items.header.push_back(headers[key]);
  // The key column keeps only the part before the separator, so the part after it gets its own
  // column, such as "Item ID".
  if (!cut.key_split.empty()) {
    out.items.header.push_back(TypeLabel(cut.doc_type) + " ID");
  }
  for (size_t j : item_columns) out.items.header.push_back(headers[j]);

  auto filled = [](const Row& r, size_t j) { return !Blankish(CellAt(r, j)); };
  std::unordered_map<std::string, int> parent_row;
  for (size_t source = 0; source < rows.size(); ++source) {
    const Row& row = rows[source];
    std::string trimmed(key < headers.size() ? Trim(CellAt(row, key)) : "");
    std::string k = KeyPart(trimmed, cut.key_split);
    bool parent_data = std::any_of(
        parent_columns.begin(), parent_columns.end(), [&](size_t j) {
          return filled(row, j) && (!echo.count(j) || echo_counts);
        });
    bool item = cut.ident.empty()
                    ? std::any_of(item_columns.begin(), item_columns.end(),
                                  [&](size_t j) { return filled(row, j); })
                    : std::any_of(ident_columns.begin(), ident_columns.end(),
                                  [&](size_t j) { return filled(row, j); });
    if (parent_data) {
      auto it = parent_row.find(k);
      // The first row with parent data for a key supplies the parent's cells. Later ones add only
      // gathered values, and the index is stored before the push so that it equals the new row's
      // position.
      if (it == parent_row.end()) {
        parent_row.emplace(k, static_cast<int>(out.parent.rows.size()));
        Row p;
        for (size_t j : parent_all) {
          p.push_back(j == key ? k : std::string(CellAt(row, j)));
        }
        out.parent.rows.push_back(std::move(p));
        out.parent_from.push_back(source);
      } else if (!gather.empty()) {
        GatherInto(out.parent.rows[static_cast<size_t>(it->second)], row,
                   parent_all, gather);
      }
    }
    if (!item) continue;
    Row r;
    if (key < headers.size()) r.push_back(k);
    if (!cut.key_split.empty()) {
      // Searches the uncut key, so "1001_2" gives "2" and "A_1_2" gives "1_2". A key without the
      // separator gets an empty id.
      size_t at = trimmed.find(cut.key_split);
      r.push_back(at == std::string::npos
                      ? ""
                      : trimmed.substr(at + cut.key_split.size()));
    }
    for (size_t j : item_columns) r.emplace_back(CellAt(row, j));
    out.items.rows.push_back(std::move(r));
    out.item_from.push_back(source);
    out.parent_of.push_back(-1);
    if (auto it = parent_row.find(k); it != parent_row.end()) {
      out.parent_of.back() = it->second;
    }
  }
  // An item seen before its parent's data still belongs to it.
  for (size_t i = 0; i < out.items.rows.size(); ++i) {
    // Column 0 of an item row is the key only when a key column exists, hence the check. Items
    // whose key has no parent row keep -1.
    if (out.parent_of[i] >= 0 || key >= headers.size()) continue;
    if (auto it = parent_row.find(out.items.rows[i][0]); it != parent_row.end())
      out.parent_of[i] = it->second;
  }
  out.items.currency = SharedCurrencyColumn(out.parent.header, out.parent.rows);
  return out;
}

void NameItemKey(LineItems& cut, std::string_view parent_type, Table& items) {
  const std::string name = TypeLabel(Singularize(parent_type)) + " ID";
  // If another column already bears the name, ignoring case, the key keeps its own header, since
  // two such columns could not be told apart.
  for (const std::string& h : items.header) {
    if (h != cut.key && EqualFold(h, name)) return;
  }
  for (std::string& h : items.header) {
    if (h != cut.key) continue;
    if (h == name) return;
    // Only the table header changes. cut.key keeps the file's own header, which SplitByLineItems
    // needs to find the column.
    h = name;
    cut.key_as = name;
    return;
  }
}

Result MergeLineItemResults(const LineItems& cut, const Result& parent,
                            const Result& items) {
  // Starting from the parent's result keeps its created count; the number of items appears only in
  // the closing note.
  Result out = parent;
  for (std::string link : items.links) {
    if (!cut.key_as.empty()) {
      // This has to match the wording of the link sentence exactly, full stop included. A link
      // without it is passed on unchanged.
      const std::string from = "using the " + cut.key_as + " column.";
      if (size_t at = link.find(from); at != std::string::npos) {
        link.replace(at, from.size(),
                     fmt::format("using the file's {} column, kept on each {} "
                                 "as {}.",
                                 cut.key, TypeLabel(cut.doc_type), cut.key_as));
      }
    }
    out.links.push_back(std::move(link));
  }
  out.notes.insert(out.notes.end(), items.notes.begin(), items.notes.end());
  out.fields_added = parent.fields_added + items.fields_added;
  if (items.created >= 1) {
    const std::string parent_label = Lower(TypeLabel(parent.doc_type));
    if (cut.doc_type == "line_item") {
      out.notes.push_back(fmt::format(
          "This file lists one row per item, so the items went into {} ({} of "
          "them), and each {} lists its own.",
          TypeLabel("line_item"), items.created, parent_label));
    } else {
      const std::string label = TypeLabel(cut.doc_type);
      out.notes.push_back(fmt::format(
          "This file lists one row per {}, so those went into {} ({} of "
          "them), and each {} lists its own.",
          Lower(label), label, items.created, parent_label));
    }
  }
  return out;
}

// For key "Order Number", the name "order_line" has a part "order", so the result is "order"; a
// part "orders" also gives the singular. A name with no such part, such as "sales", is returned as
// it is.
std::string LinedParentType(std::string_view name,
                            const std::optional<LineItems>& cut) {
  if (!cut) return std::string(name);
  std::vector<std::string> parts = Split(name, "_");
  for (const std::string& word : Tokenize(cut->key)) {
    std::vector<std::string> own = Tokenize(word);
    if (std::none_of(own.begin(), own.end(),
                     [](const std::string& w) { return OrderWord(w); })) {
      continue;
    }
    for (const std::string& part : parts) {
      if (part == word || part == word + "s") return word;
    }
  }
  return std::string(name);
}

}  // namespace orvane::csvload
