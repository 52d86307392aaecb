#include "design/view_query.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <set>
#include <unordered_map>

#include "base/base64.h"
#include "design/collation.h"
#include "design/grouping.h"
#include "design/related.h"
#include "design/slot_order.h"
#include "design/values.h"
#include "design/view_sort.h"

namespace orvane::design {
namespace {

using base::ErrorKind;

// ---- Conditions, decided once per distinct value. ----

// What the filter language reads of an operand, worked out once.
struct Operand {
  const json::Value* v = nullptr;  // null: missing
  std::optional<double> number;
  bool is_bool = false;
  bool bool_value = false;
  bool is_string = false;
  std::string text;  // ValueText, numbers as doubles
  std::optional<int64_t> millis;

  explicit Operand(const json::Value* value) {
    if (value != nullptr && value->is_null()) value = nullptr;
    v = value;
    if (v == nullptr) return;
    number = ToNumber(*v);
    is_bool = v->is_bool();
    if (is_bool) bool_value = v->as_bool();
    is_string = v->is_string();
    text = ValueText(v, NumberForm::kDouble);
    millis = ToMillis(v);
  }
};

// One distinct value of a column as the conditions read it.
struct EntryRef {
  const ColumnEntry& e;
  std::string_view text;
  std::string_view json;
  bool missing;
};

EntryRef RefOf(const ValueColumn& c, uint32_t id) {
  const ColumnEntry& e = c.entry(id);
  return EntryRef{e, c.TextOf(id), c.JsonOf(id), id == 0 || e.filter_missing};
}

// ValueEq with the record value as `a`.
bool EntryEq(const EntryRef& a, const Operand& o) {
  if (a.missing || o.v == nullptr) return false;
  if (a.e.has_number && o.number) return a.e.number == *o.number;
  const bool a_bool = a.e.type == json::Type::kBool;
  if (a_bool || o.is_bool) {
    if (a_bool && o.is_bool) return (a.text == "true") == o.bool_value;
    if (a_bool) return o.is_string && o.v->as_string() == a.text;
    return a.e.type == json::Type::kString &&
           a.text == (o.bool_value ? "true" : "false");
  }
  if (a.e.type == json::Type::kString && o.is_string)
    return a.text == o.v->as_string();
  return a.text == o.text;
}

bool EntryContains(const EntryRef& a, const Operand& o) {
  if (a.missing || o.v == nullptr) return false;
  std::string_view needle = o.is_string && a.e.type == json::Type::kString
                                ? std::string_view(o.v->as_string())
                                : std::string_view(o.text);
  if (a.text.empty() || needle.empty()) return false;
  return ContainsFolded(a.text, needle);
}

std::optional<int> EntryCompare(const EntryRef& a, const Operand& o) {
  if (a.missing || o.v == nullptr) return std::nullopt;
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (a.e.has_number && o.number) return cmp(a.e.number, *o.number);
  std::optional<int64_t> ma;
  if (a.e.has_number) {
    ma = ClampToInt64(a.e.number);
  } else if (a.e.type == json::Type::kString) {
    ma = ParseDateText(a.text);
  }
  if (ma && o.millis) return cmp(*ma, *o.millis);
  if (a.e.type == json::Type::kString && o.is_string)
    return cmp(a.text.compare(o.v->as_string()), 0);
  return std::nullopt;
}

bool EntryEmpty(const EntryRef& a) {
  if (a.missing) return true;
  switch (a.e.type) {
    case json::Type::kString:
      return a.text.empty();
    case json::Type::kArray:
      return a.json == "[]";
    case json::Type::kObject:
      return a.json == "{}";
    default:
      return false;
  }
}

enum class Op {
  kEq,
  kNeq,
  kContains,
  kGt,
  kGte,
  kLt,
  kLte,
  kEmpty,
  kNotEmpty,
  kIn,
  kWindow,
  kOther
};

Op OpOf(const std::string& op) {
  static const std::pair<std::string_view, Op> kOps[] = {
      {"eq", Op::kEq},
      {"neq", Op::kNeq},
      {"contains", Op::kContains},
      {"gt", Op::kGt},
      {"gte", Op::kGte},
      {"lt", Op::kLt},
      {"lte", Op::kLte},
      {"empty", Op::kEmpty},
      {"not_empty", Op::kNotEmpty},
      {"in", Op::kIn},
      {"within", Op::kWindow},
      {"not_within", Op::kWindow},
      {"anniversary", Op::kWindow}};
  for (const auto& [name, code] : kOps)
    if (op == name) return code;
  return Op::kOther;
}

// The result of one condition for the entries of its column from `out`'s
// size on (entries before it were decided by an earlier call).
void DecideEntries(const Filter& f, const ValueColumn& c,
                   std::vector<uint8_t>& out) {
  const size_t n = c.entry_count();
  const uint32_t from = static_cast<uint32_t>(out.size());
  out.resize(n, 0);
  const Op op = OpOf(f.op);
  auto generic = [&](uint32_t id) -> uint8_t {
    if (id == 0 || c.entry(id).filter_missing)
      return EvalConditionValue(f, nullptr) ? 1 : 0;
    json::Value v = c.ValueOf(id);
    return EvalConditionValue(f, &v) ? 1 : 0;
  };
  if (op == Op::kWindow) {
    for (uint32_t id = from; id < n; ++id) out[id] = generic(id);
    return;
  }
  if (op == Op::kOther) return;
  const Operand o(f.value ? &*f.value : nullptr);
  std::vector<Operand> options;
  if (op == Op::kIn && o.v != nullptr && o.v->is_array()) {
    for (const json::Value& e : o.v->as_array()) options.emplace_back(&e);
  }
  for (uint32_t id = from; id < n; ++id) {
    const EntryRef a = RefOf(c, id);
    const bool list = !a.missing && a.e.type == json::Type::kArray;
    bool r = false;
    switch (op) {
      case Op::kEq:
        r = EntryEq(a, o);
        break;
      case Op::kNeq:
        r = !EntryEq(a, o);
        break;
      case Op::kContains:
        r = list ? generic(id) : EntryContains(a, o);
        break;
      case Op::kGt:
      case Op::kGte:
      case Op::kLt:
      case Op::kLte: {
        std::optional<int> cm = EntryCompare(a, o);
        if (cm) {
          r = op == Op::kGt    ? *cm > 0
              : op == Op::kGte ? *cm >= 0
              : op == Op::kLt  ? *cm < 0
                               : *cm <= 0;
        }
        break;
      }
      case Op::kEmpty:
        r = EntryEmpty(a);
        break;
      case Op::kNotEmpty:
        r = !EntryEmpty(a);
        break;
      case Op::kIn:
        if (o.v == nullptr || !o.v->is_array()) {
          r = false;
        } else if (list) {
          r = generic(id);
        } else {
          r = std::any_of(options.begin(), options.end(),
                          [&](const Operand& x) { return EntryEq(a, x); });
        }
        break;
      default:
        break;
    }
    out[id] = r ? 1 : 0;
  }
}

// ---- The filter as a tree over columns. ----

constexpr uint8_t kNo = 0, kYes = 1, kUnknown = 2;

struct Node {
  enum Kind : uint8_t { kAnd, kOr, kCond, kNever } kind = kAnd;
  std::vector<Node> children;
  const Filter* filter = nullptr;
  ValueColumn* column = nullptr;
  std::shared_ptr<std::vector<uint8_t>> decided;  // per entry of `column`
  // For a condition on an address part with look-ups: the address field's
  // column and the field's name.
  ValueColumn* address = nullptr;
  std::string address_field;
};

Node Compile(const Filter* f, int depth, RecordTable& table,
             const std::vector<std::string>& address_fields, bool lookups) {
  Node n;
  if (f == nullptr) return n;  // admits every record
  if (depth > 256) {
    n.kind = Node::kNever;
    return n;
  }
  if (f->kind == "or" || f->kind == "and") {
    n.kind = f->kind == "or" ? Node::kOr : Node::kAnd;
    for (const FilterPtr& c : f->children)
      n.children.push_back(
          Compile(c.get(), depth + 1, table, address_fields, lookups));
    return n;
  }
  n.kind = Node::kCond;
  n.filter = f;
  n.column = table.Find(f->field);
  // Conditions on a time window are decided anew: they read the clock.
  if (OpOf(f->op) == Op::kWindow) {
    n.decided = std::make_shared<std::vector<uint8_t>>();
  } else {
    n.decided = n.column->Decisions(
        f->op + '\0' + (f->value ? json::WriteCanonical(*f->value) : "-"));
  }
  DecideEntries(*f, *n.column, *n.decided);
  if (lookups) {
    if (auto part = AddressPartField(f->field);
        part && std::find(address_fields.begin(), address_fields.end(),
                          part->first) != address_fields.end()) {
      n.address = table.Find(part->first);
      n.address_field = part->first;
    }
  }
  return n;
}

// How address conditions are read for one slot.
struct AddressMode {
  // Phase 1: a condition on the part of an address held as text is unknown.
  bool unknown_texts = false;
  // Phase 2: the parts found, by address text.
  const AddressParts* parts = nullptr;
};

uint8_t Eval(const Node& n, uint32_t slot, const AddressMode& mode) {
  switch (n.kind) {
    case Node::kNever:
      return kNo;
    case Node::kCond: {
      if (n.address != nullptr) {
        const uint32_t aid = n.address->id(slot);
        const bool text =
            aid != 0 && n.address->entry(aid).type == json::Type::kString;
        if (text && mode.unknown_texts) return kUnknown;
        if (text && mode.parts != nullptr) {
          auto found = mode.parts->find(std::string(n.address->TextOf(aid)));
          if (found != mode.parts->end()) {
            // The record as WithAddressParts would give it, reduced to the
            // address and the condition's own field.
            auto doc = std::make_shared<model::Document>();
            doc->payload.emplace();
            doc->payload->Set(n.address_field, n.address->ValueOf(aid));
            const uint32_t own = n.column->id(slot);
            if (own != 0)
              doc->payload->Set(n.filter->field, n.column->ValueOf(own));
            const std::map<std::string, std::string>& parts = found->second;
            auto with =
                WithAddressParts(doc, {n.address_field},
                                 [&](std::string_view) { return parts; });
            const json::Value* v = with->payload->Find(n.filter->field);
            return EvalConditionValue(*n.filter, v) ? kYes : kNo;
          }
        }
      }
      return (*n.decided)[n.column->id(slot)];
    }
    case Node::kAnd: {
      uint8_t r = kYes;
      for (const Node& c : n.children) {
        uint8_t v = Eval(c, slot, mode);
        if (v == kNo) return kNo;
        if (v == kUnknown) r = kUnknown;
      }
      return r;
    }
    case Node::kOr: {
      uint8_t r = kNo;
      for (const Node& c : n.children) {
        uint8_t v = Eval(c, slot, mode);
        if (v == kYes) return kYes;
        if (v == kUnknown) r = kUnknown;
      }
      return r;
    }
  }
  return kNo;
}

// Keeps the candidates (slots in ascending order) that the node admits; the
// tree must have no address conditions to look up.
void Admit(const Node& n, std::vector<uint32_t>& cands) {
  switch (n.kind) {
    case Node::kNever:
      cands.clear();
      return;
    case Node::kCond: {
      const uint8_t* decided = n.decided->data();
      const uint32_t* ids = n.column->ids().data();
      size_t kept = 0;
      for (uint32_t s : cands)
        if (decided[ids[s]]) cands[kept++] = s;
      cands.resize(kept);
      return;
    }
    case Node::kAnd:
      for (const Node& c : n.children) {
        if (cands.empty()) return;
        Admit(c, cands);
      }
      return;
    case Node::kOr: {
      // Each child is asked about the candidates no earlier child admitted.
      std::vector<uint32_t> rest = cands;
      std::vector<uint32_t> admitted;
      for (const Node& c : n.children) {
        if (rest.empty()) break;
        std::vector<uint32_t> got = rest;
        Admit(c, got);
        if (got.empty()) continue;
        std::vector<uint32_t> merged, left;
        std::merge(admitted.begin(), admitted.end(), got.begin(), got.end(),
                   std::back_inserter(merged));
        admitted.swap(merged);
        std::set_difference(rest.begin(), rest.end(), got.begin(), got.end(),
                            std::back_inserter(left));
        rest.swap(left);
      }
      cands.swap(admitted);
      return;
    }
  }
}

void AddressColumnsOf(const Node& n, std::vector<const Node*>& out) {
  if (n.kind == Node::kCond && n.address != nullptr) out.push_back(&n);
  for (const Node& c : n.children) AddressColumnsOf(c, out);
}

// ---- Sort places, one per distinct value and key. ----

struct Place {
  uint8_t cls = SortPlace::kNone;
  double number = 0;
  int64_t rank = 0;
  std::string_view word;
};

// One sort key over its column's cached places, or over a sort column's
// per-slot keys (`sort`).
struct KeyPlaces {
  const SortColumn* sort = nullptr;
  const ValueColumn* column = nullptr;
  const EntryPlace* places = nullptr;  // per entry
  std::string_view words;              // the column's sort words
  std::string_view held;               // the cache's retired-option words
  bool desc = false;
  bool ranked = false;

