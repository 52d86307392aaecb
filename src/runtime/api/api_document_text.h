// The text of a document dropped into the assistant (a PDF, a Word file, a
// contact card, an e-mail, a web page, plain text): read and answered, never
// stored.
#ifndef ORVANE_RUNTIME_API_API_DOCUMENT_TEXT_H_
#define ORVANE_RUNTIME_API_API_DOCUMENT_TEXT_H_

#include <map>
#include <string>

#include "runtime/server.h"

namespace orvane::runtime {

// Adds "handleAssistantDocumentText".
void RegisterDocumentTextHandlers(
    std::map<std::string, ServerHandler, std::less<>>& handlers);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_API_API_DOCUMENT_TEXT_H_
