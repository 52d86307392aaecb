/*
 * Derives the labels and links that a design shows around its records, and the messages about
 * design documents. RelatedLists is the centre: it walks the forms in the order of
 * OrderedFormTypes, names a list for each field that can point at a type, and hands its result to
 * RelatedTabsByParent. The later functions read or fill reference and address fields of one
 * payload. No state is kept between calls; titles and address parts come from lookup functions
 * that the caller passes in.
 */
#include "design/related.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "design/values.h"

namespace orvane::design {
namespace {

// Changes ASCII letters only, so the result has the same byte length as the input and other bytes
// stay as they are.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

constexpr std::string_view kUncountable[] = {
    "data",     "information", "equipment", "staff",       "stock",
    "feedback", "research",    "software",  "hardware",    "furniture",
    "luggage",  "cattle",      "sheep",     "fish",        "series",
    "news",     "money",       "mail",      "traffic",     "personnel",
    "evidence", "advice",      "knowledge", "maintenance", "insurance",
    "weather"};
constexpr std::pair<std::string_view, std::string_view> kIrregular[] = {
    {"person", "people"}, {"child", "children"}, {"man", "men"},
    {"woman", "women"},   {"foot", "feet"},      {"tooth", "teeth"},
    {"mouse", "mice"},    {"datum", "data"},     {"leaf", "leaves"}};
// Endings of words that are plural already. "ionen" has no partner in the singular table, so
// "Stationen" stays while "Station" takes the English "s".
constexpr std::string_view kGermanPlural[] = {"ungen", "heiten", "keiten",
                                              "schaften", "ionen"};
constexpr std::string_view kGermanSingular[] = {"ung", "heit", "keit",
                                                "schaft"};

// Whether the last code point of `w` is a letter of the Latin script (ASCII
// letters and the Latin blocks up to U+024F and U+1E00-U+1EFF).
bool EndsWithLatinLetter(std::string_view w) {
  if (w.empty()) return false;
  // Step back over the UTF-8 continuation bytes (10xxxxxx) to the lead byte of the last character.
  size_t i = w.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(w[i]) & 0xC0) == 0x80) --i;
  unsigned char c0 = static_cast<unsigned char>(w[i]);
  char32_t cp = 0;
  if (c0 < 0x80) {
    cp = c0;
  } else if ((c0 & 0xE0) == 0xC0 && i + 1 < w.size()) {
    // For "é", bytes C3 A9: 0x03 << 6 is 0xC0, and with 0x29 that makes U+00E9.
    cp = ((c0 & 0x1F) << 6) | (static_cast<unsigned char>(w[i + 1]) & 0x3F);
  } else if ((c0 & 0xF0) == 0xE0 && i + 2 < w.size()) {
    cp = ((c0 & 0x0F) << 12) |
         ((static_cast<unsigned char>(w[i + 1]) & 0x3F) << 6) |
         (static_cast<unsigned char>(w[i + 2]) & 0x3F);
  } else {
    // Four-byte characters lie above both Latin ranges, and a broken sequence has no code point to
    // test.
    return false;
  }
  if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z')) return true;
  // U+00D7 and U+00F7 are the multiplication and division signs, which sit among the letters.
  if (cp >= 0xC0 && cp <= 0x24F && cp != 0xD7 && cp != 0xF7) return true;
  return cp >= 0x1E00 && cp <= 0x1EFF;
}

}  // namespace

