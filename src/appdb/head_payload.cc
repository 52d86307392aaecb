/*
 * Gives SQL and C++ callers the "payload" member of a document revision's stored snapshot. A
 * snapshot may name another revision as its base, so a row carries the revision's columns followed
 * by those of the base that StoredBaseJoin finds through the SQL function stored_base. The row
 * functions decode the snapshot from such a row, and a small scanner then cuts the member out of
 * the JSON text without building a tree. The SQL function head_payload runs the same path for one
 * revision at a time, on the connection kept as its user data.
 */
#include "appdb/head_payload.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "appdb/snapshot_codec.h"
#include "model/revision.h"

namespace orvane::appdb {
namespace {

// `columns` ("a, b, ...") each qualified by `table`.
std::string Qualified(std::string_view table, std::string_view columns) {
  std::string out;
  for (;;) {
    const size_t comma = columns.find(", ");
    // At the last column comma is npos, so substr takes all that is left: "a, b" under table r
    // gives "r.a, r.b". The separator must be exactly a comma and one space.
    out += fmt::format("{}.{}", table, columns.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    out += ", ";
    columns.remove_prefix(comma + 2);
  }
}

// Selects the revision's columns first and the base's right after them, the layout
// PayloadOfHeadRow reads with first = 0.
const std::string& Lookup() {
  static const std::string kSql = fmt::format(
      "SELECT {}, {} FROM document_revisions r {} WHERE r.revision_uuid = ?",
      Qualified("r", kHeadRevisionColumns),
      Qualified("b", kHeadRevisionColumns), StoredBaseJoin("r", "b"));
  return kSql;
}

constexpr std::string_view kMissing = "the head's revision is missing";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void SkipBlank(std::string_view s, size_t& i) {
  while (i < s.size() && IsBlank(s[i])) ++i;
}

// Moves i past the string starting at s[i] (a quote). False when it never
// closes.
bool SkipString(std::string_view s, size_t& i) {
  // Long texts are the common case (a record's notes, read for every record
  // when a table is built): the closing quote is looked for with memchr, and
  // the bytes before it are walked only when they hold an escape.
  const char* const base = s.data();
  for (++i; i < s.size();) {
    const void* quote = std::memchr(base + i, '"', s.size() - i);
    if (quote == nullptr) return false;
    const size_t q =
        static_cast<size_t>(static_cast<const char*>(quote) - base);
    // The search stops at the quote, so an escape found here may be what hides it. In "a\"b" the
    // quote at 3 follows a backslash at 2, so i moves to 4 and the next quote, at 5, closes the
    // string with i = 6.
    const void* escape = std::memchr(base + i, '\\', q - i);
    if (escape == nullptr) {
      i = q + 1;
      return true;
    }
    // Past the backslash and the byte it escapes.
    i = static_cast<size_t>(static_cast<const char*>(escape) - base) + 2;
  }
  return false;
}

// Moves i past the JSON value starting at s[i]. It only finds the value's
// end; whoever reads the value checks it.
bool SkipValue(std::string_view s, size_t& i) {
  if (i >= s.size()) return false;
  if (s[i] == '"') return SkipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    // One depth serves both kinds of bracket, so a mismatched pair such as [} passes as closed.
    // Strings are skipped whole, which keeps brackets inside them out of the count.
    int depth = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (c == '"') {
        if (!SkipString(s, i)) return false;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') --depth;
      ++i;
      if (depth == 0) return true;
    }
    return false;
  }
  // A number, true, false or null runs up to a comma, a closing bracket or a blank. An empty run
  // is refused, which is what rejects {"a":}.
  const size_t start = i;
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' &&
         !IsBlank(s[i])) {
    ++i;
  }
  return i > start;
}

std::string FailureText(std::string_view revision, std::string_view why) {
  return fmt::format("head payload: revision {}: {}", revision, why);
}

void Fail(sqlite3_context* ctx, std::string_view revision,
          std::string_view why) {
  const std::string msg = FailureText(revision, why);
  sqlite3_result_error(ctx, msg.data(), static_cast<int>(msg.size()));
}

// Answers with the first argument when it is neither null nor empty, and otherwise rebuilds the
// payload of the revision named by the second. A failure becomes an SQL error, never a NULL that
// could pass for an absent payload.
void HeadPayload(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_NULL &&
      sqlite3_value_bytes(argv[0]) > 0) {
    sqlite3_result_value(ctx, argv[0]);
    return;
  }
  const auto* id = sqlite3_value_text(argv[1]);
  const std::string revision =
      id == nullptr ? std::string()
                    : std::string(reinterpret_cast<const char*>(id),
                                  sqlite3_value_bytes(argv[1]));
  // The cast relies on DB::AddFunction having registered a Connection as the user data.
  const auto* conn = static_cast<const Connection*>(sqlite3_user_data(ctx));
  auto lease = conn->Use(Lookup());
  if (!lease) return Fail(ctx, revision, lease.error().message());
  Stmt& st = **lease;
  if (auto b = st.Bind(1, std::string_view(revision)); !b) {
    return Fail(ctx, revision, b.error().message());
  }
  auto found = st.Step();
  if (!found) return Fail(ctx, revision, found.error().message());
  if (!*found) return Fail(ctx, revision, kMissing);
  auto payload = PayloadOfHeadRow(st.ReadRow(), 0, revision);
  if (!payload) {
    // PayloadOfHeadRow has already put the revision in its message; going through Fail would
    // prefix it twice.
    const std::string& msg = payload.error().message();
    sqlite3_result_error(ctx, msg.data(), static_cast<int>(msg.size()));
    return;
  }
  sqlite3_result_text(ctx, payload->data(), static_cast<int>(payload->size()),
                      SQLITE_TRANSIENT);
}

