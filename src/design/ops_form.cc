// Design change operations on one form, and the two clean-up passes that keep
// child collections and views consistent with removed fields.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "design/change_state.h"

namespace orvane::design::change_internal {
namespace {

// The pointer leads to the form inside the bundle, so callers edit the design directly and must
// not keep it past the form's removal. Unlike AddField, the operations that use this do not create
// a missing form.
base::Result<Form*> FormOf(ChangeState& s, const std::string& type) {
  auto it = s.bundle.forms.find(type);
  if (it == s.bundle.forms.end())
    return base::Fail(
        OpError(fmt::format("no form for document type {}", Q(type))));
  return &it->second;
}

// The place an optional index names in a list of `size`: used when it is at
// least 0 and below the size, else the end.
size_t InsertAt(const json::Object& p, size_t size) {
  // For a list of three, index 1 gives 1, while -1, 3 and a missing index all give 3. The sign is
  // tested before the cast, as a negative number would turn into a huge unsigned one.
  std::optional<int64_t> index = NumberParam(p, "index");
  if (index && *index >= 0 && static_cast<size_t>(*index) < size)
    return static_cast<size_t>(*index);
  return size;
}

json::Object FieldPayload(const Field& f) { return FieldToJson(f).as_object(); }

// Lets view columns follow a field's new label, but only where they still show the old one. When
// "Qty" becomes "Quantity", a column labelled "Qty" changes and one that was given the label
// "Pieces" stays.
void RelabelColumns(ChangeState& s, const std::string& type,
                    const std::string& field, const std::string& old_label,
                    const std::string& new_label) {
  for (auto& [name, view] : s.bundle.views) {
    if (view.document_type != type) continue;
    // Taken before the columns are touched, because the undo replaces the whole view with it.
    json::Object before = ViewPayload(view);
    bool changed = false;
    for (Column& c : view.columns) {
      if (c.field == field && c.label == old_label) {
        c.label = new_label;
        changed = true;
      }
    }
    if (!changed) continue;
    s.touched_views.insert(name);
    s.PushUndo("update_view", {{"name", name}, {"view", json::Value(before)}});
  }
}

}  // namespace

// Adds a field and, if the type has no form yet, creates the form as well. The place comes from
// the optional index, which is how the undo of RemoveField returns a field to where it was.
base::Status AddField(ChangeState& s, const json::Object& p) {
  ORVANE_ASSIGN_OR_RETURN(std::string type, StringParam(p, "documentType"));
  ORVANE_ASSIGN_OR_RETURN(Field field, FieldParam(p));
  const Application* app = s.bundle.App();
  // The type must be declared only when the application declares types at all; without an
  // application, or with an empty list, any type name is accepted.
  if (app != nullptr && !app->document_types.empty() &&
      app->DocType(type) == nullptr) {
    return base::Fail(
        OpError(fmt::format("document type {} is not declared", Q(type))));
  }
  if (!s.bundle.forms.contains(type)) {
    Form f;
    f.document_type = type;
    s.AddForm(std::move(f));
  }
  // Looked up again because the form may have just been added. The result is used unchecked, which
  // relies on AddForm filing the form under its document_type.
  Form& form = s.bundle.forms.find(type)->second;
  if (form.FieldByName(field.name) != nullptr) {
    return base::Fail(OpError(
        fmt::format("form {} already has field {}", type, Q(field.name))));
  }
  // Both are copied before the field is moved into the form.
  std::string name = field.name;
  std::string section = field.section;
  size_t at = InsertAt(p, form.fields.size());
  form.fields.insert(form.fields.begin() + static_cast<ptrdiff_t>(at),
                     std::move(field));
  if (!section.empty()) {
    // When the form lists no sections, those its other fields already use are listed first, in
    // field order. With fields in A and B and a new one in C, the list becomes A, B, C; without
    // this step it would hold C alone.
    if (form.sections.empty()) {
      for (size_t i = 0; i < form.fields.size(); ++i) {
        // The new field is passed over so that its section comes last even when the field is
        // inserted at the front.
        if (i == at) continue;
        const std::string& sec = form.fields[i].section;
        if (!sec.empty() &&
            std::find(form.sections.begin(), form.sections.end(), sec) ==
                form.sections.end())
          form.sections.push_back(sec);
      }
    }
    if (std::find(form.sections.begin(), form.sections.end(), section) ==
        form.sections.end())
      form.sections.push_back(section);
  }
  s.touched_forms.insert(type);
  s.PushUndo("remove_field", {{"documentType", type}, {"name", name}});
  return base::Ok();
}

// Replaces the whole definition, so anything the new field leaves out is gone from the form,
// except for the shelved reference. The name parameter finds the field; the new definition may
// carry another name, which renames it.
base::Status UpdateField(ChangeState& s, const json::Object& p) {
  ORVANE_ASSIGN_OR_RETURN(std::string type, StringParam(p, "documentType"));
  ORVANE_ASSIGN_OR_RETURN(std::string name, StringParam(p, "name"));
  ORVANE_ASSIGN_OR_RETURN(Field field, FieldParam(p));
  ORVANE_ASSIGN_OR_RETURN(Form * form, FormOf(s, type));
  auto it = std::find_if(form->fields.begin(), form->fields.end(),
                         [&](const Field& f) { return f.name == name; });
  if (it == form->fields.end())
    return base::Fail(
        OpError(fmt::format("form {} has no field {}", type, Q(name))));
  json::Object old = FieldPayload(*it);
  std::string old_label = it->label;
  std::string new_name = field.name;
  std::string new_label = field.label;
  // A link that becomes another type keeps what it pointed at: the record
  // identifiers its records hold then still read as those records' titles.
  if (it->type == "reference" && it->reference && field.type != "reference" &&
      !field.extra.Contains("shelvedReference")) {
    // Reached only when the new definition brings no shelved reference of its own, so one that was
    // passed in is not overwritten.
    field.extra.Set("shelvedReference", ReferenceConfigToJson(*it->reference));
  }
  *it = std::move(field);
  s.touched_forms.insert(type);
  // The undo looks the field up by its new name, since that is what the form holds by now. After
  // renaming qty to count it says count, and the stored definition brings back qty.
  s.PushUndo("update_field", {{"documentType", type},
                              {"name", new_name},
                              {"field", json::Value(std::move(old))}});
  // Columns are relabelled only if both labels are set, they differ and the field kept its name,
  // as columns are matched by field name.
  if (!old_label.empty() && !new_label.empty() && old_label != new_label &&
      new_name == name)
    RelabelColumns(s, type, name, old_label, new_label);
  return base::Ok();
}

base::Status RemoveField(ChangeState& s, const json::Object& p) {
  ORVANE_ASSIGN_OR_RETURN(std::string type, StringParam(p, "documentType"));
  ORVANE_ASSIGN_OR_RETURN(std::string name, StringParam(p, "name"));
  ORVANE_ASSIGN_OR_RETURN(Form * form, FormOf(s, type));
  auto it = std::find_if(form->fields.begin(), form->fields.end(),
                         [&](const Field& f) { return f.name == name; });
  if (it == form->fields.end())
    return base::Fail(
        OpError(fmt::format("form {} has no field {}", type, Q(name))));
  json::Object old = FieldPayload(*it);
  // The position before the erase. If the last of three fields goes, the index is 2, the list is
  // left with two, and InsertAt turns 2 into the end, which is the same place.
  int64_t index = it - form->fields.begin();
  form->fields.erase(it);
  s.touched_forms.insert(type);
  s.PushUndo("add_field", {{"documentType", type},
                           {"field", json::Value(std::move(old))},
                           {"index", index}});
  // Views are not changed here. The name is noted for DropRemovedFieldsFromViews, which later
  // checks whether the field is still missing.
  s.removed_fields[type].insert(name);
  return base::Ok();
}

// A collection is identified by its document type together with its via field, so one child type
// may be listed twice through different fields, but not twice through the same one.
base::Status AddChildCollection(ChangeState& s, const json::Object& p) {
  ORVANE_ASSIGN_OR_RETURN(std::string type, StringParam(p, "documentType"));
  ORVANE_ASSIGN_OR_RETURN(ChildCollection c, ChildCollectionParam(p));
  ORVANE_ASSIGN_OR_RETURN(Form * form, FormOf(s, type));
  for (const ChildCollection& have : form->child_collections) {
    if (have.document_type == c.document_type && have.via == c.via)
      return base::Fail(OpError(fmt::format("form {} already lists {} via {}",
                                            type, c.document_type, Q(c.via))));
  }
  std::string child_type = c.document_type, via = c.via;
  size_t at = InsertAt(p, form->child_collections.size());
  form->child_collections.insert(
      form->child_collections.begin() + static_cast<ptrdiff_t>(at),
      std::move(c));
  s.touched_forms.insert(type);
  s.PushUndo("remove_child_collection",
             {{"documentType", type}, {"childType", child_type}, {"via", via}});
  return base::Ok();
}

base::Status RemoveChildCollection(ChangeState& s, const json::Object& p) {
  ORVANE_ASSIGN_OR_RETURN(std::string type, StringParam(p, "documentType"));
  ORVANE_ASSIGN_OR_RETURN(std::string child_type, StringParam(p, "childType"));
  // A missing or non-text via counts as empty and then matches only a collection whose via is
  // empty; it does not stand for any via.
  std::string via;
  if (const json::Value* v = p.Find("via"); v != nullptr && v->is_string())
    via = v->as_string();
  ORVANE_ASSIGN_OR_RETURN(Form * form, FormOf(s, type));
  auto& list = form->child_collections;
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& c) {
    return c.document_type == child_type && c.via == via;
  });
  if (it == list.end())
    return base::Fail(OpError(fmt::format("form {} does not list {} via {}",
                                          type, child_type, Q(via))));
  json::Value old = ChildCollectionToJson(*it);
  int64_t index = it - list.begin();
  list.erase(it);
  s.touched_forms.insert(type);
  s.PushUndo("add_child_collection", {{"documentType", type},
                                      {"childCollection", std::move(old)},
                                      {"index", index}});
  return base::Ok();
}

