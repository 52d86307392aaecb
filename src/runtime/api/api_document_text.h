// The text of a document dropped into the assistant (a PDF, a Word file, a
// contact card, an e-mail, a web page, plain text): read and answered, never
// stored.
#ifndef ORVANE_RUNTIME_API_API_DOCUMENT_TEXT_H_
#define ORVANE_RUNTIME_API_API_DOCUMENT_TEXT_H_

#include <map>
#include <string>

#include "runtime/api/handler_table.h"

namespace orvane::runtime {

// Adds the handler of kAssistantDocumentText.
void RegisterDocumentTextHandlers(HandlerTable& handlers);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_API_API_DOCUMENT_TEXT_H_