  Place At(uint32_t slot) const {
    const EntryPlace& e = places[column->id(slot)];
    Place p;
    p.cls = e.cls;
    if (e.cls == SortPlace::kSecond && !ranked) {
      p.word = (e.held ? held : words).substr(e.word_off, e.word_len);
    } else if (ranked) {
      p.rank = static_cast<int64_t>(e.value);
    } else {
      p.number = e.value;
    }
    return p;
  }
};

// The cache key of a sort field: whether it ranks options (and which) or
// which retired options it reads as words.
std::string ReadingKey(const Field* f) {
  if (f == nullptr) return "plain";
  if (f->type == "select" && !f->options.empty()) {
    std::string key = "ranked";
    for (const Option& o : f->options) {
      key += '\0';
      key += o.value;
    }
    return key;
  }
  std::string key = "words";
  for (const Option& o : f->ShelvedOptions()) {
    key += '\0';
    key += o.value;
    key += '\1';
    key += o.label;
  }
  return key;
}

KeyPlaces PlacesOf(const SortKey& key, ValueColumn& c, const Form* form) {
  const Field* f = form ? form->FieldByName(key.field) : nullptr;
  SortField field(f);
  PlaceCache& cache = c.Places(ReadingKey(f));
  const size_t n = c.entry_count();
  if (cache.places.size() < n) cache.places.reserve(n);
  for (uint32_t id = static_cast<uint32_t>(cache.places.size()); id < n; ++id) {
    EntryPlace p;
    const ColumnEntry& e = c.entry(id);
    if (id == 0) {
      p.cls = SortPlace::kNone;
    } else if (field.ranked()) {
      std::string_view text = c.TextOf(id);
      if (text.empty()) {
        p.cls = SortPlace::kFirst;
      } else {
        p.cls = SortPlace::kSecond;
        p.value = static_cast<double>(field.Rank(text));
      }
    } else if (e.has_number) {
      p.cls = SortPlace::kFirst;
      p.value = e.number;
    } else {
      p.cls = SortPlace::kSecond;
      const WordTable* held = field.held();
      auto it = held ? held->find(c.TextOf(id)) : WordTable::const_iterator{};
      if (held != nullptr && it != held->end()) {
        std::string word = CollationKey(it->second);
        p.held = true;
        p.word_off = static_cast<uint32_t>(cache.held_words.size());
        p.word_len = static_cast<uint32_t>(word.size());
        cache.held_words += word;
      } else {
        auto [off, len] = c.WordSpan(id);
        p.word_off = off;
        p.word_len = len;
      }
    }
    cache.places.push_back(p);
  }
  KeyPlaces k;
  k.column = &c;
  k.places = cache.places.data();
  k.words = c.WordTexts();
  k.held = cache.held_words;
  k.desc = key.desc;
  k.ranked = field.ranked();
  return k;
}

// ---- Cursors. ----

struct OwnedPlace {
  uint8_t cls = SortPlace::kNone;
  double number = 0;
  int64_t rank = 0;
  std::string word;
  Place view() const { return Place{cls, number, rank, word}; }
};

struct Cursor {
  std::optional<std::string> group;
  bool positioned = false;
  std::vector<OwnedPlace> places;
  int64_t updated = 0;
  int64_t rowid = 0;
};

uint64_t Fnv(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string ShapeOf(const View& view) {
  // Words go in cursors as collation keys: a cursor of a build that put
  // them there as lower-cased text is of another shape.
  std::string s = "collation keys\x02";
  for (const SortKey& k : view.sort) {
    s += k.field;
    s += k.desc ? "\x01-" : "\x01+";
  }
  s += '\x02';
  if (view.group_by) s += view.group_by->field;
  return fmt::format("{:016x}", Fnv(s));
}

base::Error BadCursor() {
  return base::Error(ErrorKind::kInvalidArgument, "bad cursor");
}

std::string EncodeCursor(const std::string& shape,
                         const std::optional<std::string>& group,
                         const std::vector<Place>* places, int64_t updated,
                         int64_t rowid) {
  json::Object o;
  o.Set("s", shape);
  if (group) o.Set("g", *group);
  if (places != nullptr) {
    json::Array ps;
    for (const Place& p : *places) {
      auto number = json::Value::FromDouble(p.number);
      ps.emplace_back(json::Array{json::Value(static_cast<int64_t>(p.cls)),
                                  number ? std::move(*number) : json::Value(0),
                                  json::Value(p.rank),
                                  json::Value(base::Base64Encode(p.word))});
    }
    o.Set("p", json::Value(std::move(ps)));
    o.Set("u", updated);
    o.Set("r", rowid);
  }
  return base::Base64Encode(json::WriteCompact(json::Value(std::move(o))));
}

base::Result<Cursor> DecodeCursor(std::string_view text,
                                  const std::string& shape, size_t keys) {
  auto bytes = base::Base64Decode(text);
  if (!bytes) return base::Fail(BadCursor());
  auto v = json::Parse(*bytes);
  if (!v || !v->is_object()) return base::Fail(BadCursor());
  const json::Value* s = v->Find("s");
  if (s == nullptr || !s->is_string() || s->as_string() != shape)
    return base::Fail(BadCursor());
  Cursor c;
  if (const json::Value* g = v->Find("g")) {
    if (!g->is_string()) return base::Fail(BadCursor());
    c.group = g->as_string();
  }
  const json::Value* p = v->Find("p");
  if (p == nullptr) return c;
  const json::Value* u = v->Find("u");
  const json::Value* r = v->Find("r");
  if (!p->is_array() || p->as_array().size() != keys || u == nullptr ||
      r == nullptr || !u->GetInt64() || !r->GetInt64())
    return base::Fail(BadCursor());
  c.positioned = true;
  c.updated = *u->GetInt64();
  c.rowid = *r->GetInt64();
  for (const json::Value& one : p->as_array()) {
    if (!one.is_array() || one.as_array().size() != 4)
      return base::Fail(BadCursor());
    const json::Array& a = one.as_array();
    auto cls = a[0].GetInt64();
    auto number = a[1].GetDouble();
    auto rank = a[2].GetInt64();
    if (!cls || *cls < 0 || *cls > SortPlace::kNone || !number || !rank ||
        !a[3].is_string())
      return base::Fail(BadCursor());
    // The word's collation key, which is bytes rather than text.
    auto word = base::Base64Decode(a[3].as_string());
    if (!word) return base::Fail(BadCursor());
    c.places.push_back(OwnedPlace{static_cast<uint8_t>(*cls), *number, *rank,
                                  std::move(*word)});
  }
  return c;
}

// ---- Selection. ----

int Sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }
template <typename T>
int Cmp(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

class Order {
 public:
  Order(RecordTable& table, std::vector<KeyPlaces> keys)
      : table_(table), keys_(std::move(keys)), words_(keys_.size()) {}

  bool Less(uint32_t a, uint32_t b) const {
    for (size_t i = 0; i < keys_.size(); ++i) {
      const KeyPlaces& k = keys_[i];
      int c = k.sort != nullptr ? CompareSorted(i, a, b)
                                : ComparePlacesOf(k.At(a), k.At(b), k.ranked);
      if (c != 0) return k.desc ? c > 0 : c < 0;
    }
    return TieLess(table_.updated_at(a), table_.rowid(a), table_.updated_at(b),
                   table_.rowid(b));
  }

  // Whether the slot comes after the cursor's position.
  bool After(const Cursor& cur, uint32_t s) const {
    for (size_t i = 0; i < keys_.size(); ++i) {
      const KeyPlaces& k = keys_[i];
      int c = k.sort != nullptr
                  ? CompareSortedTo(i, cur.places[i].view(), s)
                  : ComparePlacesOf(cur.places[i].view(), k.At(s), k.ranked);
      if (c != 0) return k.desc ? c > 0 : c < 0;
    }
    return TieLess(cur.updated, cur.rowid, table_.updated_at(s),
                   table_.rowid(s));
  }

  // Whether the slot is the row the cursor stands on, as it was then.
  bool At(const Cursor& cur, uint32_t s) const {
    if (cur.rowid != table_.rowid(s) || cur.updated != table_.updated_at(s))
      return false;
    for (size_t i = 0; i < keys_.size(); ++i) {
      const KeyPlaces& k = keys_[i];
      int c = k.sort != nullptr
                  ? CompareSortedTo(i, cur.places[i].view(), s)
                  : ComparePlacesOf(cur.places[i].view(), k.At(s), k.ranked);
      if (c != 0) return false;
    }
    return true;
  }

  std::vector<Place> PlacesOf(uint32_t s) const {
    std::vector<Place> out;
    for (size_t i = 0; i < keys_.size(); ++i) {
      const KeyPlaces& k = keys_[i];
      if (k.sort == nullptr) {
        out.push_back(k.At(s));
        continue;
      }
      Place p;
      p.cls = k.sort->cls(s);
      if (p.cls == SortPlace::kFirst) {
        p.number = SortColumn::NumberOf(k.sort->key(s));
      } else if (p.cls == SortPlace::kSecond) {
        p.word = Word(i, s);
      }
      out.push_back(p);
    }
    return out;
  }

 private:
  // The whole sort word of a slot under sort key i: from the column's
  // dictionary, or read once and kept by the sort column for later requests
  // too (here when it cannot keep it).
  std::string_view Word(size_t i, uint32_t s) const {
    const SortColumn& c = *keys_[i].sort;
    if (const uint16_t id = c.word_id(s); id != 0) return c.DictionaryWord(id);
    if (std::optional<std::string_view> held = c.HeldWord(s)) return *held;
    auto& words = words_[i];
    auto it = words.find(s);
    if (it != words.end()) return it->second;
    std::string word;
    if (c.len(s) == SortColumn::kLonger) {
      word = table_.WholeWord(c, s);
      if (std::optional<std::string_view> held = c.HeldWord(s)) return *held;
    } else {
      const uint64_t key = c.key(s);
      for (uint8_t b = 0; b < c.len(s); ++b)
        word += static_cast<char>((key >> (8 * (7 - b))) & 0xff);
    }
    return words.emplace(s, std::move(word)).first->second;
  }

  int CompareSorted(size_t i, uint32_t a, uint32_t b) const {
    const SortColumn& c = *keys_[i].sort;
    const uint8_t ca = c.cls(a), cb = c.cls(b);
    if (ca != cb) return Cmp(ca, cb);
    if (ca == SortPlace::kNone) return 0;
    if (c.key(a) != c.key(b)) return Cmp(c.key(a), c.key(b));
    if (ca == SortPlace::kFirst) return 0;
    const uint8_t la = c.len(a), lb = c.len(b);
    // Equal first bytes: a word that ends within them comes first.
    if (la != SortColumn::kLonger || lb != SortColumn::kLonger)
      return Cmp(la, lb);
    // Slots of one word in the column's dictionary tie without their words.
    if (const uint16_t wa = c.word_id(a); wa != 0 && wa == c.word_id(b)) {
      return 0;
    }
    return Sign(Word(i, a).compare(Word(i, b)));
  }

  int CompareSortedTo(size_t i, const Place& p, uint32_t s) const {
    const SortColumn& c = *keys_[i].sort;
    const uint8_t cs = c.cls(s);
    if (p.cls != cs) return Cmp(p.cls, cs);
    if (cs == SortPlace::kNone) return 0;
    if (cs == SortPlace::kFirst)
      return Cmp(SortColumn::NumberKey(p.number), c.key(s));
    uint8_t lp = 0;
    const uint64_t kp = SortColumn::WordKey(p.word, &lp);
    if (kp != c.key(s)) return Cmp(kp, c.key(s));
    const uint8_t ls = c.len(s);
    if (lp != SortColumn::kLonger || ls != SortColumn::kLonger)
      return Cmp(lp, ls);
    return Sign(p.word.compare(Word(i, s)));
  }

  bool TieLess(int64_t ua, int64_t ra, int64_t ub, int64_t rb) const {
    if (table_.positional()) return ra < rb;
    if (ua != ub) return ua > ub;
    return ra > rb;
  }

  RecordTable& table_;
  std::vector<KeyPlaces> keys_;
  mutable std::vector<std::unordered_map<uint32_t, std::string>> words_;
};

// A request's list of admitted rows is as long as the table: 4 MB at a
// million records, which a fresh allocation has the kernel map and clear
// page by page on every request (a third of a page's time). Each thread keeps
// the longest list it was given back for its next request.
std::vector<uint32_t>& SpareList() {
  thread_local std::vector<uint32_t> spare;
  return spare;
}

std::vector<uint32_t> TakeList(size_t n) {
  std::vector<uint32_t> list = std::move(SpareList());
  SpareList() = {};
  list.clear();
  list.reserve(n);
  return list;
}

void GiveBack(std::vector<uint32_t>& list) {
  if (list.capacity() > SpareList().capacity()) SpareList() = std::move(list);
}

// Whether a condition of the filter reads the clock (a time window): its
// rows change with the time, not only with the table.
bool ReadsClock(const Filter* f, int depth) {
  if (f == nullptr || depth > 256) return false;
  if (f->IsGroup()) {
    for (const FilterPtr& c : f->children)
      if (ReadsClock(c.get(), depth + 1)) return true;
    return false;
  }
  return OpOf(f->op) == Op::kWindow;
}

}  // namespace

// The rows a query admitted in its order, as far as it was worked out: one
// list, or one per group (in the order the groups' first rows have in the
// table), with the groups' counts.
struct KeptRows {
  int64_t total = 0;
  std::vector<SlotOrder> lists;
  std::vector<std::string> keys;  // grouped: each list's group key
  std::unordered_map<std::string, uint32_t> key_index;

