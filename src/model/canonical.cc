/*
 * Builds the canonical text of records by handing a CanonicalSink to the internal::Emit functions.
 * The sink appends at once, so the order of their calls is the order of the output, and it decides
 * just how a key or value is written. Plain JSON values and lists skip the sink and go straight to
 * the json writers. SnapshotHash runs over the same text that CanonicalJSON returns for a
 * document.
 */
#include "model/canonical.h"

#include <string_view>

#include "base/base64.h"
#include "base/sha256.h"
#include "model/record_fields.h"

namespace orvane::model {
namespace {

// Writes a record's fields in the order they are emitted.
class CanonicalSink {
 public:
  // Writes the opening brace at once. No destructor closes it, so Close must be called once, after
  // the last field. The string is held by reference and must outlive the sink.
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
      json::AppendQuotedList(out_, *list);
    } else {
      out_.append("null");
    }
  }
  // Base64 lets arbitrary bytes, valid UTF-8 or not, pass through a JSON string unchanged.
  void Bytes(std::string_view key, std::string_view bytes) {
    Key(key);
    json::AppendQuoted(out_, base::Base64Encode(bytes));
  }
  void Table(std::string_view key, const std::optional<json::Object>& table) {
    Key(key);
    if (table.has_value()) {
      json::AppendCanonical(out_, *table);
    } else {
      out_.append("null");
    }
  }
  // The key must come before `inner` is made, because its constructor writes the brace. `inner`
  // has its own first_, so its first field gets no comma, while the next field out here still
  // does.
  template <typename F>
  void Record(std::string_view key, F&& emit) {
    Key(key);
    CanonicalSink inner(out_);
    emit(inner);
    inner.Close();
  }

 private:
  // Puts the comma before each key but the first, so a field that is left out leaves no stray
  // comma.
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
  // A starting capacity, not a limit.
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
  json::AppendCanonical(out, object);
  return out;
}

base::Result<std::string> CanonicalJSON(const json::Value& value) {
  return json::WriteCanonical(value);
}

base::Result<std::string> CanonicalJSON(const std::vector<std::string>& list) {
  std::string out;
  json::AppendQuotedList(out, list);
  return out;
}

base::Result<std::string> SnapshotHash(const Document& doc) {
  ORVANE_ASSIGN_OR_RETURN(std::string bytes, CanonicalJSON(doc),
                          "snapshot hash");
  return base::Sha256Hex(bytes);
}

}  // namespace orvane::model