// Only the last word, after the final space, underscore or hyphen, decides the ending; what stands
// before it is kept. The rules run from the special to the general and the first match returns, so
// their order matters: "Sales Person" becomes "Sales People" before the plain "s" is reached.
std::string Pluralize(std::string_view label) {
  if (label.empty()) return "";
  size_t cut = label.find_last_of(" _-");
  std::string_view prefix =
      cut == std::string_view::npos ? "" : label.substr(0, cut + 1);
  std::string_view w =
      cut == std::string_view::npos ? label : label.substr(cut + 1);
  std::string lw = Lower(w);
  for (std::string_view u : kUncountable)
    if (lw == u) return std::string(label);
  // All the irregular plurals are tried before any singular, so "Men" comes back unchanged instead
  // of falling through to "Mens".
  for (const auto& [one, many] : kIrregular)
    if (lw == many) return std::string(label);
  for (const auto& [one, many] : kIrregular) {
    if (lw != one) continue;
    std::string plural(many);
    // The table is in lower case, so a leading capital is put back; the other letters follow the
    // table, and "PERSON" gives "People".
    if (!w.empty() && w[0] >= 'A' && w[0] <= 'Z')
      plural[0] = static_cast<char>(plural[0] - 'a' + 'A');
    return std::string(prefix) + plural;
  }
  // No ending suits a digit, another script or a trailing separator: "Project 2" stays as it is.
  if (!EndsWithLatinLetter(w)) return std::string(label);
  for (std::string_view e : kGermanPlural)
    if (lw.ends_with(e)) return std::string(label);
  for (std::string_view e : kGermanSingular) {
    if (!lw.ends_with(e)) continue;
    // Words of up to six characters leave the German rules here and go on to the English ones:
    // "Young" becomes "Youngs", while "Rechnung" becomes "Rechnungen".
    if (e == "ung" && CharCount(w) <= 6) break;
    return std::string(label) + "en";
  }
  // A final "s" counts as plural already, whether it is or not: "Tasks" and "Status" both stay.
  if (lw.ends_with("s")) return std::string(label);
  if (lw.ends_with("x") || lw.ends_with("z") || lw.ends_with("ch") ||
      lw.ends_with("sh"))
    return std::string(label) + "es";
  // A "y" after anything but a vowel turns into "ies": "Category" gives "Categories", "Survey"
  // gives "Surveys". The length test comes first because the byte before the "y" is read.
  if (lw.ends_with("y") && CharCount(w) > 1 &&
      std::string_view("aeiou").find(lw[lw.size() - 2]) ==
          std::string_view::npos)
    return std::string(label.substr(0, label.size() - 1)) + "ies";
  return std::string(label) + "s";
}

