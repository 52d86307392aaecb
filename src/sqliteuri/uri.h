// SQLite "file:" URIs: a file path plus connection parameters in one text, the
// form that sqlite3_open_v2 (with SQLITE_OPEN_URI) and "VACUUM INTO" accept.
#ifndef ORVANE_SQLITEURI_URI_H_
#define ORVANE_SQLITEURI_URI_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::sqliteuri {

// Connection parameters: name to its values, in the order they are to be given.
// A name may repeat ("_pragma" does); std::map keeps the names sorted as the
// URI writes them.
using Params = std::map<std::string, std::vector<std::string>>;

// Builds "file:" + the path + ("?" + query when there are parameters).
// Each "/"-separated path segment is percent-encoded, keeping ASCII letters,
// digits and
// - _ . ~ $ & + : = @ as they are (so an absolute path keeps its leading slash
// after "file:"). The query lists the names in sorted order, each value as
// name=value, joined by "&"; names and values are query-encoded: space becomes
// "+", letters, digits and - _ . ~ stay, every other byte becomes %XX with
// upper-case hex digits. The result carries key parameters when given them:
// never log it or put it in an error.
std::string URI(std::string_view path, const Params& params);

// The same URI for handing to SQLite itself. SQLite decodes %XX but not "+", so
// a space in a value (a pass phrase, say) is written as %20 here; otherwise "a
// b" would reach SQLite as "a+b" and be indistinguishable from the value "a+b".
std::string SqliteURI(std::string_view path, const Params& params);

}  // namespace orvane::sqliteuri

#endif  // ORVANE_SQLITEURI_URI_H_