base::Status UpdateFormAccess(ChangeState& s, const json::Object& p) {
  ORVANE_ASSIGN_OR_RETURN(std::string type, StringParam(p, "documentType"));
  ORVANE_ASSIGN_OR_RETURN(Form * form, FormOf(s, type));
  // The undo is filled before the rules are replaced. If the form had no rules the access key is
  // left out, and running the undo then clears them, because a missing key means no rules.
  json::Object undo{{"documentType", type}};
  if (form->access && HasAccessRules(*form))
    undo.Set("access", AccessToParam(*form->access));
  std::optional<FormAccess> next;
  if (const json::Value* v = p.Find("access"); v != nullptr && !v->is_null()) {
    auto decoded = FormAccessFromJson(*v);
    if (!decoded) return base::Fail(std::move(decoded).error().Wrap("access"));
    // Rules with neither readers nor authors are stored as no access at all, the same as a null or
    // missing parameter.
    if (!decoded->readers.empty() || !decoded->authors.empty())
      next = std::move(*decoded);
  }
  form->access = std::move(next);
  s.touched_forms.insert(type);
  s.PushUndo("update_form_access", std::move(undo));
  return base::Ok();
}

// Replaces the whole order; a missing or null list clears it. The new list is built aside and
// moved in at the end, so an entry that is not text leaves the form as it was.
base::Status SetRelatedOrder(ChangeState& s, const json::Object& p) {
  ORVANE_ASSIGN_OR_RETURN(std::string type, StringParam(p, "documentType"));
  ORVANE_ASSIGN_OR_RETURN(Form * form, FormOf(s, type));
  json::Object undo{{"documentType", type}};
  if (!form->related_order.empty())
    undo.Set("order", TextList(form->related_order));
  std::vector<std::string> order;
  if (const json::Value* v = p.Find("order"); v != nullptr && !v->is_null()) {
    if (!v->is_array()) return base::Fail(OpError("order: not a list of text"));
    for (const json::Value& e : v->as_array()) {
      if (!e.is_string())
        return base::Fail(OpError("order: not a list of text"));
      order.push_back(e.as_string());
    }
  }
  form->related_order = std::move(order);
  s.touched_forms.insert(type);
  s.PushUndo("set_related_order", std::move(undo));
  return base::Ok();
}

