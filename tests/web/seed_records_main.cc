// Test tool: writes many records of one type into an app in a few large
// transactions, far faster than one request per record, for the page
// benchmarks that need a big app.
//
//   seed_records <profile dir> <app uuid> <type> <count> [<first day> <days>]
//
// Record i has the title "Record <i>" in the type's title field "name", an
// "amount" of i * 7 % 10000 and a "stage" cycling through "plan", "build"
// and "done". Given a first day (YYYY-MM-DD) and a number of days, it also
// has a "due" date: the records are spread evenly over those days in order,
// record 0 on the first day. Run while the program has not yet been asked
// for a view of the type, so its view index is built from the finished
// database. The key of an encrypted app is read from the profile's key files
// (ORVANE_KEYSTORE=file).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "appdb/appdb.h"
#include "documents/store.h"
#include "security/identity.h"
#include "seed_open.h"

namespace {

int Fail(const char* step, const orvane::base::Error& e) {
  std::fprintf(stderr, "seed_records: %s: %s\n", step, e.message().c_str());
  return 1;
}

constexpr char kUser[] = "11111111-1111-4111-8111-111111111111";
constexpr char kDevice[] = "22222222-2222-4222-8222-222222222222";
constexpr int64_t kBatch = 10000;

// The day `n` days after `first` (YYYY-MM-DD), in the same form.
std::string DayAfter(const std::string& first, int64_t n) {
  using namespace std::chrono;
  const int y = std::atoi(first.substr(0, 4).c_str());
  const unsigned m =
      static_cast<unsigned>(std::atoi(first.substr(5, 2).c_str()));
  const unsigned d =
      static_cast<unsigned>(std::atoi(first.substr(8, 2).c_str()));
  const year_month_day day{sys_days{year{y} / month{m} / d} + days{n}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()));
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 7) {
    std::fprintf(stderr,
                 "usage: seed_records <dir> <app> <type> <count> "
                 "[<first day> <days>]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string app = argv[2];
  const std::string type = argv[3];
  const int64_t count = std::strtoll(argv[4], nullptr, 10);
  const std::string first_day = argc == 7 ? argv[5] : "";
  const int64_t days = argc == 7 ? std::strtoll(argv[6], nullptr, 10) : 0;
  auto db = orvane::seed::OpenAppDb(dir, app);
  if (!db) return Fail("open app db", db.error());
  auto id = orvane::security::NewIdentity(kUser, kDevice, {}, {});
  id.role = "owner";
  orvane::documents::Store store(*db, id);
  static const char* kStages[] = {"plan", "build", "done"};
  for (int64_t s = 0; s < count; s += kBatch) {
    auto st = store.RunBatch(
        [&](orvane::documents::Batch& b) -> orvane::base::Status {
          for (int64_t i = s; i < std::min(count, s + kBatch); ++i) {
            orvane::model::Document d;
            d.app_uuid = app;
            d.type = type;
            d.title = "Record " + std::to_string(i);
            d.payload = orvane::json::Object{
                {"name", orvane::json::Value(d.title)},
                {"amount",
                 orvane::json::Value(static_cast<int64_t>(i * 7 % 10000))},
                {"stage", orvane::json::Value(std::string(kStages[i % 3]))}};
            if (days > 0) {
              d.payload->Set("due", orvane::json::Value(
                                        DayAfter(first_day, i * days / count)));
            }
            ORVANE_RETURN_IF_ERROR(b.Create(d));
          }
          return orvane::base::Ok();
        });
    if (!st) return Fail("write records", st.error());
  }
  (void)(*db)->Close();
  return 0;
}