// Cuts the name at each underscore and joins the pieces with spaces after UpperFirst, so
// "sales_order" is handled as "sales" and "order".
std::string HumanizeTypeName(std::string_view name) {
  std::string out;
  size_t start = 0;
  bool first = true;
  while (true) {
    size_t end = name.find('_', start);
    std::string_view piece = name.substr(start, end == std::string_view::npos
                                                    ? std::string_view::npos
                                                    : end - start);
    if (!first) out += ' ';
    out += UpperFirst(piece);
    first = false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// True for a blank title, one equal to a string value of the payload, or one made of two such
// values with a single space between. With the values "Oak" and "Table", the titles "Oak", "Oak
// Table" and "Table Oak" all match, but "Oak Desk" does not.
bool TitleLooksDerived(std::string_view title, const json::Object* payload) {
  const std::string_view t = TrimSpace(title);
  if (t.empty()) return true;
  if (payload == nullptr) return false;
  std::vector<std::string_view> values;
  for (const auto& [k, v] : *payload) {
    if (!v.is_string()) continue;
    std::string_view s = TrimSpace(v.as_string());
    if (!s.empty()) values.push_back(s);
  }
  for (std::string_view a : values) {
    if (t == a) return true;
    if (!t.starts_with(a) || t.size() <= a.size() || t[a.size()] != ' ')
      continue;
    // A failed remainder does not end the search, since a longer value may also fit the start:
    // "New York Office" fails after "New" but matches as "New York" and "Office".
    const std::string_view rest = t.substr(a.size() + 1);
    for (std::string_view c : values)
      if (rest == c) return true;
  }
  return false;
}

// The first navigation item for the view that has a label wins; items with an empty label are
// passed over.
std::string Bundle::ViewLabel(std::string_view name) const {
  if (app) {
    for (const NavItem& n : app->navigation)
      if (n.view == name && !n.label.empty()) return n.label;
  }
  return HumanizeTypeName(name);
}

std::string Bundle::DashboardLabel(std::string_view name) const {
  // An empty name would match any navigation item whose dashboard is empty and borrow its label.
  if (!name.empty()) {
    if (app) {
      for (const NavItem& n : app->navigation)
        if (n.dashboard == name && !IsBlank(n.label)) return n.label;
    }
    // Navigation had no usable label, so the dashboard's own "label" is next, and the humanized
    // name is the last resort.
    auto it = dashboards.find(name);
    if (it != dashboards.end()) {
      const json::Value* label = it->second.extra.Find("label");
      if (label != nullptr && label->is_string() &&
          !IsBlank(label->as_string()))
        return label->as_string();
    }
  }
  return HumanizeTypeName(name);
}

// Dashboards named in the navigation come first, in its order, then the rest in the order of the
// map. The pointers lead into this bundle and hold only while it lives unchanged.
std::vector<const Dashboard*> Bundle::SidebarDashboards() const {
  std::vector<const Dashboard*> out;
  std::set<std::string_view> taken;
  if (app) {
    for (const NavItem& n : app->navigation) {
      auto it = dashboards.find(n.dashboard);
      // A dashboard named by several items keeps the place of the first.
      if (it == dashboards.end() || !taken.insert(it->first).second) continue;
      out.push_back(&it->second);
    }
  }
  for (const auto& [name, d] : dashboards)
    if (!taken.contains(name)) out.push_back(&d);
  return out;
}

// ---- related lists ----

namespace {

// Types the app declares come first, in its order, then the remaining types that have a form. A
// declared type is listed even without a form, so callers still test FormFor for null.
std::vector<std::string> OrderedFormTypes(const Bundle& b) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  if (b.app) {
    for (const DocTypeDef& d : b.app->document_types)
      if (!d.name.empty() && seen.insert(d.name).second) out.push_back(d.name);
  }
  for (const auto& [type, f] : b.forms)
    if (seen.insert(type).second) out.push_back(type);
  return out;
}

std::string RelatedListLabel(const Bundle& b, const std::string& s,
                             const std::string& given) {
  // A label given in the design is used word for word, never pluralized.
  if (!given.empty()) return given;
  const DocTypeDef* d = b.app ? b.app->DocType(s) : nullptr;
  if (d != nullptr && !d->label.empty()) return Pluralize(d->label);
  return Pluralize(HumanizeTypeName(s));
}

}  // namespace

// Gives one list for each pair of form type and reference field that can point at `type`,
// including a form's links to its own type. The steps depend on their order: collect, make equal
// labels distinct, sort by the final label, then apply the order that the parent's form asks for.
std::vector<RelatedList> RelatedLists(const Bundle* bundle,
                                      std::string_view type) {
  std::vector<RelatedList> out;
  if (bundle == nullptr || type.empty()) return out;
  struct Entry {
    RelatedList list;
    bool given;
    std::string words;
  };
  std::vector<Entry> entries;
  std::set<std::pair<std::string, std::string>> taken;
  for (const std::string& s : OrderedFormTypes(*bundle)) {
    const Form* form = bundle->FormFor(s);
    if (form == nullptr) continue;
    for (const Field& f : form->fields) {
      if (f.type != "reference" || !f.reference ||
          !f.reference->TargetsInclude(type))
        continue;
      std::string given;
      if (f.reference->reverse) {
        // Hidden lists drop out before labels are counted, so they cannot force a suffix on a
        // visible one.
        if (f.reference->reverse->hidden) continue;
        given = f.reference->reverse->label;
      }
      // A field name repeated within a form yields one list, from its first entry that is not
      // hidden.
      if (!taken.insert({s, f.name}).second) continue;
      entries.push_back(
          {{s, RelatedListLabel(*bundle, s, given), f.name, std::nullopt},
           !given.empty(),
           f.label.empty() ? HumanizeTypeName(f.name) : f.label});
    }
  }
  // All labels are counted before any is changed. If a task form links to the type through fields
  // labelled "Owner" and "Reviewer", both lists start as "Tasks" and become "Tasks (Owner)" and
  // "Tasks (Reviewer)". A label given in the design counts too but is never extended.
  std::map<std::string, int> counts;
  for (const Entry& e : entries) ++counts[e.list.label];
  for (Entry& e : entries) {
    if (counts[e.list.label] > 1 && !e.given)
      e.list.label += " (" + e.words + ")";
  }
  // Type and field are unique together, so ties on the label still get a fixed order that does not
  // depend on the order of the forms.
  std::stable_sort(
      entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.list.label, a.list.document_type, a.list.via) <
               std::tie(b.list.label, b.list.document_type, b.list.via);
      });
  for (Entry& e : entries) out.push_back(std::move(e.list));
  const Form* own = bundle->FormFor(type);
  if (own != nullptr && !own->related_order.empty() && out.size() >= 2) {
    // The rank is the place of "type:field" in related_order. Lists not named there share the rank
    // just past the end, so they follow the named ones, and the stable sort keeps them in label
    // order.
    auto rank = [&](const RelatedList& l) -> size_t {
      std::string key = l.document_type + ":" + l.via;
      auto it =
          std::find(own->related_order.begin(), own->related_order.end(), key);
      return it == own->related_order.end()
                 ? own->related_order.size()
                 : static_cast<size_t>(it - own->related_order.begin());
    };
    std::stable_sort(out.begin(), out.end(),
                     [&](const RelatedList& a, const RelatedList& b) {
                       return rank(a) < rank(b);
                     });
  }
  return out;
}

