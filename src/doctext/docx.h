// The text of a Word file: the runs of its main document part, with line
// breaks where paragraphs end and tabs between table cells.
#ifndef ORVANE_DOCTEXT_DOCX_H_
#define ORVANE_DOCTEXT_DOCX_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::doctext {

// The most bytes of the document part read.
inline constexpr int64_t kDocxPartCap = int64_t{50} << 20;

// Fails with the sentence shown to the person: not a ZIP, no document part,
// a part that does not read as XML (a document type included) or is cut by
// the cap, or a part that unpacks far beyond its packed size.
base::Result<std::string> DocxText(std::string_view bytes,
                                   int64_t cap = kDocxPartCap);

}  // namespace orvane::doctext

#endif  // ORVANE_DOCTEXT_DOCX_H_