// ---- clean-ups ----

void DropOrphanedCollections(ChangeState& s) {
  for (auto& [type, form] : s.bundle.forms) {
    std::vector<ChildCollection> kept;
    bool dropped = false;
    for (ChildCollection& c : form.child_collections) {
      const Form* child = s.bundle.FormFor(c.document_type);
      if (!c.via.empty() && child != nullptr &&
          child->FieldByName(c.via) == nullptr) {
        // No index is given, so the undo adds the collection at the end of the list.
        s.PushUndo("add_child_collection",
                   {{"documentType", type},
                    {"childCollection", ChildCollectionToJson(c)}});
        dropped = true;
        continue;
      }
      kept.push_back(std::move(c));
    }
    // Needed even if nothing was dropped, because the loop has moved the kept collections out of
    // the form's list.
    form.child_collections = std::move(kept);
    if (dropped) s.touched_forms.insert(type);
  }
}

// Returns the filter without the conditions on the given fields. Existing nodes are never altered:
// an unchanged part comes back as the same pointer, and a changed group is rebuilt around its
// remaining children. Null together with changed set means that nothing was left. Pruning b from a
// group of a and an inner group of b removes the inner group and leaves a new group holding a.
FilterPtr PruneFilter(const FilterPtr& node, const NameSet& names,
                      bool& changed) {
  changed = false;
  if (node == nullptr) return node;
  if (node->IsGroup()) {
    std::vector<FilterPtr> kept;
    bool any = false;
    for (const FilterPtr& child : node->children) {
      bool c = false;
      FilterPtr pruned = PruneFilter(child, names, c);
      any = any || c;
      // A child that was null beforehand is kept, while one that became null through pruning is
      // left out.
      if (pruned != nullptr || (!c && child == nullptr)) kept.push_back(pruned);
    }
    // A group without changes is returned before the test for emptiness, so one that was empty
    // already is not taken for a pruned one.
    if (!any) return node;
    changed = true;
    if (kept.empty()) return nullptr;
    auto group = std::make_shared<Filter>();
    group->kind = node->kind;
    group->children = std::move(kept);
    return group;
  }
  if (names.contains(node->field)) {
    changed = true;
    return nullptr;
  }
  return node;
}