json::Value RelatedTabToJson(const RelatedTab& t) {
  return json::Object{{"key", t.key}, {"label", t.label}};
}

// Types with fewer than two lists have no entry, so a missing key does not mean that there are no
// lists. Each type makes RelatedLists walk all the forms again, so the work grows with the square
// of the number of types.
std::map<std::string, std::vector<RelatedTab>> RelatedTabsByParent(
    const Bundle* bundle) {
  std::map<std::string, std::vector<RelatedTab>> out;
  if (bundle == nullptr) return out;
  for (const std::string& t : OrderedFormTypes(*bundle)) {
    std::vector<RelatedList> lists = RelatedLists(bundle, t);
    if (lists.size() < 2) continue;
    auto& tabs = out[t];
    for (const RelatedList& l : lists)
      tabs.push_back({l.document_type + ":" + l.via, l.label});
  }
  return out;
}

// The first reference field with a target, in form order, is the type's primary link, so
// reordering fields can change it. Types without one are absent from the result.
std::map<std::string, std::string> PrimaryLinkFields(const Bundle* bundle) {
  std::map<std::string, std::string> out;
  if (bundle == nullptr) return out;
  for (const std::string& t : OrderedFormTypes(*bundle)) {
    const Form* form = bundle->FormFor(t);
    if (form == nullptr) continue;
    for (const Field& f : form->fields) {
      if (f.type == "reference" && f.reference &&
          !f.reference->Targets().empty()) {
        out[t] = f.name;
        break;
      }
    }
  }
  return out;
}

// ---- messages ----

std::string StaleDesignError::Message() const {
  std::string joined;
  for (const std::string& n : names) {
    if (!joined.empty()) joined += ", ";
    joined += n;
  }
  // The count stands in only when no document has a name; with one name or more, unnamed documents
  // go unmentioned.
  if (joined.empty())
    joined = fmt::format("{} design document(s)", docs.size());
  return "changed elsewhere since you loaded it: " + joined;
}

// Documents without a label are left out of names, so docs and names can differ in length and must
// not be paired by index.
StaleDesignError NewStaleDesignError(
    const std::map<std::string, std::string>& labels) {
  StaleDesignError e;
  for (const auto& [uuid, label] : labels) {  // a std::map: ascending
    e.docs.push_back(uuid);
    if (!label.empty()) e.names.push_back(label);
  }
  return e;
}

base::Error StaleDesignErrorValue(StaleDesignError e) {
  // The message is built before the error is moved into the payload, as it reads the names.
  std::string m = e.Message();
  return base::Error(base::ErrorKind::kStaleBase, std::move(m))
      .WithPayload(std::move(e));
}

