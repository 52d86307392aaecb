#include "model/canonical.h"

#include <algorithm>
#include <string_view>

#include "base/base64.h"
#include "base/sha256.h"
#include "model/record_fields.h"

namespace orvane::model {
namespace {

// A key-value object with its keys in ascending byte order (std::string
// compares bytes as unsigned, which is the order of their UTF-8 text). Values
// go through the canonical writer, which sorts any object inside them the same
// way.
void AppendTable(std::string& out, const json::Object& object) {
  std::vector<const json::Object::Member*> members;
  members.reserve(object.size());
  for (const auto& m : object) members.push_back(&m);
  std::ranges::sort(members, {},
                    [](const json::Object::Member* m) -> const std::string& {
                      return m->first;
                    });
  out.push_back('{');
  bool first = true;
  for (const auto* m : members) {
    if (!first) out.push_back(',');
    first = false;
    json::AppendQuoted(out, m->first);
    out.push_back(':');
    json::AppendCanonical(out, m->second);
  }
  out.push_back('}');
}

void AppendList(std::string& out, const std::vector<std::string>& list) {
  out.push_back('[');
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out.push_back(',');
    json::AppendQuoted(out, list[i]);
  }
  out.push_back(']');
}

// Writes a record's fields in the order they are emitted.
class CanonicalSink {
 public:
  explicit CanonicalSink(std::string& out) : out_(out) { out_.push_back('{'); }
  void Close() { out_.push_back('}'); }

  void Text(std::string_view key, std::string_view value) {
    Key(key);
    json::AppendQuoted(out_, value);
  }
  void Int(std::string_view key, int64_t value) {
    Key(key);
    out_.append(std::to_string(value));
  }
  void List(std::string_view key,
            const std::optional<std::vector<std::string>>& list) {
    Key(key);
    if (list.has_value()) {
      AppendList(out_, *list);
    } else {
      out_.append("null");
    }
  }
  void Bytes(std::string_view key, std::string_view bytes) {
    Key(key);
    json::AppendQuoted(out_, base::Base64Encode(bytes));
  }
  void Table(std::string_view key, const std::optional<json::Object>& table) {
    Key(key);
    if (table.has_value()) {
      AppendTable(out_, *table);
    } else {
      out_.append("null");
    }
  }
  template <typename F>
  void Record(std::string_view key, F&& emit) {
    Key(key);
    CanonicalSink inner(out_);
    emit(inner);
    inner.Close();
  }

 private:
  void Key(std::string_view key) {
    if (!first_) out_.push_back(',');
    first_ = false;
    json::AppendQuoted(out_, key);
    out_.push_back(':');
  }

  std::string& out_;
  bool first_ = true;
};

template <typename T, typename Emit>
std::string Encode(const T& record, Emit emit) {
  std::string out;
  CanonicalSink sink(out);
  emit(record, sink);
  sink.Close();
  return out;
}

}  // namespace

base::Result<std::string> CanonicalJSON(const Document& doc) {
  std::string out;
  out.reserve(512);
  CanonicalSink sink(out);
  internal::EmitDocument(doc, sink);
  sink.Close();
  return out;
}

base::Result<std::string> CanonicalJSON(const SecurityMeta& security) {
  return Encode(security, internal::EmitSecurity<CanonicalSink>);
}

base::Result<std::string> CanonicalJSON(const Revision& rev) {
  return Encode(rev, internal::EmitRevision<CanonicalSink>);
}

base::Result<std::string> CanonicalJSON(const PendingChange& change) {
  return Encode(change, internal::EmitPendingChange<CanonicalSink>);
}

base::Result<std::string> CanonicalJSON(const Conflict& conflict) {
  return Encode(conflict, internal::EmitConflict<CanonicalSink>);
}

base::Result<std::string> CanonicalJSON(const json::Object& object) {
  std::string out;
  AppendTable(out, object);
  return out;
}

base::Result<std::string> CanonicalJSON(const json::Value& value) {
  return json::WriteCanonical(value);
}

base::Result<std::string> CanonicalJSON(const std::vector<std::string>& list) {
  std::string out;
  AppendList(out, list);
  return out;
}

base::Result<std::string> SnapshotHash(const Document& doc) {
  ORVANE_ASSIGN_OR_RETURN(std::string bytes, CanonicalJSON(doc),
                          "snapshot hash");
  return base::Sha256Hex(bytes);
}

}  // namespace orvane::model