void StoredBase(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_BLOB &&
      sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_null(ctx);
    return;
  }
  // Only the first bytes are looked at; a whole value is never copied.
  const auto* data = sqlite3_value_blob(argv[0]);
  const int size = sqlite3_value_bytes(argv[0]);
  // SQLite hands back a null pointer for a zero-length blob, so that case must not reach the
  // string_view.
  std::optional<std::string_view> base =
      data == nullptr
          ? std::nullopt
          : StoredBaseOf(std::string_view(static_cast<const char*>(data),
                                          static_cast<size_t>(size)));
  if (!base) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_text(ctx, base->data(), static_cast<int>(base->size()),
                      SQLITE_TRANSIENT);
}

// Reads by position: the snapshot sits at first and app_uuid to client_time at first + 1 to first
// + 5, so the order in kHeadRevisionColumns must match. The uuid is not among the columns read and
// comes from the caller.
model::Revision ColumnsOf(const Row& row, int first, std::string_view uuid) {
  model::Revision r;
  r.uuid = std::string(uuid);
  r.app_uuid = row.Text(first + 1);
  r.doc_uuid = row.Text(first + 2);
  r.author = row.Text(first + 3);
  r.device = row.Text(first + 4);
  r.client_time = row.Int64(first + 5);
  return r;
}

}  // namespace

// The LEFT JOIN keeps a revision that names no base, with NULL in the base's columns. The SQL can
// only be prepared on a connection that has stored_base.
std::string StoredBaseJoin(std::string_view revision, std::string_view base) {
  return fmt::format(
      "LEFT JOIN document_revisions {1} ON {1}.revision_uuid = "
      "stored_base({0}.snapshot)",
      revision, base);
}

base::Result<std::string> SnapshotOfRow(std::string_view stored,
                                        const model::Revision& columns,
                                        const Row& row, int base_first) {
  std::optional<std::string_view> named = StoredBaseOf(stored);
  if (!named || row.IsNull(base_first)) {
    return DecodeStoredSnapshot(stored, columns);
  }
  const std::string base_stored = row.Blob(base_first);
  const model::Revision base_columns = ColumnsOf(row, base_first, *named);
  const StoredRow base{base_stored, base_columns};
  return DecodeStoredSnapshot(stored, columns, &base);
}

// Unlike SnapshotOfRow, also hands back the base's own snapshot. A revision that names no base is
// returned as its own base.
base::Result<SnapshotAndBase> SnapshotAndBaseOfRow(
    const Row& row, int first, std::string_view revision_id) {
  const std::string stored = row.Blob(first);
  const model::Revision columns = ColumnsOf(row, first, revision_id);
  const int base_first = first + kHeadRevisionColumnCount;
  SnapshotAndBase out;
  std::optional<std::string_view> named = StoredBaseOf(stored);
  if (!named || row.IsNull(base_first)) {
    // A value that names a base not found fails here.
    ORVANE_ASSIGN_OR_RETURN(out.snapshot,
                            DecodeStoredSnapshot(stored, columns));
    out.base.uuid = columns.uuid;
    out.base.snapshot = out.snapshot;
    return out;
  }
  out.base.uuid = std::string(*named);
  // The base is read alone: one stored against another fails here.
  ORVANE_ASSIGN_OR_RETURN(
      out.base.snapshot,
      DecodeStoredSnapshot(row.Blob(base_first),
                           ColumnsOf(row, base_first, out.base.uuid)));
  ORVANE_ASSIGN_OR_RETURN(
      out.snapshot, ApplyChangedMembers(stored, out.base.snapshot, columns,
                                        kMaxSnapshotBytes));
  return out;
}

