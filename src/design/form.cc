/*
 * Reads forms from JSON and writes them back, repairs and checks them, and works out how child
 * records are shown and quickly added. On reading, ForEachKnown passes the position of a known key
 * to a switch or a pointer table, and the remaining keys are kept in `extra` and merged back on
 * writing. Reading checks only the shape of the JSON; the rules of a form are left to
 * ValidateForm, which changes nothing and stops at the first fault. NormalizeForm has to run
 * before it if the two repairable faults are not to be reported. For child lists,
 * EffectivePresentation fills gaps from the child type, Sanitize drops bindings the child form
 * cannot serve, and QuickAddFor derives the entry field and its defaults.
 */
#include "design/form.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/quote.h"
#include "design/application.h"
#include "design/messages.h"
#include "design/values.h"

namespace orvane::design {
namespace {

// The position of a key here is its case number in FormFromJson, so the table and the switch must
// change together. The same list decides what counts as unknown for CaptureExtra: a key missing
// here would end up in `extra` and not in its member.
constexpr std::array<std::string_view, 6> kFormKeys = {
    "documenttype",     "sections",     "fields",
    "childcollections", "relatedorder", "access"};
constexpr std::array<std::string_view, 5> kChildKeys = {
    "documenttype", "label", "via", "viewref", "presentation"};
constexpr std::array<std::string_view, 6> kPresentationKeys = {
    "kind", "donefield", "donevalue", "bodyfield", "authorfield", "datefield"};

// Wrong JSON shape is kInvalidArgument, in contrast to the kValidation of Fault, so callers can
// tell an unreadable payload from a form that breaks a rule.
base::Status NotAList(std::string_view key) {
  return base::Fail(
      base::ErrorKind::kInvalidArgument,
      fmt::format("json: cannot unmarshal into field {} of type list", key));
}

base::Result<ChildCollection> ChildFromJson(const json::Value& v) {
  ORVANE_RETURN_IF_ERROR(RequireObject(v, "child collection"));
  ChildCollection c;
  ORVANE_RETURN_IF_ERROR(ForEachKnown(
      v.as_object(), kChildKeys,
      [&](int i, const json::Value& val) -> base::Status {
        // The cases are positions in kChildKeys. The default branch stands for position 4,
        // "presentation", so a key added at the end of the table would land there unless it gets a
        // case of its own.
        switch (i) {
          case 0:
            return ReadText(val, "documentType", c.document_type);
          case 1:
            return ReadText(val, "label", c.label);
          case 2:
            return ReadText(val, "via", c.via);
          case 3:
            return ReadText(val, "viewRef", c.view_ref);
          default: {
            ORVANE_ASSIGN_OR_RETURN(c.presentation, PresentationFromJson(val));
            return base::Ok();
          }
        }
      }));
  c.extra = CaptureExtra(v.as_object(), kChildKeys);
  return c;
}

json::Value ChildToJson(const ChildCollection& c) {
  json::Object o;
  o.Set("documentType", c.document_type);
  PutText(o, "label", c.label);
  PutText(o, "via", c.via);
  PutText(o, "viewRef", c.view_ref);
  if (c.presentation)
    o.Set("presentation", PresentationToJson(*c.presentation));
  // The unknown keys go back in here. Without this step, reading and saving a child collection
  // would lose them.
  return json::Value(MergeExtra(std::move(o), c.extra));
}

base::Status Fault(std::string m) {
  return base::Fail(base::ErrorKind::kValidation, std::move(m));
}

// Knows lower-case ASCII letters only, which is why QuickAddPhrase lowers the label before asking.
// Any other first byte takes "a".
bool IsVowel(char c) {
  return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u';
}

// Builds the text from the child's label, trimmed and in lower case: "Add" with " Update " gives
// "Add an update". A label that is empty or only spaces gives way to the fallback, as in "Add a
// to-do".
std::string QuickAddPhrase(std::string_view verb, std::string_view label,
                           std::string_view fallback) {
  std::string noun = LowerText(TrimSpace(label));
  if (noun.empty()) noun = fallback;
  std::string_view article = IsVowel(noun[0]) ? "an" : "a";
  return fmt::format("{} {} {}", verb, article, noun);
}

}  // namespace

base::Result<CollectionPresentation> PresentationFromJson(
    const json::Value& v) {
  ORVANE_RETURN_IF_ERROR(RequireObject(v, "presentation"));
  CollectionPresentation p;
  // Runs parallel to kPresentationKeys: entry i receives the value of key i. Reordering only one
  // of the two would store texts in the wrong members without any error.
  std::string* const texts[] = {&p.kind,       &p.done_field,   &p.done_value,
                                &p.body_field, &p.author_field, &p.date_field};
  ORVANE_RETURN_IF_ERROR(ForEachKnown(
      v.as_object(), kPresentationKeys, [&](int i, const json::Value& val) {
        return ReadText(val, kPresentationKeys[static_cast<size_t>(i)],
                        *texts[i]);
      }));
  p.extra = CaptureExtra(v.as_object(), kPresentationKeys);
  return p;
}

json::Value PresentationToJson(const CollectionPresentation& p) {
  json::Object o;
  PutText(o, "kind", p.kind);
  PutText(o, "doneField", p.done_field);
  PutText(o, "doneValue", p.done_value);
  PutText(o, "bodyField", p.body_field);
  PutText(o, "authorField", p.author_field);
  PutText(o, "dateField", p.date_field);
  return json::Value(MergeExtra(std::move(o), p.extra));
}

// A missing "multiline" means false and missing "defaults" means none, so a reader has to treat
// absent keys that way.
json::Value QuickAddToJson(const QuickAdd& q) {
  json::Object o;
  o.Set("field", q.field);
  PutText(o, "placeholder", q.placeholder);
  if (q.multiline) o.Set("multiline", true);
  if (!q.defaults.empty()) o.Set("defaults", json::Value(q.defaults));
  return json::Value(std::move(o));
}

// Searches in form order, so the first of two fields with the same name wins. The pointer leads
// into `fields` and ends its life when that vector is changed or the form goes away.
const Field* Form::FieldByName(std::string_view name) const {
  for (const Field& f : fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Accepts forms that ValidateForm would refuse, such as one with duplicate names or an unknown
// field type, so that they can still be loaded and repaired.
base::Result<Form> FormFromJson(const json::Value& v) {
  ORVANE_RETURN_IF_ERROR(RequireObject(v, "form"));
  Form f;
  ORVANE_RETURN_IF_ERROR(ForEachKnown(
      v.as_object(), kFormKeys,
      [&](int i, const json::Value& val) -> base::Status {
        switch (i) {
          case 0:
            return ReadText(val, "documentType", f.document_type);
          case 1:
            return ReadTextList(val, "sections", f.sections);
          case 2: {
            if (!val.is_array()) return NotAList("fields");
            // A further value for the same key replaces the earlier list and does not add to it.
            f.fields.clear();
            for (const json::Value& e : val.as_array()) {
              // A null element becomes a blank field, so the fields after it keep their positions.
              // ValidateForm then reports it by that position as a field without a name.
              if (e.is_null()) {
                f.fields.emplace_back();
                continue;
              }
              ORVANE_ASSIGN_OR_RETURN(Field field, FieldFromJson(e));
              f.fields.push_back(std::move(field));
            }
            return base::Ok();
          }
          case 3: {
            if (!val.is_array()) return NotAList("childCollections");
            f.child_collections.clear();
            for (const json::Value& e : val.as_array()) {
              // As with fields, null gives a blank entry, which ValidateForm later refuses for its
              // missing document type.
              if (e.is_null()) {
                f.child_collections.emplace_back();
                continue;
              }
              ORVANE_ASSIGN_OR_RETURN(ChildCollection c, ChildFromJson(e));
              f.child_collections.push_back(std::move(c));
            }
            return base::Ok();
          }
          case 4:
            return ReadTextList(val, "relatedOrder", f.related_order);
          default: {
            ORVANE_ASSIGN_OR_RETURN(f.access, FormAccessFromJson(val));
            return base::Ok();
          }
        }
      }));
  f.extra = CaptureExtra(v.as_object(), kFormKeys);
  return f;
}

json::Value FormToJson(const Form& f) {
  json::Object o;
  o.Set("documentType", f.document_type);
  PutTextList(o, "sections", f.sections);
  if (f.fields.empty()) {
    // The key is written even without fields, with null as its value, whereas an empty list of
    // child collections leaves its key out.
    o.Set("fields", json::Value());
  } else {
    json::Array fields;
    fields.reserve(f.fields.size());
    for (const Field& field : f.fields) fields.push_back(FieldToJson(field));
    o.Set("fields", json::Value(std::move(fields)));
  }
  if (!f.child_collections.empty()) {
    json::Array children;
    for (const ChildCollection& c : f.child_collections)
      children.push_back(ChildToJson(c));
    o.Set("childCollections", json::Value(std::move(children)));
  }
  PutTextList(o, "relatedOrder", f.related_order);
  if (f.access) o.Set("access", FormAccessToJson(*f.access));
  return json::Value(MergeExtra(std::move(o), f.extra));
}

base::Result<Form> ParseForm(const json::Object& payload) {
  auto f = FormFromJson(json::Value(payload));
  // The wrapping adds the context "parse form" to the message. FormFromJson called directly
  // returns its error without it.
  if (!f) return base::Fail(DecodeError(f.error()).Wrap("parse form"));
  return f;
}

json::Object FormPayload(const Form& f) {
  return std::move(FormToJson(f).as_object());
}

// Edits the form in place and touches no other fault. Both repairs test the same conditions as
// ValidateForm, so a repaired field no longer fails for a missing expression or target. Null is
// accepted and does nothing.
void NormalizeForm(Form* form) {
  if (form == nullptr) return;
  for (Field& f : form->fields) {
    if (f.type == "computed" && f.computed.empty()) f.type = "text";
    // Having a reference is not enough: Targets() leaves out blank names, so {"targetType":""}
    // counts as no target, while a blank targetType with "client" in the list is kept.
    if (f.type == "reference" &&
        (!f.reference || f.reference->Targets().empty())) {
      f.type = "text";
      // Removed together with the type, so the new text field does not carry an empty reference
      // along.
      f.reference.reset();
    }
  }
}

// The order of the checks decides which fault the user sees: the form's own type, then the fields
// one after another, then the child collections and last the access rules.
base::Status ValidateForm(const Form* form) {
  if (form == nullptr) return Fault(std::string(msg::kFormNil));
  const std::string& type = form->document_type;
  if (type.empty()) return Fault(std::string(msg::kFormNoType));
  // Holds views into the names of the form's fields, which stay valid because the form is not
  // changed during the check.
  std::vector<std::string_view> names;
  for (size_t i = 0; i < form->fields.size(); ++i) {
    const Field& f = form->fields[i];
    // Without a name the position has to identify the field. It counts from 0, so "field 1" is the
    // second one.
    if (f.name.empty())
      return Fault(fmt::format(msg::kFormFieldNoName, type, i));
    const std::string q = base::Quote(f.name);
    if (std::find(names.begin(), names.end(), f.name) != names.end()) {
      return Fault(fmt::format(msg::kFormDuplicateField, type, q));
    }
    names.push_back(f.name);
    if (!ValidFieldType(f.type)) {
      return Fault(
          fmt::format(msg::kFormUnknownType, type, q, base::Quote(f.type)));
    }
    // Section names are checked only when the form lists sections. With an empty list a field may
    // name any section.
    if (!f.section.empty() && !form->sections.empty() &&
        std::find(form->sections.begin(), form->sections.end(), f.section) ==
            form->sections.end()) {
      return Fault(fmt::format(msg::kFormUnknownSection, type, q,
                               base::Quote(f.section)));
    }
    if (f.type == "reference" &&
        (!f.reference || f.reference->Targets().empty())) {
      return Fault(fmt::format(msg::kFormRefNoTarget, type, q));
    }
    if (f.type == "computed" && f.computed.empty()) {
      return Fault(fmt::format(msg::kFormComputedNoExpr, type, q));
    }
    // Equal limits are allowed, and a missing limit never conflicts. Other field types with a
    // minimum above the maximum, a slider for example, pass.
    if ((f.type == "number" || f.type == "currency") && f.min && f.max &&
        *f.min > *f.max) {
      return Fault(fmt::format(msg::kFormMinAboveMax, type, q));
    }
    // The fault comes from the filter code, so the form and field are put in front: form t: field
    // "a": filter: condition without a field.
    if (auto st = Validate(f.condition); !st) {
      return base::Fail(
          st.error().Wrap(fmt::format("form {}: field {}", type, q)));
    }
    // Compares each value with those before it, whatever the field's type. Two options may share a
    // label, because only the value has to tell them apart.
    for (size_t a = 0; a < f.options.size(); ++a) {
      for (size_t b = 0; b < a; ++b) {
        if (f.options[a].value == f.options[b].value) {
          return Fault(fmt::format(msg::kFormDuplicateOption, type, q,
                                   base::Quote(f.options[a].value)));
        }
      }
    }
  }
  for (const ChildCollection& c : form->child_collections) {
    if (c.document_type.empty())
      return Fault(fmt::format(msg::kFormChildNoType, type));
  }
  return ValidateAccess(*form);
}

// The collection's own settings win member by member, and the child type's defaults fill what is
// left blank. Without an app, a known type or a kind on that type there are no defaults, and a
// result without a kind counts as no presentation.
std::optional<CollectionPresentation> EffectivePresentation(
    const Application* app, const ChildCollection& collection) {
  std::optional<CollectionPresentation> def;
  if (app != nullptr) {
    const DocTypeDef* d = app->DocType(collection.document_type);
    if (d != nullptr && !d->kind.empty()) {
      def = CollectionPresentation{d->kind,
                                   d->done_field,
                                   d->done_value,
                                   d->body_field,
                                   d->author_field,
                                   d->date_field,
                                   {}};
    }
  }
  std::optional<CollectionPresentation> out;
  if (!collection.presentation) {
    out = def;
  } else {
    out = collection.presentation;
    if (def) {
      if (out->kind.empty()) out->kind = def->kind;
      if (out->body_field.empty()) out->body_field = def->body_field;
      if (out->author_field.empty()) out->author_field = def->author_field;
      if (out->date_field.empty()) out->date_field = def->date_field;
      // The done value belongs to its field, so it is inherited only along with it. With the
      // defaults "state" and "done", a collection that names "finished" keeps an empty value,
      // since "done" was meant for "state". A collection that gives only a value keeps it and
      // takes the field "state".
      if (out->done_field.empty()) {
        out->done_field = def->done_field;
        if (out->done_value.empty()) out->done_value = def->done_value;
      }
    }
  }
  if (!out || out->kind.empty()) return std::nullopt;
  return out;
}

// Works on a copy, so the stored presentation keeps bindings that do not fit the child form at
// present.
std::optional<CollectionPresentation> CollectionPresentation::Sanitize(
    const Form* child) const {
  CollectionPresentation p = *this;
  // Without a child form no name can be found, so every binding is cleared. BoundFields treats a
  // null form the other way and keeps the names.
  auto lookup = [&](const std::string& name) -> const Field* {
    return child == nullptr || name.empty() ? nullptr
                                            : child->FieldByName(name);
  };
  const Field* done = lookup(p.done_field);
  if (done == nullptr) {
    p.done_field.clear();
    p.done_value.clear();
  } else if (done->type == "checkbox") {
    // A checkbox is done when ticked, so a value left over from another field type is dropped.
    p.done_value.clear();
  } else if (done->type == "select") {
    // A done value outside the options could not be chosen on the record, so the field is dropped
    // with it.
    const bool listed =
        std::any_of(done->options.begin(), done->options.end(),
                    [&](const Option& o) { return o.value == p.done_value; });
    if (!listed) {
      p.done_field.clear();
      p.done_value.clear();
    }
  } else {
    p.done_field.clear();
    p.done_value.clear();
  }
  if (lookup(p.body_field) == nullptr) p.body_field.clear();
  const Field* author = lookup(p.author_field);
  if (author == nullptr || author->type != "person") p.author_field.clear();
  if (lookup(p.date_field) == nullptr) p.date_field.clear();
  // A task needs a way to tell done from open. Other kinds survive with all bindings cleared.
  if (p.kind == "task" && p.done_field.empty()) return std::nullopt;
  return p;
}

// Lists the names in a fixed order (done, body, author, date), each at most once even when two
// bindings share a field. With a null child the names are returned unchecked.
std::vector<std::string> CollectionPresentation::BoundFields(
    const Form* child) const {
  std::vector<std::string> out;
  for (const std::string* name :
       {&done_field, &body_field, &author_field, &date_field}) {
    if (name->empty() || std::find(out.begin(), out.end(), *name) != out.end())
      continue;
    if (child != nullptr && child->FieldByName(*name) == nullptr) continue;
    out.push_back(*name);
  }
  return out;
}

// Returns an entry only when one text can create a complete record: the target must take text, and
// the other required fields need defaults, apart from computed and attachment fields. A kind
// outside the four below has no entry.
std::optional<QuickAdd> QuickAddFor(const CollectionPresentation* p,
                                    const Form* child,
                                    std::string_view default_body_field,
                                    std::string_view child_label) {
  if (p == nullptr || child == nullptr) return std::nullopt;
  QuickAdd q;
  auto body_or_default = [&]() {
    return p->body_field.empty() ? std::string(default_body_field)
                                 : p->body_field;
  };
  if (p->kind == "note") {
    q = {body_or_default(),
         QuickAddPhrase("Add", child_label, "note") +
             std::string(msg::kEllipsis),
         true,
         {}};
  } else if (p->kind == "task") {
    // A task takes the default body field even when the presentation names a body field. It is a
    // single line, so its placeholder has no ellipsis.
    q = {std::string(default_body_field),
         QuickAddPhrase("Add", child_label, "to-do"),
         false,
         {}};
  } else if (p->kind == "comment") {
    q = {body_or_default(),
         QuickAddPhrase("Add", child_label, "comment") +
             std::string(msg::kEllipsis),
         true,
         {}};
  } else if (p->kind == "message") {
    q = {body_or_default(),
         QuickAddPhrase("Write", child_label, "message") +
             std::string(msg::kEllipsis),
         true,
         {}};
  } else {
    return std::nullopt;
  }
  // A missing target and one of another type, such as a number, are treated alike: typed text
  // could not be stored there.
  const Field* target = child->FieldByName(q.field);
  if (target == nullptr ||
      (target->type != "text" && target->type != "textarea" &&
       target->type != "richtext")) {
    return std::nullopt;
  }
  for (const Field& f : child->fields) {
    // Computed and attachment fields are passed over even when required, so they neither block the
    // entry nor add a default. The target is recognised by its address because it was found in
    // this same list.
    if (&f == target || f.type == "computed" || f.type == "attachment")
      continue;
    // A default of JSON null counts as none, so it cannot satisfy a required field.
    const bool has_default =
        f.default_value.has_value() && !f.default_value->is_null();
    // A hidden field's default is sent even when the field is optional, as the user never sees the
    // field. A visible field adds its default only when it is required.
    if (f.type == "hidden") {
      if (has_default) {
        q.defaults.Set(f.name, *f.default_value);
      } else if (f.required) {
        return std::nullopt;
      }
    } else if (f.required) {
      if (!has_default) return std::nullopt;
      q.defaults.Set(f.name, *f.default_value);
    }
  }
  return q;
}

base::Result<ChildCollection> ChildCollectionFromJson(const json::Value& v) {
  return ChildFromJson(v);
}
json::Value ChildCollectionToJson(const ChildCollection& c) {
  return ChildToJson(c);
}

}  // namespace orvane::design
