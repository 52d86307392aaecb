// The records of a view's page read beside the table that chose them: the
// rows file holds each record's title and content as the table last read
// them, so a page of cards needs only its heads' rows, not the revisions
// their content is kept in (each a look-up by identifier and a snapshot to
// inflate).
#include <algorithm>
#include <unordered_map>

#include "base/log.h"
#include "design/view_index.h"
#include "documents/head_rows.h"
#include "documents/rowid_reads.h"

namespace orvane::design {
base::Status ViewIndex::HeldRecords(const std::string& type, TypeState& st,
                                    std::span<const uint32_t> slots,
                                    std::map<int64_t, model::Document>& out) {
  const RecordTable& t = *st.table;
  RowsReader* rows = Rows(type, st);
  if (rows == nullptr) return base::Ok();
  std::vector<uint32_t> fresh;
  fresh.reserve(slots.size());
  for (uint32_t s : slots) {
    if (s < rows->count() && t.RowFresh(s) && t.live(s) &&
        t.Broken(s) == nullptr) {
      fresh.push_back(s);
    }
  }
  // In slot order: neighbouring records share the file's pieces.
  std::sort(fresh.begin(), fresh.end());
  fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
  std::vector<int64_t> rowids;
  rowids.reserve(fresh.size());
  for (uint32_t s : fresh) rowids.push_back(t.rowid(s));
  std::unordered_map<int64_t, documents::HeadCard> heads;
  heads.reserve(rowids.size());
  ORVANE_RETURN_IF_ERROR(
      InReads(rowids, [&](std::span<const int64_t> part) -> base::Status {
        ORVANE_ASSIGN_OR_RETURN(std::vector<documents::HeadCard> cards,
                                documents::HeadCardsOf(*db_, part));
        for (documents::HeadCard& h : cards) {
          heads.emplace(h.rowid, std::move(h));
        }
        return base::Ok();
      }));
  {
    // A write commits and notes its record before it lets go of the
    // connection: a head read above that was written after the table was
    // brought up to date is noted by now, and may be newer than the file's
    // content, so it is read whole.
    std::lock_guard lock(mu_);
    std::erase_if(
        heads, [&](const auto& h) { return st.dirty.contains(h.second.uuid); });
  }
  std::string title, payload;
  for (uint32_t s : fresh) {
    auto it = heads.find(t.rowid(s));
    if (it == heads.end()) continue;
    documents::HeadCard& head = it->second;
    // A head the table's slot no longer matches (trashed, another change,
    // other readers) is read whole and checked as the store checks it.
    if (head.trashed || head.updated_at != t.updated_at(s) ||
        head.readers != t.ReadersText(t.readers(s))) {
      continue;
    }
    if (auto read = rows->Read(s, title, payload); !read) {
      // What was read stands; the rest is read from the database.
      base::Logf("views", "rows of {} not used: {}", type,
                 read.error().message());
      st.rows.reset();
      st.table->SetRows(0, 0);
      return base::Ok();
    }
    auto content = documents::DecodeObjectColumn(payload);
    if (!content) continue;
    model::Document d;
    d.uuid = std::move(head.uuid);
    d.type = type;
    d.title = title;
    d.updated_at = head.updated_at;
    d.updated_by = std::move(head.updated_by);
    d.conflict_state = std::move(head.conflict_state);
    d.payload = std::move(*content);
    out.insert_or_assign(head.rowid, std::move(d));
  }
  return base::Ok();
}

}  // namespace orvane::design