  size_t MemoryBytes() const {
    size_t n = 0;
    for (const SlotOrder& l : lists) n += l.MemoryBytes();
    for (const std::string& k : keys) n += 2 * k.size() + 64;
    return n;
  }
};

namespace {

// What a query's admitted rows and their order depend on besides the table:
// the filter, the sort keys and how each is read, the grouping and which
// readers ids the viewer may read.
std::string KeptKey(const View& view, const ViewQuery& q, RecordTable& table) {
  std::string key = ShapeOf(view);
  for (const SortKey& k : view.sort) {
    key += '\0';
    key += table.Has(k.field) || table.FindSort(k.field) == nullptr
               ? ReadingKey(q.form ? q.form->FieldByName(k.field) : nullptr)
               : std::string("sort column");
  }
  key += '\1';
  if (q.filter) key += json::WriteCanonical(FilterToJson(q.filter));
  key += '\1';
  key.append(q.readable.begin(), q.readable.end());
  return key;
}

// The admitted rows (in slot order) as one list, or in lists by the group
// key of their value of `gcol`.
std::shared_ptr<KeptRows> RowsOf(std::vector<uint32_t> pass,
                                 ValueColumn* gcol) {
  auto kept = std::make_shared<KeptRows>();
  kept->total = static_cast<int64_t>(pass.size());
  if (gcol == nullptr) {
    kept->lists.emplace_back(std::move(pass));
    return kept;
  }
  std::vector<uint32_t> entry_group(gcol->entry_count(), UINT32_MAX);
  std::vector<std::vector<uint32_t>> lists;
  for (uint32_t s : pass) {
    const uint32_t id = gcol->id(s);
    uint32_t& g = entry_group[id];
    if (g == UINT32_MAX) {
      json::Value v = gcol->ValueOf(id);
      std::string key = GroupKeyOf(id == 0 ? nullptr : &v);
      auto [it, added] = kept->key_index.emplace(key, kept->keys.size());
      if (added) {
        kept->keys.push_back(std::move(key));
        lists.emplace_back();
      }
      g = it->second;
    }
    lists[g].push_back(s);
  }
  GiveBack(pass);
  for (auto& l : lists) kept->lists.emplace_back(std::move(l));
  return kept;
}

// The value a record's address part has once its address was looked up, as
// WithAddressParts gives it (the record's own value when nothing was found).
json::Value AddressPartValue(const ValueColumn& address, const ValueColumn& own,
                             uint32_t slot, const std::string& address_field,
                             const std::string& field,
                             const AddressParts& parts) {
  const uint32_t aid = address.id(slot);
  const uint32_t oid = own.id(slot);
  json::Value own_value = own.ValueOf(oid);
  if (aid == 0 || address.entry(aid).type != json::Type::kString)
    return own_value;
  auto found = parts.find(std::string(address.TextOf(aid)));
  if (found == parts.end()) return own_value;
  auto doc = std::make_shared<model::Document>();
  doc->payload.emplace();
  doc->payload->Set(address_field, address.ValueOf(aid));
  if (oid != 0) doc->payload->Set(field, std::move(own_value));
  const std::map<std::string, std::string>& p = found->second;
  auto with = WithAddressParts(doc, {address_field},
                               [&](std::string_view) { return p; });
  const json::Value* v = with->payload->Find(field);
  return v != nullptr ? *v : json::Value();
}

void AddColumnName(std::vector<std::string>& out, const std::string& name) {
  if (name.empty()) return;
  if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
}

void FilterColumns(const Filter* f, std::vector<std::string>& out, int depth) {
  if (f == nullptr || depth > 256) return;
  if (f->IsGroup()) {
    for (const FilterPtr& c : f->children)
      FilterColumns(c.get(), out, depth + 1);
    return;
  }
  out.push_back(f->field);
  if (auto part = AddressPartField(f->field)) AddColumnName(out, part->first);
}

}  // namespace

std::vector<std::string> ViewQueryColumns(const View& view,
                                          const FilterPtr& filter) {
  std::vector<std::string> raw;
  FilterColumns(filter.get(), raw, 0);
  std::vector<std::string> out;
  for (const std::string& n : raw) {
    // A condition without a field still reads a column: the one of no name,
    // where nothing is ever held.
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  }
  for (const SortKey& k : view.sort) {
    if (std::find(out.begin(), out.end(), k.field) == out.end())
      out.push_back(k.field);
  }
  if (view.group_by) AddColumnName(out, view.group_by->field);
  return out;
}

namespace {

// The columns a query's filter and grouping read: columns of values.
std::vector<std::string> FilterAndGroupColumns(const View& view,
                                               const FilterPtr& filter) {
  View only;
  only.group_by = view.group_by;
  return ViewQueryColumns(only, filter);
}

}  // namespace

std::vector<std::string> SortOnlyColumns(const View& view,
                                         const FilterPtr& filter,
                                         const Form* form) {
  const std::vector<std::string> read = FilterAndGroupColumns(view, filter);
  std::vector<std::string> out;
  for (const SortKey& k : view.sort) {
    if (k.field.empty() || AddressPartField(k.field)) continue;
    if (std::find(read.begin(), read.end(), k.field) != read.end()) continue;
    if (std::find(out.begin(), out.end(), k.field) != out.end()) continue;
    const Field* f = form ? form->FieldByName(k.field) : nullptr;
    if (ReadingKey(f) != "plain" && ReadingKey(f) != "words") continue;
    out.push_back(k.field);
  }
  return out;
}

base::Result<ViewSelection> SelectViewRows(RecordTable& table,
                                           const ViewQuery& q,
                                           ViewLabels& labels) {
  const View& view = *q.view;
  for (const std::string& name : ViewQueryColumns(view, q.filter)) {
    if (!table.Has(name) && table.FindSort(name) == nullptr)
      return base::Fail(ErrorKind::kInternal,
                        "select view rows: column " + name + " not loaded");
  }
  for (const std::string& name : FilterAndGroupColumns(view, q.filter)) {
    if (!table.Has(name))
      return base::Fail(ErrorKind::kInternal,
                        "select view rows: column " + name + " not loaded");
  }
  const bool lookups =
      q.resolver != nullptr && *q.resolver && !q.address_fields.empty();
  const bool grouped = view.group_by && !view.group_by->field.empty();

  // A page of a query asked before, over the table as it was then, reads
  // the rows that query admitted and the order worked out for them.
  const bool keepable = !q.all && !lookups && !ReadsClock(q.filter.get(), 0);
  std::string kept_key;
  std::shared_ptr<KeptRows> kept;
  if (keepable) {
    kept_key = KeptKey(view, q, table);
    kept = table.FindKept(kept_key);
  }

  ViewSelection out;
  std::vector<uint32_t> pass;
  size_t looked_up = 0;  // distinct addresses asked about
  if (!kept) {
    const Node root =
        Compile(q.filter.get(), 0, table, q.address_fields, lookups);
    pass = TakeList(table.live_count());
    std::vector<uint32_t> unknown;
    const AddressMode phase1{.unknown_texts = lookups, .parts = nullptr};
    for (uint32_t s = 0; s < table.size(); ++s) {
      if (!table.live(s)) continue;
      if (!q.readable.empty() && !q.readable[table.readers(s)]) continue;
      if (const base::Error* broken = table.Broken(s))
        return base::Fail(*broken);
      uint8_t r = Eval(root, s, phase1);
      if (r == kYes) pass.push_back(s);
      if (r == kUnknown) unknown.push_back(s);
    }

    if (!unknown.empty()) {
      // Newest records first, like the listing, so that a capped look-up
      // serves the records people see first.
      std::sort(unknown.begin(), unknown.end(), [&](uint32_t a, uint32_t b) {
        if (table.updated_at(a) != table.updated_at(b))
          return table.updated_at(a) > table.updated_at(b);
        return table.rowid(a) > table.rowid(b);
      });
      std::vector<const Node*> conds;
      AddressColumnsOf(root, conds);
      std::vector<std::string> texts;
      std::unordered_map<std::string, bool> asked;
      for (uint32_t s : unknown) {
        for (const Node* n : conds) {
          const uint32_t aid = n->address->id(s);
          if (aid == 0 || n->address->entry(aid).type != json::Type::kString)
            continue;
          std::string text(n->address->TextOf(aid));
          if (asked.contains(text)) continue;
          if (texts.size() >= q.address_cap) {
            out.address_incomplete = true;
            continue;
          }
          asked.emplace(text, true);
          texts.push_back(std::move(text));
        }
      }
      out.address_parts = (*q.resolver)(texts);
      looked_up = texts.size();
      const AddressMode phase2{.unknown_texts = false,
                               .parts = &out.address_parts};
      for (uint32_t s : unknown) {
        if (Eval(root, s, phase2) == kYes) pass.push_back(s);
      }
      std::sort(pass.begin(), pass.end());
    }
    out.total = static_cast<int64_t>(pass.size());
    if (q.all && q.unordered && !grouped) {
      out.slots = std::move(pass);
      return out;
    }
  } else {
    out.total = kept->total;
  }

  // Sort and group keys on the parts of looked-up addresses read the parts
  // too: the admitted records' addresses are looked up (within what is left
  // of the cap) and those keys read columns made for this computation.
  std::map<std::string, std::unique_ptr<ValueColumn>> made;
  if (lookups) {
    std::vector<std::pair<std::string, std::string>>
        part_keys;  // field, address
    auto note = [&](const std::string& name) {
      auto part = AddressPartField(name);
      if (!part || std::find(q.address_fields.begin(), q.address_fields.end(),
                             part->first) == q.address_fields.end())
        return;
      for (const auto& pk : part_keys)
        if (pk.first == name) return;
      part_keys.emplace_back(name, part->first);
    };
    for (const SortKey& k : view.sort) note(k.field);
    if (view.group_by) note(view.group_by->field);
    if (!part_keys.empty()) {
      std::vector<uint32_t> newest = pass;
      std::sort(newest.begin(), newest.end(), [&](uint32_t a, uint32_t b) {
        if (table.updated_at(a) != table.updated_at(b))
          return table.updated_at(a) > table.updated_at(b);
        return table.rowid(a) > table.rowid(b);
      });
      std::vector<std::string> texts;
      std::set<std::string> asked;
      for (uint32_t s : newest) {
        for (const auto& [name, address_field] : part_keys) {
          const ValueColumn& a = *table.Find(address_field);
          const uint32_t aid = a.id(s);
          if (aid == 0 || a.entry(aid).type != json::Type::kString) continue;
          std::string text(a.TextOf(aid));
          if (out.address_parts.contains(text) || asked.contains(text))
            continue;
          if (looked_up + texts.size() >= q.address_cap) {
            out.address_incomplete = true;
            continue;
          }
          asked.insert(text);
          texts.push_back(std::move(text));
        }
      }
      if (!texts.empty()) {
        AddressParts found = (*q.resolver)(texts);
        out.address_parts.merge(found);
      }
      for (const auto& [name, address_field] : part_keys) {
        const ValueColumn& own = *table.Find(name);
        auto column = std::make_unique<ValueColumn>(own);
        for (uint32_t s : pass) {
          json::Value v =
              AddressPartValue(*table.Find(address_field), own, s,
                               address_field, name, out.address_parts);
          column->Assign(s, &v);
        }
        made.emplace(name, std::move(column));
      }
    }
  }
  auto column_of = [&](const std::string& name) -> ValueColumn& {
    auto it = made.find(name);
    return it != made.end() ? *it->second : *table.Find(name);
  };

  // A key the table holds no column of is read from its sort column.
  auto sorted_only = [&](const std::string& name) -> const SortColumn* {
    if (made.contains(name) || table.Has(name)) return nullptr;
    return table.FindSort(name);
  };
  std::vector<KeyPlaces> keys;
  for (const SortKey& k : view.sort) {
    if (const SortColumn* sc = sorted_only(k.field)) {
      KeyPlaces kp;
      kp.sort = sc;
      kp.desc = k.desc;
      keys.push_back(kp);
      continue;
    }
    keys.push_back(PlacesOf(k, column_of(k.field), q.form));
  }
  // Places refer to the columns' texts: every key is placed before any is
  // read (placing may add sort words).
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].sort != nullptr) continue;
    keys[i] = PlacesOf(view.sort[i], column_of(view.sort[i].field), q.form);
  }
  const Order order(table, std::move(keys));
  const std::string shape = ShapeOf(view);
  std::optional<Cursor> cursor;
  if (!q.cursor.empty()) {
    ORVANE_ASSIGN_OR_RETURN(Cursor c,
                            DecodeCursor(q.cursor, shape, view.sort.size()));
    cursor = std::move(c);
  }
  auto cursor_for = [&](const std::optional<std::string>& group,
                        std::optional<uint32_t> last) {
    if (!last) return EncodeCursor(shape, group, nullptr, 0, 0);
    std::vector<Place> places = order.PlacesOf(*last);
    return EncodeCursor(shape, group, &places, table.updated_at(*last),
                        table.rowid(*last));
  };

  auto less = [&](uint32_t a, uint32_t b) { return order.Less(a, b); };
  // The rows of one list [at + offset, ...) where `at` is the place of the
  // cursor's position; `remaining` gets how many rows follow that position.
  auto page_of = [&](SlotOrder& rows, size_t k, size_t& remaining) {
    size_t at = 0;
    if (cursor && cursor->positioned) {
      at = rows.PlaceOf([&](uint32_t s) { return order.After(*cursor, s); },
                        [&](uint32_t s) { return order.At(*cursor, s); }, less);
    }
    remaining = rows.size() - at;
    return rows.Page(at + q.offset, q.all ? rows.size() : k, less);
  };

  if (!grouped) {
    if (cursor && cursor->group) return base::Fail(BadCursor());
    if (!kept) kept = RowsOf(std::move(pass), nullptr);
    size_t remaining = 0;
    out.slots = page_of(kept->lists[0], q.limit, remaining);
    if (!q.all && remaining > q.offset + out.slots.size() && !out.slots.empty())
      out.next_cursor = cursor_for(std::nullopt, out.slots.back());
    if (keepable) table.Keep(kept_key, kept, kept->MemoryBytes());
    return out;
  }

  // Groups: the key of every distinct value, counted over the admitted rows.
  out.grouped = true;
  const std::string& gname = view.group_by->field;
  const Field* gfield = q.form ? q.form->FieldByName(gname) : nullptr;
  if (!kept) kept = RowsOf(std::move(pass), &column_of(gname));
  std::unordered_map<std::string, std::string> label_memo;
  GroupLabelFn label = [&](const std::string& key) -> std::string {
    auto it = label_memo.find(key);
    if (it == label_memo.end())
      it = label_memo.emplace(key, GroupLabel(gfield, &labels, key)).first;
    return it->second;
  };
  std::optional<std::string> only = q.group;
  if (cursor && cursor->group) {
    if (only && *only != *cursor->group) return base::Fail(BadCursor());
    only = cursor->group;
  }
  // Passing over rows means one list: a flat answer or one group.
  if (q.offset > 0 && !only)
    return base::Fail(
        base::Error(ErrorKind::kInvalidArgument, "offset without a group"));
  std::vector<std::string> ordered;
  if (only) {
    ordered.push_back(*only);
  } else {
    ordered = BoardLaneKeysBy(view, gfield, kept->keys, q.filter.get(), &label);
  }

  // Rows per group, within the answer's budget.
  size_t budget = q.group_row_budget;
  for (const std::string& key : ordered) {
    SelectedGroup sg;
    sg.key = key;
    sg.label = label(sg.key);
    sg.color = GroupColor(view, sg.key);
    auto it = kept->key_index.find(sg.key);
    if (it != kept->key_index.end()) {
      SlotOrder& rows = kept->lists[it->second];
      const size_t count = rows.size();
      sg.count = static_cast<int64_t>(count);
      size_t k = q.all ? count : std::min(q.limit, count);
      if (!q.all && !only) {
        if (budget == 0 && count > 0) sg.lazy = true;
        k = std::min(k, budget);
        budget -= k;
      }
      if (sg.lazy) {
        sg.next_cursor = cursor_for(sg.key, std::nullopt);
      } else {
        size_t remaining = 0;
        sg.slots =
            k > 0 ? page_of(rows, k, remaining) : std::vector<uint32_t>{};
        if (k == 0) remaining = count;
        if (!q.all && remaining > q.offset + sg.slots.size()) {
          sg.next_cursor = sg.slots.empty()
                               ? cursor_for(sg.key, std::nullopt)
                               : cursor_for(sg.key, sg.slots.back());
        }
      }
    }
    out.groups.push_back(std::move(sg));
  }
  if (keepable) table.Keep(kept_key, kept, kept->MemoryBytes());
  return out;
}

}  // namespace orvane::design
