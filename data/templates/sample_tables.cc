/*
 * Parses each embedded table into one map on the first lookup and hands out references into it;
 * the map is never freed, so those references hold until the process ends.
 */
#include "templates/sample_tables.h"

#include <cstdlib>
#include <map>
#include <string>

#include "base/log.h"

namespace orvane::templates {
namespace {

json::Value ParseTable(std::string_view name) {
  auto v = json::Parse(EmbeddedTable(name));
  if (!v || !v->is_object()) {
    base::Logf("templates", "sample table {} does not parse: {}", name,
               v ? std::string("not an object") : v.error().message());
    std::abort();
  }
  return std::move(*v);
}

}  // namespace

const json::Value& SampleTable(std::string_view name) {
  // Filled once, on first use, and only read afterwards.
  static const std::map<std::string, json::Value, std::less<>>* const tables =
      new std::map<std::string, json::Value, std::less<>>{
          {"crm", ParseTable("crm")},
          {"projecthub", ParseTable("projecthub")},
          {"northwind", ParseTable("northwind")},
      };
  static const json::Value kNone;
  auto it = tables->find(name);
  // A name outside the three gets the default-built value, itself static so that the reference
  // outlives the call.
  return it == tables->end() ? kNone : it->second;
}

}  // namespace orvane::templates
