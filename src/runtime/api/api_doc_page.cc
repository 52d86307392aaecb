// The record page's data beyond the record itself: the related lists of
// records pointing at it (one page of each, with row summaries, line-item
// columns, to-do progress and the quick-add entry), its files, and the
// endpoint that pages through one related list.
#include <algorithm>
#include <map>
#include <set>

#include "design/child_summary.h"
#include "design/line_items.h"
#include "model/attachment.h"
#include "runtime/api/api_records.h"
#include "runtime/api/label_resolver.h"
#include "runtime/http/respond.h"

namespace orvane::runtime {
namespace {

// Lists of these kinds show every child at once.
bool ShowsAll(const std::optional<design::CollectionPresentation>& p) {
  // A list with no presentation is not among them, so it is paged.
  return p && (p->kind == "task" || p->kind == "message" ||
               p->kind == "comment" || p->kind == "line_item");
}

// Blank or empty text gives an empty string. Otherwise both ends exist: in " a b " they are at 1
// and 3, which gives three characters.
std::string TrimSpaces(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// Counts each page row's done and total to-dos in one read of the to-dos.
void AttachChecklistProgress(App& app, json::Array& rows,
                             const std::vector<model::Document>& children,
                             const design::TaskCollection& todo) {
  // Only the rows of the page are asked about, so the read does not grow with the length of the
  // list.
  std::vector<std::string> uuids;
  uuids.reserve(children.size());
  for (const auto& c : children) uuids.push_back(c.uuid);
  if (uuids.empty()) return;
  // Progress is an extra: if the to-dos cannot be read, the rows go out without it and the request
  // still succeeds.
  auto todos = app.store->ListLinkedTo(todo.child_type, uuids, todo.via, true);
  if (!todos || todos->empty()) return;
  struct Tally {
    int64_t done = 0;
    int64_t total = 0;
  };
  std::map<std::string, Tally, std::less<>> tallies;
  for (const model::Document& t : *todos) {
    std::string key;
    // The parent decides before the link field, so a to-do that has both is counted once. One
    // parented by A that names B in its link field counts for A alone.
    if (t.parent_uuid && !t.parent_uuid->empty()) {
      key = *t.parent_uuid;
    } else if (!todo.via.empty() && t.payload) {
      const json::Value* v = t.payload->Find(todo.via);
      if (v != nullptr && v->is_string()) key = v->as_string();
    }
    Tally& tally = tallies[key];
    ++tally.total;
    const json::Value* done =
        t.payload ? t.payload->Find(todo.done_field) : nullptr;
    // With a done value set, the field must be exactly that text, so "done" does not match "Done".
    // Without one, the field must be the boolean true; a missing field or another type counts as
    // not done.
    bool is_done = !todo.done_value.empty()
                       ? done != nullptr && done->is_string() &&
                             done->as_string() == todo.done_value
                       : done != nullptr && done->is_bool() && done->as_bool();
    if (is_done) ++tally.done;
  }
  for (json::Value& row : rows) {
    const json::Value* uuid = row.Find("uuid");
    if (uuid == nullptr || !uuid->is_string()) continue;
    auto it = tallies.find(uuid->as_string());
    // A row without to-dos gets no progress key at all, rather than 0 of 0.
    if (it == tallies.end()) continue;
    row.as_object().Set("progress",
                        json::Object{{"done", json::Value(it->second.done)},
                                     {"total", json::Value(it->second.total)}});
  }
}

// Answers one page of a related list, or of each list when no type is given. The record is loaded
// first because its type decides which lists exist.
void HandleGetDocChildren(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  auto doc = app->store->Get(r.PathValue("uuid"));
  if (!doc) return WritePipelineError(w, doc.error());
  auto bundle = app->Bundle();
  const design::Form* form = bundle->FormFor(doc->type);
  // A record whose type has no form is answered with an empty list and status 200, not as an
  // error.
  if (form == nullptr) {
    (void)WriteJSON(w, 200, json::Object{{"children", json::Array{}}});
    return;
  }
  const std::string type = TrimSpaces(r.Query("type").value_or(""));
  const std::string via = TrimSpaces(r.Query("via").value_or(""));
  // Missing or unusable numbers fall back to the first page of 50 instead of refusing the request.
  const int64_t offset = IntQueryParam(r.Query("offset"), 0);
  const int64_t limit = IntQueryParam(r.Query("limit"), 50);
  (void)WriteJSON(w, 200,
                  json::Object{{"children", json::Value(ChildGroups(
                                                s, *app, *bundle, *doc, type,
                                                via, offset, limit))}});
}

}  // namespace

// Reads a whole number that is zero or more; anything else, such as "x" or "-5", gives the
// fallback. Zero is passed on as it is, and ChildGroups gives a limit of 0 its own meaning.
int64_t IntQueryParam(const std::optional<std::string>& text,
                      int64_t fallback) {
  if (!text || text->empty()) return fallback;
  auto v = json::Value::NumberFromText(*text);
  if (!v) return fallback;
  auto n = v->GetInt64();
  if (!n || *n < 0) return fallback;
  return *n;
}

// Builds one group per related list, in the order RelatedLists gives them. For each it reads the
// children, works out how the list is presented, cuts the page, and then builds the rows with the
// fields and labels that presentation calls for.
json::Array ChildGroups(ApiHost& s, App& app, const design::Bundle& bundle,
                        const model::Document& record,
                        std::string_view type_filter,
                        std::string_view via_filter, int64_t offset,
                        int64_t limit) {
  LabelResolver resolver(s.Local().Profile(), app);
  const design::Application* application = bundle.App();
  json::Array groups;
  for (const design::RelatedList& list :
       design::RelatedLists(&bundle, record.type)) {
    // A type filter needs the link field to match as well: with an empty via it picks only a list
    // that has no link field. Without a type, via is ignored and each list is answered.
    if (!type_filter.empty() &&
        (list.document_type != type_filter || list.via != via_filter)) {
      continue;
    }
    documents::ListOptions o;
    // A child belongs to the list if it is parented by the record or names it in the link field.
    // either_link makes one of the two enough, and a child with both is still listed once.
    o.parent_uuid = record.uuid;
    if (!list.via.empty()) {
      o.ref_field = list.via;
      o.ref_value = record.uuid;
      o.either_link = true;
    }
    // The full list is read and the page is cut from it afterwards, which is how the count can
    // cover children outside the page.
    auto children = app.store->List(list.document_type, o);
    if (!children) continue;  // the page is still answered without it

    const design::Form* child_form = bundle.FormFor(list.document_type);
    design::ChildCollection collection;
    collection.document_type = list.document_type;
    collection.label = list.label;
    collection.via = list.via;
    collection.presentation = list.presentation;
    std::optional<design::CollectionPresentation> presentation =
        design::EffectivePresentation(application, collection);
    // From here on the paging rule, the bound fields, the author and the quick-add entry all work
    // from the sanitized presentation, so this has to come before them.
    if (presentation) presentation = presentation->Sanitize(child_form);

    // Taken before the children are moved into the page, since the list is empty after that.
    const int64_t count = static_cast<int64_t>(children->size());
    std::vector<model::Document> page;
    if (ShowsAll(presentation)) {
      page = std::move(*children);
    } else {
      // A limit of 0 or less means 50, and more than 200 is held to 200.
      const int64_t size = limit <= 0 ? 50 : std::min<int64_t>(limit, 200);
      const int64_t from = std::max<int64_t>(offset, 0);
      // With 210 children, offset 200 and limit 20, this takes 200 to 209, ten rows. An offset
      // past the end stops at the first test, before the size is added, so a huge offset gives an
      // empty page without overflowing the sum.
      for (int64_t i = from; i < count && i < from + size; ++i) {
        page.push_back(std::move((*children)[static_cast<size_t>(i)]));
      }
    }

    std::vector<std::string> bound = presentation
                                         ? presentation->BoundFields(child_form)
                                         : std::vector<std::string>();
    const std::string title_field = bundle.TitleFieldFor(list.document_type);
    const design::DocTypeDef* child_def =
        application ? application->DocType(list.document_type) : nullptr;
    const std::string type_label = child_def ? child_def->label : "";
    // The child's reference fields that point at the record's type. They are handed to the row
    // builders so that a row does not repeat the link back to the record it is shown under.
    const std::vector<std::string> targeting =
        design::ReferenceFieldsTargeting(child_form, record.type);
    std::optional<design::LineItemShape> shape;
    if (presentation && presentation->kind == "line_item") {
      shape = design::LineItemShapeFor(child_form, title_field, type_label,
                                       targeting);
      // Line items with no columns to show drop the shape and are summarised like a plain list.
      if (shape->columns.empty()) {
        shape.reset();
      } else {
        // The columns replace the presentation's own fields, so each row carries the values its
        // columns need.
        bound = shape->FieldNames();
      }
    }
    // A list that is not laid out as line items gets row summaries, unless it holds tasks,
    // messages or comments.
    const bool summarised =
        !shape && (!presentation || (presentation->kind != "task" &&
                                     presentation->kind != "message" &&
                                     presentation->kind != "comment"));
    const bool authored = presentation && (presentation->kind == "message" ||
                                           presentation->kind == "comment");

    json::Array rows;
    rows.reserve(page.size());
    for (const model::Document& child : page) {
      json::Object row{{"uuid", json::Value(child.uuid)},
                       {"title", json::Value(child.title)},
                       {"updatedAt", json::Value(child.updated_at)},
                       {"createdAt", json::Value(child.created_at)},
                       {"updatedBy", json::Value(child.updated_by)},
                       {"conflictState", json::Value(child.conflict_state)}};
      // Points into the page, which must stay unchanged while the rows are built.
      const json::Object* payload = child.payload ? &*child.payload : nullptr;
      json::Object fields;
      if (payload != nullptr) {
        for (const std::string& name : bound) {
          if (const json::Value* v = payload->Find(name)) fields.Set(name, *v);
        }
      }
      std::optional<json::Object> labels;
      if (summarised) {
        design::RowValues summary = design::ChildRowSummary(
            child_form, title_field, payload, &resolver, targeting);
        if (summary.values) {
          for (const auto& [k, v] : *summary.values) fields.Set(k, v);
        }
        labels = std::move(summary.labels);
      } else if (shape) {
        labels =
            design::LineItemRow(child_form, *shape, payload, &resolver).labels;
      }
      // Empty fields and labels are left out of the row, so a reader has to expect the keys to be
      // missing.
      if (!fields.empty()) row.Set("fields", json::Value(std::move(fields)));
      if (labels && !labels->empty())
        row.Set("labels", json::Value(std::move(*labels)));
      if (authored) {
        std::string author = resolver.AuthorLabel(
            child_form, presentation ? &*presentation : nullptr, child);
        // An empty label means the author could not be named, and the row then has no author key.
        if (!author.empty()) row.Set("author", json::Value(author));
      }
      rows.push_back(json::Value(std::move(row)));
    }
    if (summarised) {
      // Runs after the rows are complete because it finds them by uuid and writes the progress
      // into them.
      design::TaskCollection todo =
          design::TaskChildCollection(&bundle, list.document_type);
      if (todo.found) AttachChecklistProgress(app, rows, page, todo);
    }

    // The count is the size of the whole list and the offset is the one asked for, even when it
    // lies past the end. A list without a label is shown under its type name.
    json::Object group{
        {"documentType", json::Value(list.document_type)},
        {"label",
         json::Value(list.label.empty() ? list.document_type : list.label)},
        {"docs", json::Value(std::move(rows))},
        {"count", json::Value(count)},
        {"offset", json::Value(offset)}};
    if (!list.via.empty()) group.Set("via", json::Value(list.via));
    if (shape) group.Set("lineItems", design::LineItemShapeToJson(*shape));
    if (presentation) {
      group.Set("presentation", design::PresentationToJson(*presentation));
      if (!presentation->body_field.empty() && child_form != nullptr) {
        const design::Field* body =
            child_form->FieldByName(presentation->body_field);
        // Sent only when the body field is rich text; for plain text the key is missing rather
        // than false.
        if (body != nullptr && body->type == "richtext")
          group.Set("bodyRich", json::Value(true));
      }
    }
    if (auto quick =
            design::QuickAddFor(presentation ? &*presentation : nullptr,
                                child_form, title_field, type_label)) {
      group.Set("quickAdd", design::QuickAddToJson(*quick));
    }
    groups.push_back(json::Value(std::move(group)));
  }
  return groups;
}

// Joins two sources: the record's meta says which files it has, and the attachments table adds
// their type and state. If the table cannot be read, the map stays empty and each lookup finds
// nothing, but the views are still built.
json::Array ListAttachments(App& app, const model::Document& record) {
  // The transparent comparison lets the lookup search by string_view without building a string.
  std::map<std::string, model::AttachmentRowInfo, std::less<>> stored;
  if (auto rows = app.db->Query(
          "SELECT attachment_uuid, mime_type, state FROM attachments WHERE "
          "doc_uuid = ?",
          record.uuid)) {
    for (const appdb::Row& row : *rows) {
      stored[row.Text(0)] = {row.Text(1), row.Text(2)};
    }
  }
  auto lookup =
      [&stored](
          std::string_view uuid) -> std::optional<model::AttachmentRowInfo> {
    auto it = stored.find(uuid);
    if (it == stored.end()) return std::nullopt;
    return it->second;
  };
  json::Array out;
  for (const model::AttachmentView& v :
       model::AttachmentViews(record.meta ? &*record.meta : nullptr, lookup)) {
    out.push_back(model::ToJson(v));
  }
  return out;
}

void RegisterDocPageHandlers(HandlerTable& handlers) {
  handlers[HandlerId::kGetDocChildren] = HandleGetDocChildren;
}

}  // namespace orvane::runtime