std::string DesignDocLabel(std::string_view type, const json::Object& payload) {
  for (std::string_view key : {"name", "documentType"}) {
    const json::Value* v = payload.Find(key);
    if (v != nullptr && v->is_string() && !v->as_string().empty())
      return v->as_string();
  }
  if (type == kTypeApplication) return "the app's settings";
  // Drops the seven bytes of "design:", so "design:form" reads "form"; a bare "design:" is
  // returned whole.
  if (type.starts_with("design:") && type.size() > 7)
    return std::string(type.substr(7));
  return std::string(type);
}

// Splits at the last dot, so the field name may contain dots itself. The result is empty unless
// the text after that dot is one of kAddressParts and some text stands before it.
std::optional<std::pair<std::string, std::string>> AddressPartField(
    std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view part = name.substr(dot + 1);
  for (std::string_view p : kAddressParts)
    if (p == part)
      return std::make_pair(std::string(name.substr(0, dot)),
                            std::string(part));
  return std::nullopt;
}

namespace {
void WalkAddress(const Filter* f, std::vector<std::string>& out) {
  if (f == nullptr) return;
  // Children come before their parent, and each address field is kept once, where it is first met.
  for (const FilterPtr& c : f->children) WalkAddress(c.get(), out);
  if (auto part = AddressPartField(f->field)) {
    if (std::find(out.begin(), out.end(), part->first) == out.end())
      out.push_back(part->first);
  }
}
}  // namespace

std::vector<std::string> FilterAddressFields(const FilterPtr& filter) {
  std::vector<std::string> out;
  WalkAddress(filter.get(), out);
  return out;
}

// A link whose title the lookup does not find is set to null, while an empty field or one holding
// a list gets no key, so the two cases stay apart.
json::Object DocRefLabels(const Form* form, const json::Object* payload,
                          const TitleLookup& lookup) {
  json::Object out;
  if (form == nullptr || payload == nullptr || !lookup) return out;
  for (const Field& f : form->fields) {
    if (f.type != "reference") continue;
    const json::Value* v = payload->Find(f.name);
    if (v == nullptr || !v->is_string() || v->as_string().empty()) continue;
    std::optional<std::string> title = lookup(v->as_string());
    out.Set(f.name, title ? json::Value(*title) : json::Value(nullptr));
  }
  return out;
}

// Fills at most one field: the first that can point at the parent type and holds no link yet. If
// two fields qualify and the first is filled, the second gets the parent.
void FillLinkFromParent(const Form* form, json::Object* payload,
                        std::string_view parent_type,
                        std::string_view parent_uuid) {
  if (form == nullptr || payload == nullptr || parent_type.empty() ||
      parent_uuid.empty())
    return;
  for (const Field& f : form->fields) {
    if (f.type != "reference" || !f.reference ||
        !f.reference->TargetsInclude(parent_type))
      continue;
    const json::Value* v = payload->Find(f.name);
    if (v != nullptr && v->is_string() && !v->as_string().empty()) continue;
    payload->Set(f.name, std::string(parent_uuid));
    return;
  }
}

// Returns the same pointer when there is nothing to add. Otherwise the parts go into a copy, so
// others who share the record never see them.
std::shared_ptr<const model::Document> WithAddressParts(
    std::shared_ptr<const model::Document> record,
    const std::vector<std::string>& fields, const AddressLookup& lookup) {
  if (record == nullptr || fields.empty() || !lookup || !record->payload)
    return record;
  std::optional<json::Object> copy;
  for (const std::string& f : fields) {
    const json::Value* v = record->payload->Find(f);
    if (v == nullptr || !v->is_string() || IsBlank(v->as_string())) continue;
    std::map<std::string, std::string> parts = lookup(v->as_string());
    for (std::string_view part : kAddressParts) {
      auto it = parts.find(std::string(part));
      if (it == parts.end() || it->second.empty()) continue;
      // The payload is copied once, when the first part with a value turns up.
      if (!copy) copy = *record->payload;
      // The key is flat, field name, dot and part, which is the form AddressPartField takes apart
      // in a filter's field.
      copy->Set(f + "." + std::string(part), it->second);
    }
  }
  if (!copy) return record;
  auto out = std::make_shared<model::Document>(*record);
  out->payload = std::move(*copy);
  return out;
}

}  // namespace orvane::design
