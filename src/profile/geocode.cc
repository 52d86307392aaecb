// The geocode cache: geocoder answers, positive and negative, by address.
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "profile/profile.h"

namespace orvane::profile {
namespace {

// Addresses bound to one lookup statement.
constexpr size_t kLookupBatch = 500;

}  // namespace

// A label or coordinates alone do not count as parts; one non-empty part is enough.
bool GeocodeEntry::HasParts() const {
  return !street.empty() || !city.empty() || !region.empty() ||
         !postcode.empty() || !country.empty();
}

// Gathers the answers of all batches in one map, so a repeated address yields one entry and an
// address without a usable row is simply absent. Empty input runs no query. If a batch fails, its
// error is returned and the answers of earlier batches are dropped.
base::Result<std::map<std::string, GeocodeEntry>> Profile::GeocodeLookup(
    const std::vector<std::string>& addresses) {
  std::map<std::string, GeocodeEntry> found;
  for (size_t start = 0; start < addresses.size(); start += kLookupBatch) {
    // The last batch may be short: 1200 addresses go out as 500, 500 and 200. The loop condition
    // keeps start below the size, so the subtraction cannot wrap.
    const size_t n = std::min(kLookupBatch, addresses.size() - start);
    // The reads below go by column position, so a change in this order must be made there too. The
    // text already holds one placeholder, which is why the loop adding the others starts at 1.
    std::string sql =
        "SELECT address, lat, lon, label, found, street, city, region, "
        "postcode, country FROM geocode_cache WHERE address IN (?";
    for (size_t i = 1; i < n; ++i) sql += ", ?";
    sql += ")";
    std::vector<appdb::Arg> args;
    args.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      args.push_back(std::string_view(addresses[start + i]));
    }
    ORVANE_ASSIGN_OR_RETURN(appdb::Rows rows, db_->QueryArgs(sql, args),
                            "geocode lookup");
    for (const appdb::Row& row : rows) {
      GeocodeEntry e;
      // A negative answer skips the coordinates and keeps the defaults of GeocodeEntry.
      e.found = row.Int64(4) != 0;
      if (e.found) {
        // A placed address without both coordinates is of no use: ask again.
        if (row.IsNull(1) || row.IsNull(2)) continue;
        e.lat = row.Double(1);
        e.lon = row.Double(2);
      }
      e.label = row.Text(3);
      e.street = row.Text(5);
      e.city = row.Text(6);
      e.region = row.Text(7);
      e.postcode = row.Text(8);
      e.country = row.Text(9);
      found[row.Text(0)] = std::move(e);
    }
  }
  return found;
}

base::Status Profile::GeocodeStore(
    const std::map<std::string, GeocodeEntry>& entries) {
  if (entries.empty()) return base::Ok();
  const int64_t now = Now();
  // One transaction covers the whole call: an error on any entry returns before Commit, and none
  // of the entries is kept.
  ORVANE_ASSIGN_OR_RETURN(appdb::Tx tx, db_->BeginImmediate(), "geocode store");
  for (const auto& [address, e] : entries) {
    // Left empty for a negative answer, so NULL is stored even if the entry carries stray
    // coordinates.
    std::optional<double> lat, lon;
    if (e.found) {
      lat = e.lat;
      lon = e.lon;
    }
    ORVANE_RETURN_IF_ERROR(
        tx.Exec("INSERT INTO geocode_cache (address, lat, lon, label, found, "
                "updated_at, street, city, region, postcode, country) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                "ON CONFLICT (address) DO UPDATE SET lat = excluded.lat, "
                "lon = excluded.lon, label = excluded.label, "
                "found = excluded.found, updated_at = excluded.updated_at, "
                "street = excluded.street, city = excluded.city, "
                "region = excluded.region, postcode = excluded.postcode, "
                "country = excluded.country",
                address, lat, lon, e.label, e.found, now, e.street, e.city,
                e.region, e.postcode, e.country),
        "geocode store");
  }
  ORVANE_RETURN_IF_ERROR(tx.Commit(), "geocode store");
  return base::Ok();
}

}  // namespace orvane::profile
