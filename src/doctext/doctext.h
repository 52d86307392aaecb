// Plain text out of a document dropped into the assistant: a PDF, a Word
// file, a contact card, a saved e-mail, a web page or a plain or Markdown
// text. Spreadsheets and photos are refused with advice. Nothing is written
// anywhere.
#ifndef ORVANE_DOCTEXT_DOCTEXT_H_
#define ORVANE_DOCTEXT_DOCTEXT_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "doctext/reader_child.h"
#include "doctext/text.h"

namespace orvane::doctext {

// The text of every refusal of a file kind: refusals read this, ": " and the
// detail, and carry the kind kUnsupported.
inline constexpr std::string_view kUnreadable = "unreadable document type";

// The readable extensions, in the order a refusal lists them.
inline constexpr std::string_view kReadable[] = {
    ".pdf", ".docx", ".txt", ".vcf", ".eml", ".html", ".htm", ".md"};

// The lower-cased end of the name from its last ".", when no "/" follows that
// dot; otherwise empty.
std::string Extension(std::string_view filename);

// The document's text, trimmed and cut to kMaxTextBytes. Errors carry the
// sentence shown to the person. PDFs, web pages and e-mails are read in a
// child process with the given limits (reader_child.h).
base::Result<Extracted> Extract(std::string_view filename,
                                std::string_view bytes,
                                const ChildLimits& limits = {});

// Whether the error is the refusal of a file kind.
bool IsUnreadable(const base::Error& e);

}  // namespace orvane::doctext

#endif  // ORVANE_DOCTEXT_DOCTEXT_H_
