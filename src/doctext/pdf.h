// The text of a PDF, page by page, each row of words on a line. This reads
// the file with the PDF library in the calling process; the program calls it
// only inside the reader child (reader_child.h), where a damaged or hostile
// file can end nothing but the child.
#ifndef ORVANE_DOCTEXT_PDF_H_
#define ORVANE_DOCTEXT_PDF_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::doctext {

// Fails with the sentence shown to the person: "that PDF could not be read: "
// and the reason, or the refusal of a PDF without text (a scan).
base::Result<std::string> PdfText(std::string_view bytes);

}  // namespace orvane::doctext

#endif  // ORVANE_DOCTEXT_PDF_H_
