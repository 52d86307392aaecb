#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "design/collation.h"
#include "design/view_table.h"

namespace orvane::design {
namespace {

// A table of one text column whose words need ICU (digits, accents) and
// some that repeat, with every sort word made, as a sort leaves it.
std::unique_ptr<RecordTable> Table() {
  auto t = std::make_unique<RecordTable>();
  t->AddColumns({"due"});
  const std::vector<std::string> values = {
      "2026-12-01", "Zoë", "item 10", "2026-12-01", "Łukasz", "item 9", "zoe"};
  for (size_t i = 0; i < values.size(); ++i) {
    json::Object payload;
    payload.Set("due", values[i]);
    SlotRecord r;
    r.rowid = static_cast<int64_t>(i + 1);
    r.readers_text = "null";
    r.payload = &payload;
    t->Put(r);
  }
  ValueColumn& c = *t->Find("due");
  for (uint32_t id = 0; id < c.entry_count(); ++id) (void)c.WordSpan(id);
  return t;
}

std::string Stored(const RecordTable& t, bool sort_words) {
  std::string out;
  EXPECT_TRUE(t.WriteTo(
      [&](std::string_view b) {
        out.append(b);
        return base::Status(base::Ok());
      },
      sort_words));
  return out;
}

// RecordTable::ReadFrom over `bytes`; `pos` is left where the read stopped.
base::Result<std::unique_ptr<RecordTable>> ReadBytes(const std::string& bytes,
                                                     bool sort_words,
                                                     size_t& pos) {
  pos = 0;
  return RecordTable::ReadFrom(
      [&](char* out, size_t n) -> base::Status {
        if (n > bytes.size() - pos)
          return base::Fail(base::ErrorKind::kInvalidArgument, "past the end");
        bytes.copy(out, n, pos);
        pos += n;
        return base::Ok();
      },
      bytes.size(), sort_words);
}

std::unique_ptr<RecordTable> Read(const std::string& bytes, bool sort_words) {
  size_t pos = 0;
  auto t = ReadBytes(bytes, sort_words, pos);
  EXPECT_TRUE(t.has_value()) << (t ? "" : t.error().message());
  EXPECT_EQ(pos, bytes.size());
  return t ? std::move(*t) : nullptr;
}

std::vector<std::string> Words(ValueColumn& c) {
  std::vector<std::string> out;
  for (uint32_t id = 0; id < c.entry_count(); ++id)
    out.emplace_back(c.WordOf(id));
  return out;
}

// However a table comes back (this form with its words, under another
// collation version, or the earlier form without words), every value has
// the word it had; only this form under the same version keeps the words
// made, so the first sort after a start makes none.
TEST(ViewTableIoTest, SortWordsComeBackOrAreMadeAgain) {
  auto original = Table();
  const std::vector<std::string> want = Words(*original->Find("due"));
  const std::string version = CollationVersion();
  std::string other = Stored(*original, true);
  const size_t at = other.find(version);
  ASSERT_NE(at, std::string::npos);
  other[at] = static_cast<char>(other[at] ^ 0x55);

  struct Case {
    const char* name;
    std::string bytes;
    bool sort_words;
    bool words_kept;
  } cases[] = {
      {"this form", Stored(*original, true), true, true},
      {"another collation version", other, true, false},
      {"the earlier form", Stored(*original, false), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = Read(c.bytes, c.sort_words);
    ASSERT_NE(t, nullptr);
    ValueColumn& col = *t->Find("due");
    EXPECT_EQ(col.WordTexts().empty(), !c.words_kept);
    EXPECT_EQ(Words(col), want);
    const auto ids = original->Find("due")->ids();
    EXPECT_EQ(std::vector<uint32_t>(col.ids().begin(), col.ids().end()),
              std::vector<uint32_t>(ids.begin(), ids.end()));
  }
}

// Words that point outside their column are refused, not read.
TEST(ViewTableIoTest, RefusesSortWordsOutsideTheirColumn) {
  auto t = Table();
  std::string bytes = Stored(*t, true);
  const std::string arena(t->Find("due")->WordTexts());
  // The arena is stored last, behind its length: claim one byte more.
  const size_t len_at = bytes.size() - arena.size() - sizeof(uint64_t);
  uint64_t len = 0;
  bytes.copy(reinterpret_cast<char*>(&len), sizeof len, len_at);
  ASSERT_EQ(len, arena.size());
  // Shorten the arena by one byte instead: the last word then ends past it.
  len -= 1;
  bytes.replace(len_at, sizeof len,
                std::string(reinterpret_cast<const char*>(&len), sizeof len));
  bytes.pop_back();
  size_t pos = 0;
  auto read = ReadBytes(bytes, true, pos);
  ASSERT_FALSE(read.has_value());
  EXPECT_NE(read.error().message().find("sort word"), std::string::npos)
      << read.error().message();
}

}  // namespace
}  // namespace orvane::design