std::optional<std::string_view> PayloadMember(std::string_view s) {
  return MemberOf(s, "\"payload\"");
}

namespace {

// Reads one member, `"key": value`, of an object's text from i (blanks
// before it included) and leaves i just past its value.
bool ReadMember(std::string_view s, size_t& i, MemberText& member) {
  SkipBlank(s, i);
  if (i >= s.size() || s[i] != '"') return false;
  const size_t key_start = i;
  if (!SkipString(s, i)) return false;
  // The key keeps its quotes and escapes, which is why MemberOf takes a quoted key.
  member.key = s.substr(key_start, i - key_start);
  SkipBlank(s, i);
  if (i >= s.size() || s[i] != ':') return false;
  ++i;
  SkipBlank(s, i);
  const size_t value_start = i;
  if (!SkipValue(s, i)) return false;
  member.value = s.substr(value_start, i - value_start);
  return true;
}

}  // namespace

std::optional<std::string_view> MemberOf(std::string_view s,
                                         std::string_view quoted_key) {
  size_t i = 0;
  SkipBlank(s, i);
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  ++i;
  for (;;) {
    MemberText member;
    if (!ReadMember(s, i, member)) return std::nullopt;
    // The first match wins and the text after it is not checked. The result is a view into s, so s
    // must outlive it.
    if (member.key == quoted_key) return member.value;
    SkipBlank(s, i);
    if (i >= s.size() || s[i] != ',') return std::nullopt;
    ++i;
  }
}

std::optional<std::vector<MemberText>> MembersOf(std::string_view s) {
  std::vector<MemberText> out;
  size_t i = 0;
  SkipBlank(s, i);
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  ++i;
  SkipBlank(s, i);
  // The empty object is handled apart because ReadMember insists on a key; for the same reason
  // {"a":1,} is refused.
  if (i < s.size() && s[i] == '}') {
    ++i;
  } else {
    for (;;) {
      MemberText member;
      if (!ReadMember(s, i, member)) return std::nullopt;
      out.push_back(member);
      SkipBlank(s, i);
      if (i < s.size() && s[i] == '}') {
        ++i;
        break;
      }
      if (i >= s.size() || s[i] != ',') return std::nullopt;
      ++i;
    }
  }
  SkipBlank(s, i);
  if (i != s.size()) return std::nullopt;
  return out;
}

base::Result<std::string> PayloadOfHeadRow(const Row& row, int first,
                                           std::string_view revision_id) {
  auto fail = [&](base::ErrorKind kind, std::string_view why) {
    return base::Fail(kind, FailureText(revision_id, why));
  };
  if (row.IsNull(first)) return fail(base::ErrorKind::kInternal, kMissing);
  const model::Revision head = ColumnsOf(row, first, revision_id);
  auto snapshot = SnapshotOfRow(row.Blob(first), head, row,
                                first + kHeadRevisionColumnCount);
  if (!snapshot) {
    return fail(snapshot.error().kind(), snapshot.error().message());
  }
  std::optional<std::string_view> payload = PayloadMember(*snapshot);
  if (!payload) {
    return fail(base::ErrorKind::kInternal, "the snapshot holds no record");
  }
  // Cut down to the member in place: a large record's content is not copied.
  const size_t start = static_cast<size_t>(payload->data() - snapshot->data());
  const size_t length = payload->size();
  std::string out = std::move(*snapshot);
  out.erase(0, start);
  out.resize(length);
  return out;
}

base::Status AddHeadPayloadFunction(DB& db) {
  // head_payload needs this one too, as its lookup joins through stored_base.
  ORVANE_RETURN_IF_ERROR(db.AddFunction("stored_base", 1, StoredBase));
  return db.AddFunction("head_payload", 2, HeadPayload);
}

}  // namespace orvane::appdb
