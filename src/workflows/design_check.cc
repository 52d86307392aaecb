#include "workflows/design_check.h"

#include <fmt/format.h>

#include <set>

#include "workflows/conditions.h"
#include "workflows/template.h"
#include "workflows/values.h"
#include "workflows/webhook_address.h"

namespace orvane::workflows {
namespace {

bool Pseudo(std::string_view field) {
  return field == "title" || field == "createdAt" || field == "updatedAt" ||
         field == "_actor" || field == "attachments" ||
         field.find('.') != std::string_view::npos;
}

class Checker {
 public:
  Checker(const design::Bundle* bundle) : bundle_(bundle) {}

  // A warning for a record type the design does not have.
  bool Type(std::string_view type) {
    if (type.empty() || bundle_ == nullptr || bundle_->forms.empty())
      return false;
    if (bundle_->FormFor(type) != nullptr) return true;
    Add(
        fmt::format("There is no record type \xE2\x80\x9C{}\xE2\x80\x9D in "
                    "this app.",
                    type));
    return false;
  }

  void Field(std::string_view type, std::string_view field) {
    if (field.empty() || Pseudo(field) || bundle_ == nullptr) return;
    const design::Form* form = bundle_->FormFor(type);
    if (form == nullptr || form->FieldByName(field) != nullptr) return;
    Add(
        fmt::format("\xE2\x80\x9C{}\xE2\x80\x9D has no field "
                    "\xE2\x80\x9C{}\xE2\x80\x9D.",
                    type, field));
  }

  void Rows(std::string_view type, const json::Value* rows) {
    auto parsed = ParseConditions(rows);
    if (!parsed || *parsed == nullptr) return;
    for (const design::FilterPtr& c : (*parsed)->children)
      Field(type, c->field);
  }

  void Add(std::string s) {
    if (seen_.insert(s).second) out.push_back(std::move(s));
  }

  std::vector<std::string> out;

 private:
  const design::Bundle* bundle_;
  std::set<std::string> seen_;
};

std::string TextOf(const json::Object& o, std::string_view key) {
  const json::Value* v = o.Find(key);
  return v != nullptr && v->is_string() ? v->as_string() : "";
}

}  // namespace

std::string WarningSentence(std::string_view text) {
  std::string s(TrimBlank(text));
  if (s.empty()) return s;
  if (s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  if (!s.ends_with('.') && !s.ends_with('!') && !s.ends_with('?')) s += '.';
  return s;
}

base::Result<std::vector<std::string>> CheckAgainstDesign(
    const Definition& def, const design::Bundle* bundle,
    const DesignCheckOptions& options) {
  Checker c(bundle);
  const std::string& trigger_type = def.trigger.document_type;
  const bool has_trigger_type = c.Type(trigger_type);
  if (has_trigger_type) {
    if (def.trigger.filter) {
      for (const auto& [field, v] : *def.trigger.filter)
        c.Field(trigger_type, field);
    }
    if (def.trigger.where) {
      for (const design::FilterPtr& w : def.trigger.where->children)
        c.Field(trigger_type, w->field);
    }
    for (const std::string& f : def.trigger.changed) c.Field(trigger_type, f);
  }
  for (const Step& s : def.steps) {
    const json::Object& p = s.params;
    if (has_trigger_type) {
      for (const std::string& f : RecordFieldsNamedByTokens(json::Value(p)))
        c.Field(trigger_type, f);
    }
    const std::string doc = TextOf(p, "doc");
    const bool own = doc.empty() || doc == "{{doc.uuid}}";
    if (s.op == "create_document") {
      const std::string type = TextOf(p, "type");
      if (c.Type(type)) {
        if (const json::Value* payload = p.Find("payload");
            payload != nullptr && payload->is_object()) {
          for (const auto& [field, v] : payload->as_object())
            c.Field(type, field);
        }
      }
    } else if (s.op == "update_document" && own && has_trigger_type &&
               TextOf(p, "forEach").empty()) {
      if (const json::Value* set = p.Find("set");
          set != nullptr && set->is_object()) {
        for (const auto& [field, v] : set->as_object())
          c.Field(trigger_type, field);
      }
    } else if (s.op == "query_documents") {
      const std::string type = TextOf(p, "type");
      if (c.Type(type)) {
        if (const json::Value* f = p.Find("filter");
            f != nullptr && f->is_object()) {
          for (const auto& [field, v] : f->as_object()) c.Field(type, field);
        }
        c.Rows(type, p.Find("where"));
      }
    } else if (s.op == "call_webhook") {
      auto [host, priv] = PrivateWebhookHost(TextOf(p, "url"));
      if (priv) {
        c.Add(
            fmt::format("The webhook address points at "
                        "\xE2\x80\x9C{}\xE2\x80\x9D, inside a "
                        "private network; the hosted server cannot reach it.",
                        host));
      }
    }
    const bool hosted_only =
        InTable(kHostedOnlyOps, s.op) ||
        (s.op == "notify_user" && !IsBlank(TextOf(p, "to")));
    if (hosted_only && options.standalone && def.scope == "local") {
      c.Add(
          fmt::format("The step \xE2\x80\x9C{}\xE2\x80\x9D runs only on a "
                      "hosted server, and "
                      "this app stays on this device, so it will be skipped.",
                      s.op));
    }
  }
  if (def.trigger.kind == "scheduled" && options.standalone) {
    c.Add(
        "Scheduled workflows of an app on this device run only while the "
        "program is open.");
  }
  return std::move(c.out);
}

}  // namespace orvane::workflows
