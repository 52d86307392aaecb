// The records of a view's page read beside the table that chose them: the
// rows file holds each record's title and content as the table last read
// them, so a page of cards needs only its heads' rows, not the revisions
// their content is kept in (each a look-up by identifier and a snapshot to
// inflate).
//
// The file is read with the type's lock held, the heads after it is let go:
// reading them waits for the connection, and other pages of the type (a
// board's lanes, asked at once) choose their rows meanwhile.
#include <algorithm>
#include <unordered_map>

#include "base/log.h"
#include "design/view_index.h"
#include "documents/head_rows.h"
#include "documents/rowid_reads.h"

namespace orvane::design {

void ViewIndex::HoldPage(const std::string& type,
                         const std::shared_ptr<TypeState>& st,
                         std::span<const uint32_t> slots, HeldPage& page) {
  page.type = type;
  page.st = st;
  const RecordTable& t = *st->table;
  RowsReader* rows = Rows(type, *st);
  if (rows == nullptr) return;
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
  page.rows.reserve(fresh.size());
  for (uint32_t s : fresh) {
    HeldPage::Row row;
    if (auto read = rows->Read(s, row.title, row.payload); !read) {
      // What was read stands; the rest is read from the database.
      base::Logf("views", "rows of {} not used: {}", type,
                 read.error().message());
      st->rows.reset();
      st->table->SetRows(0, 0);
      break;
    }
    row.rowid = t.rowid(s);
    row.updated_at = t.updated_at(s);
    row.readers = t.ReadersText(t.readers(s));
    page.rows.push_back(std::move(row));
  }
  std::lock_guard lock(mu_);
  page.dirty = st->dirty;
  page.noted = st->noted;
}

base::Status ViewIndex::ReadHeld(HeldPage& page,
                                 std::map<int64_t, model::Document>& out) {
  if (page.rows.empty()) return base::Ok();
  std::vector<int64_t> rowids;
  rowids.reserve(page.rows.size());
  for (const HeldPage::Row& row : page.rows) rowids.push_back(row.rowid);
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
    // brought up to date was noted before the rows were read (and is in
    // the page's dirty set) or since (and the state's count moved on; which
    // records it names may have gone into the table since, so every record
    // is read whole). Either may be newer than the file's content.
    std::lock_guard lock(mu_);
    auto it = tables_.find(page.type);
    if (page.st->noted != page.noted || it == tables_.end() ||
        it->second != page.st) {
      return base::Ok();
    }
  }
  std::erase_if(
      heads, [&](const auto& h) { return page.dirty.contains(h.second.uuid); });
  for (HeldPage::Row& row : page.rows) {
    auto it = heads.find(row.rowid);
    if (it == heads.end()) continue;
    documents::HeadCard& head = it->second;
    // A head the table's slot no longer matches (trashed, another change,
    // other readers) is read whole and checked as the store checks it.
    if (head.trashed || head.updated_at != row.updated_at ||
        head.readers != row.readers) {
      continue;
    }
    auto content = documents::DecodeObjectColumn(row.payload);
    if (!content) continue;
    model::Document d;
    d.uuid = std::move(head.uuid);
    d.type = page.type;
    d.title = std::move(row.title);
    d.updated_at = head.updated_at;
    d.updated_by = std::move(head.updated_by);
    d.conflict_state = std::move(head.conflict_state);
    d.payload = std::move(*content);
    out.insert_or_assign(head.rowid, std::move(d));
  }
  return base::Ok();
}

}  // namespace orvane::design
