// What an import refuses before it reads a table, and how a zip upload is
// named.
#ifndef ORVANE_CSVLOAD_REFUSE_H_
#define ORVANE_CSVLOAD_REFUSE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::csvload {

// Refuses program, script and FoxPro application files by the extension of
// their name, before a byte of them is read.
std::optional<base::Error> RefuseProgramFile(std::string_view file_name);

// Refuses content that is no delimited text, from its first 1024 bytes:
// workbooks that reached the text path, old workbooks, Access databases,
// Paradox tables, PDFs and any text with a NUL byte.
std::optional<base::Error> LooksLikeCSV(std::string_view bytes);
bool LooksLikeParadox(std::string_view bytes);

// The name the new collection is derived from: the file name, or for a zip with
// a name nobody chose, the base name of the one table inside it. bytes may be
// empty.
std::string UploadName(std::string_view file_name, std::string_view bytes);

// Completes a refusal of an import that had already created part of the design.
std::string RefusalMessage(std::string_view sentence, bool type_created,
                           int64_t fields_added);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_REFUSE_H_
