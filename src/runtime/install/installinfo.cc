/*
 * Keeps a small JSON file of first starts and converts its times to and from text. Noting a start
 * loads the record, fills in what is missing and, if that added anything, writes the whole record
 * anew in place of the old file. Loading is lenient: damage shortens the record instead of raising
 * an error, and the next start that adds something leaves a readable file again. The times written
 * must stay readable for the parser here, since the next load depends on it.
 */
#include "runtime/install/installinfo.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/json.h"

namespace orvane::runtime {
namespace {

constexpr char kFileName[] = "installed-versions.json";

std::string RecordPath(const std::string& dir) { return dir + "/" + kFileName; }

// Reads `n` decimal digits at `pos`.
std::optional<int> Digits(std::string_view s, size_t pos, size_t n) {
  // Text that ends too early gives nullopt, which lets callers use a successful read as proof of
  // length.
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Replaces the file whole (temporary file, sync, rename), so a crash never
// leaves half a record; the file is owner-only.
bool WriteOwnerFile(const std::string& path, const std::string& data) {
  // Made beside the target, so the rename stays within one file system and replaces the file in
  // one step.
  std::string tmp = path + ".tmp-XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // made 0600
  if (fd < 0) return false;
  const char* p = data.data();
  size_t left = data.size();
  bool ok = true;
  while (ok && left > 0) {
    // A write may take fewer bytes than asked, so the loop carries on from where it stopped. An
    // interrupted call is repeated.
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) {
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  ok = ok && ::fsync(fd) == 0;
  // close stands first so that it runs even when an earlier step failed; the other way round, the
  // descriptor would leak.
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
  // On failure only the temporary file goes; the old record has not been touched.
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace

std::string FormatInstallTime(InstallTime t) {
  using namespace std::chrono;
  // Rounds down, not towards zero, so the time of day stays positive before 1970. Half a second
  // before the epoch becomes day -1 at 23:59:59.5.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> tod{t - day};
  std::string out = fmt::format(
      "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
      tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  int64_t frac = tod.subseconds().count();
  if (frac != 0) {
    // Padded to nine digits, then stripped of trailing zeros: 120000000 ns gives ".12". The
    // fraction is not zero here, so the stripping stops at a digit.
    std::string digits = fmt::format("{:09}", frac);
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out + "Z";
}

std::optional<InstallTime> ParseInstallTime(std::string_view s) {
  using namespace std::chrono;
  auto year = Digits(s, 0, 4);
  auto month = Digits(s, 5, 2);
  auto day = Digits(s, 8, 2);
  auto hour = Digits(s, 11, 2);
  auto minute = Digits(s, 14, 2);
  auto second = Digits(s, 17, 2);
  // The digit checks come first: seconds at 17 and 18 prove that the text has 19 characters, so
  // the separators can be read without a length test.
  if (!year || !month || !day || !hour || !minute || !second || s[4] != '-' ||
      s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' ||
      *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  year_month_day ymd{std::chrono::year(*year),
                     std::chrono::month(static_cast<unsigned>(*month)),
                     std::chrono::day(static_cast<unsigned>(*day))};
  // Refuses days the calendar lacks, such as 30 February.
  if (!ymd.ok()) return std::nullopt;
  size_t pos = 19;
  int64_t frac_ns = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are read but dropped without rounding.
      if (digits < 9) frac_ns = frac_ns * 10 + (s[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".5" has one digit, so 5 is multiplied by ten eight
    // times to 500000000.
    for (int i = digits; i < 9; ++i) frac_ns *= 10;
  }
  int64_t offset_s = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    auto oh = Digits(s, pos + 1, 2);
    auto om = Digits(s, pos + 4, 2);
    // The colon is looked at only after the minutes behind it were read, so it lies within the
    // text.
    if (!oh || !om || s[pos + 3] != ':' || *oh > 23 || *om > 59)
      return std::nullopt;
    // Subtracted below to reach UTC: 00:30 at +01:00 is 23:30 of the day before.
    offset_s = (*oh * 3600 + *om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  int64_t secs =
      static_cast<int64_t>(sys_days(ymd).time_since_epoch().count()) * 86400 +
      *hour * 3600 + *minute * 60 + *second - offset_s;
  // Nanoseconds in 64 bits reach from 1677 to 2262; a time outside counts as
  // unreadable.
  constexpr int64_t kMaxSecs = INT64_MAX / 1000000000 - 1;
  // The limit is one second short of the 64-bit range, which leaves room for adding the fraction.
  if (secs > kMaxSecs || secs < -kMaxSecs) return std::nullopt;
  return InstallTime(nanoseconds(secs * 1000000000 + frac_ns));
}

// Rounds down, so 1.999999 s gives 1999 and a time just before the epoch gives -1.
int64_t UnixMillis(std::optional<InstallTime> t) {
  if (!t) return 0;
  return std::chrono::floor<std::chrono::milliseconds>(t->time_since_epoch())
      .count();
}

InstallRecord LoadInstallRecord(const std::string& dir) {
  InstallRecord record;
  std::ifstream in(RecordPath(dir), std::ios::binary);
  if (!in) return record;
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = json::Parse(text.str());
  if (!parsed || !parsed->is_object()) return record;
  // Decoded in document order; the first value that does not fit ends the
  // decoding, and what came before it stays.
  for (const auto& [key, value] : parsed->as_object()) {
    if (key == "firstRun") {
      auto s = value.GetString();
      // Must be caught before parsing: year 1 is outside the range ParseInstallTime accepts, and
      // the failure would end the decoding before later keys.
      if (s == "0001-01-01T00:00:00Z")
        continue;  // the zero time some writers use for unset
      auto t = s ? ParseInstallTime(*s) : std::nullopt;
      if (!t) break;
      record.first_run = *t;
    } else if (key == "versions") {
      if (value.is_null()) continue;
      if (!value.is_object()) break;
      // Carries the failure out of the inner loop, whose break ends that loop alone. Versions
      // decoded before the bad one stay.
      bool bad = false;
      for (const auto& [version, when] : value.as_object()) {
        auto s = when.GetString();
        auto t = s ? ParseInstallTime(*s) : std::nullopt;
        if (!t) {
          bad = true;
          break;
        }
        record.versions[version] = *t;
      }
      if (bad) break;
    }
  }
  return record;
}

VersionRun NoteVersionRun(const std::string& dir, std::string_view version,
                          InstallTime now) {
  InstallRecord record = LoadInstallRecord(dir);
  bool changed = false;
  if (!record.first_run) {
    record.first_run = now;
    changed = true;
  }
  // Keeps the stored time of a known version and inserts now for a new one; the iterator points to
  // the right time in both cases.
  auto [it, added] = record.versions.try_emplace(std::string(version), now);
  changed = changed || added;
  if (changed) {
    json::Object versions;
    for (const auto& [v, t] : record.versions)
      versions.Set(v, FormatInstallTime(t));
    json::Object root;
    root.Set("firstRun", FormatInstallTime(*record.first_run));
    root.Set("versions", std::move(versions));
    (void)WriteOwnerFile(RecordPath(dir),
                         json::WriteIndented(json::Value(std::move(root))));
  }
  return VersionRun{it->second, *record.first_run};
}

}  // namespace orvane::runtime