// Clears the given fields from all the places handled below and reports whether that changed
// anything, which decides if the caller records an undo.
bool StripFieldsFromView(View& view, const NameSet& names) {
  bool changed = false;
  auto drop = [&](auto& list, auto key) {
    size_t before = list.size();
    std::erase_if(list, [&](const auto& e) { return names.contains(key(e)); });
    if (list.size() != before) changed = true;
  };
  drop(view.columns,
       [](const Column& c) -> const std::string& { return c.field; });
  drop(view.sort,
       [](const SortKey& k) -> const std::string& { return k.field; });
  drop(view.search_fields,
       [](const std::string& f) -> const std::string& { return f; });
  if (view.group_by && names.contains(view.group_by->field)) {
    view.group_by.reset();
    changed = true;
  }
  if (!view.color_by.empty() && names.contains(view.color_by)) {
    view.color_by.clear();
    changed = true;
  }
  // A flag of its own is needed because PruneFilter starts by setting its flag to false, which
  // would wipe out a change found above.
  bool filter_changed = false;
  FilterPtr pruned = PruneFilter(view.filter, names, filter_changed);
  if (filter_changed) {
    view.filter = std::move(pruned);
    changed = true;
  }
  return changed;
}

// Works from the names RemoveField noted, but checks them against the form as it is now. If qty
// was removed and then added again, the views keep it; if the form itself is gone, all the noted
// names are stripped.
void DropRemovedFieldsFromViews(ChangeState& s) {
  for (const auto& [type, removed] : s.removed_fields) {
    const Form* form = s.bundle.FormFor(type);
    NameSet strip;
    for (const std::string& name : removed)
      if (form == nullptr || form->FieldByName(name) == nullptr)
        strip.insert(name);
    if (strip.empty()) continue;
    for (auto& [name, view] : s.bundle.views) {
      if (view.document_type != type) continue;
      // The undo needs the view as it was, so the payload is made before stripping and goes unused
      // when nothing changes.
      json::Object before = ViewPayload(view);
      if (!StripFieldsFromView(view, strip)) continue;
      s.touched_views.insert(name);
      s.PushUndo("update_view",
                 {{"name", name}, {"view", json::Value(std::move(before))}});
    }
  }
}

}  // namespace orvane::design::change_internal
