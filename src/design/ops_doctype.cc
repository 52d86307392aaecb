// Declaring and removing document types. A removal takes everything that
// exists only for the type (form, search entry, views, the cards that read
// it, dashboards left empty with their navigation entries, and the workflows
// it triggers) into a snapshot, which its undo puts back.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "design/change_state.h"

namespace orvane::design::change_internal {
namespace {

bool Contains(const NameSet& set, const std::string& s) {
  return set.find(s) != set.end();
}

}  // namespace

// Every check on the definition comes before the list is changed, so a refused one adds nothing
// and pushes no undo. Names are unique among the declared types, which lets the undo name the type
// by its name alone.
base::Status AddDocumentType(ChangeState& s, const json::Object& p) {
  const json::Value* v = p.Find("documentType");
  if (v == nullptr || !v->is_object())
    return base::Fail(OpError("missing documentType definition"));
  ORVANE_ASSIGN_OR_RETURN(DocTypeDef def, DocTypeDefFromJson(*v));
  if (def.name.empty())
    return base::Fail(OpError("document type definition has no name"));
  Application& app = s.EnsureApp();
  if (app.DocType(def.name) != nullptr)
    return base::Fail(
        OpError(fmt::format("document type {} already declared", Q(def.name))));
  // Copied out because def is moved into the list on the next line, while the undo still needs the
  // name.
  std::string name = def.name;
  app.document_types.push_back(std::move(def));
  s.app_touched = true;
  s.PushUndo("remove_document_type", {{"name", name}});
  return base::Ok();
}

// The cards left when the cards reading `type` (or showing a removed view) go.
// A heading whose whole section went goes with it.
std::vector<Widget> PruneCardsReading(const std::vector<Widget>& cards,
                                      const std::string& type,
                                      const NameSet& removed_views,
                                      bool& changed) {
  // Set on the way out whenever a card is dropped or shortened. The caller uses it to leave
  // untouched dashboards alone, so it starts false on each call.
  changed = false;
  std::vector<Widget> out;
  bool in_section = false;
  size_t heading_at = 0;
  bool lost = false, kept = false;
  // Ends the current section. The heading is erased when the section lost a card and kept none, so
  // a heading that had no cards to begin with stays. With nothing kept after it, the heading is
  // the last element of out, and heading_at still points at it. Cards before the first heading
  // belong to no section.
  auto close = [&]() {
    if (in_section && lost && !kept)
      out.erase(out.begin() + static_cast<ptrdiff_t>(heading_at));
  };
  for (const Widget& card : cards) {
    if (card.type == "heading") {
      // The section before has to be closed first, as closing may shorten out and so move the
      // place of this heading. For a heading, a dropped card, then a second heading, the first is
      // erased and heading_at becomes 0 again.
      close();
      heading_at = out.size();
      out.push_back(card);
      in_section = true;
      lost = kept = false;
      continue;
    }
    // A table is also dropped through its view, since it may show a removed view without naming
    // the type itself.
    bool drop = card.document_type == type ||
                (card.type == "table" && Contains(removed_views, card.view));
    Widget copy = card;
    if (!drop && card.type == "activity" &&
        std::find(card.document_types.begin(), card.document_types.end(),
                  type) != card.document_types.end()) {
      // An activity card can cover several types, so it loses just this one. If that was its last,
      // the card is dropped and not kept with an empty list. A card whose list was empty from the
      // start does not get here.
      std::erase(copy.document_types, type);
      changed = true;
      if (copy.document_types.empty()) drop = true;
    }
    if (drop) {
      changed = true;
      lost = true;
      continue;
    }
    out.push_back(std::move(copy));
    kept = true;
  }
  // The last section has no heading after it to close it.
  close();
  return out;
}

// Both failures are returned before anything is erased. From there on each part is written to the
// snapshot before it is removed, and a single undo at the end carries the lot to
// RestoreDocumentType, which reads the same keys.
base::Status RemoveDocumentType(ChangeState& s, const json::Object& p) {
  ORVANE_ASSIGN_OR_RETURN(std::string type, StringParam(p, "name"));
  Application& app = s.EnsureApp();
  auto decl = std::find_if(app.document_types.begin(), app.document_types.end(),
                           [&](const DocTypeDef& d) { return d.name == type; });
  if (decl == app.document_types.end())
    return base::Fail(
        OpError(fmt::format("document type {} is not declared", Q(type))));
  json::Object snap;
  snap.Set("documentType", DocTypeDefToJson(*decl));
  // The position has to be worked out before the erase, which invalidates decl.
  snap.Set("index", static_cast<int64_t>(decl - app.document_types.begin()));
  app.document_types.erase(decl);
  s.app_touched = true;

  if (const Form* form = s.bundle.FormFor(type)) {
    snap.Set("form", json::Value(FormPayload(*form)));
    s.RemoveForm(type);
  }
  auto search = std::find_if(app.search.begin(), app.search.end(),
                             [&](const auto& e) { return e.first == type; });
  if (search != app.search.end()) {
    snap.Set("search", TextList(search->second));
    app.search.erase(search);
  }

  // Names are gathered first and the views removed afterwards, so the map is not changed while it
  // is being walked. The set is also needed below to find the tables that show these views.
  NameSet removed_views;
  json::Array views;
  for (const auto& [name, view] : s.bundle.views) {
    if (view.document_type == type) {
      views.emplace_back(ViewPayload(view));
      removed_views.insert(name);
    }
  }
  for (const std::string& name : removed_views) s.RemoveView(name);
  if (!views.empty()) snap.Set("views", json::Value(std::move(views)));

  NameSet removed_dashboards;
  json::Array dashboards;
  // The loop below may remove dashboards, so it runs over a copy of the names instead of the map.
  std::vector<std::string> names;
  for (const auto& [name, d] : s.bundle.dashboards) names.push_back(name);
  for (const std::string& name : names) {
    Dashboard& d = s.bundle.dashboards.find(name)->second;
    bool changed = false;
    std::vector<Widget> pruned =
        PruneCardsReading(d.widgets, type, removed_views, changed);
    if (!changed) continue;
    // The payload is taken while d still has all its cards; the undo puts back the whole
    // dashboard, not single cards.
    dashboards.emplace_back(DashboardPayload(d));
    // True for an empty list too, so a dashboard goes when no cards are left or when just headings
    // are.
    bool only_headings =
        std::all_of(pruned.begin(), pruned.end(),
                    [](const Widget& w) { return w.type == "heading"; });
    if (only_headings) {
      removed_dashboards.insert(name);
      s.RemoveDashboard(name);
    } else {
      d.widgets = std::move(pruned);
      s.touched_dashboards.insert(name);
    }
  }
  if (!dashboards.empty())
    snap.Set("dashboards", json::Value(std::move(dashboards)));

  // Each entry is stored with its index in the full list. From A, D1, B, D2 the entries D1 and D2
  // are saved with 1 and 3, in rising order, and the restore relies on that order.
  if (!removed_dashboards.empty()) {
    json::Array nav;
    std::vector<NavItem> kept;
    for (size_t i = 0; i < app.navigation.size(); ++i) {
      const NavItem& item = app.navigation[i];
      if (!item.dashboard.empty() &&
          Contains(removed_dashboards, item.dashboard)) {
        nav.emplace_back(json::Object{{"index", static_cast<int64_t>(i)},
                                      {"item", NavItemToJson(item)}});
      } else {
        kept.push_back(item);
      }
    }
    app.navigation = std::move(kept);
    if (!nav.empty()) snap.Set("navigation", json::Value(std::move(nav)));
  }

  json::Array workflows;
  std::vector<std::string> triggered;
  // A workflow belongs to the type when its raw trigger is an object whose documentType is this
  // very text; those with no such trigger stay.
  for (const auto& [name, w] : s.bundle.workflows) {
    const json::Value* trigger = w.raw.Find("trigger");
    if (trigger == nullptr || !trigger->is_object()) continue;
    const json::Value* t = trigger->Find("documentType");
    if (t == nullptr || !t->is_string() || t->as_string() != type) continue;
    workflows.emplace_back(w.raw);
    triggered.push_back(name);
  }
  for (const std::string& name : triggered) s.RemoveWorkflow(name);
  if (!workflows.empty())
    snap.Set("workflows", json::Value(std::move(workflows)));

  s.PushUndo("restore_document_type",
             {{"snapshot", json::Value(std::move(snap))}});
  return base::Ok();
}

namespace {
// An index taken from a snapshot: used when 0 <= index <= size, else the end.
size_t SnapshotIndex(const json::Object& o, size_t size) {
  // An index equal to the size is valid here. With A and B left, D1 goes in at 1, which makes
  // three entries, and D2 then goes in at 3, the end.
  std::optional<int64_t> i = NumberParam(o, "index");
  if (i && *i >= 0 && static_cast<size_t>(*i) <= size)
    return static_cast<size_t>(*i);
  return size;
}
}  // namespace

// Puts back what RemoveDocumentType saved. Parts absent from the snapshot are skipped, and so are
// list entries that are not objects. A part that does not parse ends the restore with its error,
// after the parts before it have been applied.
base::Status RestoreDocumentType(ChangeState& s, const json::Object& p) {
  const json::Value* sv = p.Find("snapshot");
  if (sv == nullptr || !sv->is_object())
    return base::Fail(OpError("restore_document_type: missing snapshot"));
  const json::Object& snap = sv->as_object();
  const json::Value* dv = snap.Find("documentType");
  if (dv == nullptr || !dv->is_object())
    return base::Fail(OpError("restore_document_type: missing document type"));
  ORVANE_ASSIGN_OR_RETURN(DocTypeDef def, DocTypeDefFromJson(*dv));
  if (def.name.empty())
    return base::Fail(
        OpError("restore_document_type: document type has no name"));
  std::string type = def.name;
  Application& app = s.EnsureApp();
  // A type that is declared already keeps its definition and place; the rest of the snapshot is
  // applied all the same.
  if (app.DocType(type) == nullptr) {
    size_t at = SnapshotIndex(snap, app.document_types.size());
    app.document_types.insert(
        app.document_types.begin() + static_cast<ptrdiff_t>(at),
        std::move(def));
  }
  s.app_touched = true;

  if (const json::Value* search = snap.Find("search"))
    SetSearch(app, type, SearchFieldsOf(*search));

  if (const json::Value* f = snap.Find("form");
      f != nullptr && f->is_object()) {
    ORVANE_ASSIGN_OR_RETURN(Form form, ParseForm(f->as_object()));
    s.AddForm(std::move(form));
  }
  if (const json::Value* vs = snap.Find("views");
      vs != nullptr && vs->is_array()) {
    for (const json::Value& v : vs->as_array()) {
      if (!v.is_object()) continue;
      ORVANE_ASSIGN_OR_RETURN(View view, ParseView(v.as_object()));
      s.PutView(std::move(view));
    }
  }
  if (const json::Value* ds = snap.Find("dashboards");
      ds != nullptr && ds->is_array()) {
    for (const json::Value& v : ds->as_array()) {
      if (!v.is_object()) continue;
      ORVANE_ASSIGN_OR_RETURN(Dashboard d, ParseDashboard(v.as_object()));
      s.PutDashboard(std::move(d));
    }
  }
  if (const json::Value* ns = snap.Find("navigation");
      ns != nullptr && ns->is_array()) {
    for (const json::Value& e : ns->as_array()) {
      if (!e.is_object()) continue;
      const json::Value* item = e.as_object().Find("item");
      if (item == nullptr || !item->is_object()) continue;
      ORVANE_ASSIGN_OR_RETURN(NavItem nav, NavItemFromJson(*item));
      if (nav.dashboard.empty()) continue;
      // An entry is skipped when navigation already leads to its dashboard, so restoring over
      // existing entries does not double them.
      bool present = std::any_of(
          app.navigation.begin(), app.navigation.end(),
          [&](const NavItem& n) { return n.dashboard == nav.dashboard; });
      if (present) continue;
      size_t at = SnapshotIndex(e.as_object(), app.navigation.size());
      app.navigation.insert(app.navigation.begin() + static_cast<ptrdiff_t>(at),
                            std::move(nav));
    }
  }
  if (const json::Value* ws = snap.Find("workflows");
      ws != nullptr && ws->is_array()) {
    for (const json::Value& v : ws->as_array()) {
      if (!v.is_object()) continue;
      ORVANE_ASSIGN_OR_RETURN(Workflow w, ParseWorkflow(&v.as_object()));
      // Read into a variable first: within one call the order of arguments is not fixed, and the
      // name might be read after w had been moved from.
      std::string name = w.Name();
      s.PutWorkflow(std::move(name), std::move(w));
    }
  }
  s.PushUndo("remove_document_type", {{"name", type}});
  return base::Ok();
}

}  // namespace orvane::design::change_internal
