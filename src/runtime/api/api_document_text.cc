/*
 * Turns one uploaded document into a JSON answer holding its bare file name, its text and whether
 * the text was truncated. The form's "file" part goes to doctext together with its name. Each
 * failed step writes its own status and returns, so later steps can rely on what came before.
 */
#include "runtime/api/api_document_text.h"

#include "doctext/doctext.h"
#include "httpserver/multipart.h"
#include "runtime/http/respond.h"

namespace orvane::runtime {
namespace {

// The whole request (the file and the form around it) and the file itself:
// a file of exactly the larger size is over 25 MiB.
constexpr size_t kMaxBody = 27'262'976;
constexpr size_t kMaxFile = 26'214'401;

// Either slash separates: "C:\docs\a.pdf" gives "a.pdf". A name ending in a slash gives an empty
// string.
std::string BaseName(std::string_view name) {
  size_t cut = name.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? name
                                                   : name.substr(cut + 1));
}

void HandleAssistantDocumentText(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  auto form = httpserver::ReadMultipart(r, kMaxBody);
  const httpserver::FormPart* file = form ? form->File("file") : nullptr;
  if (file == nullptr) {
    WriteError(w, 400, "a document is required");
    return;
  }
  // The limit is 25 * 1,048,576 + 1, so 26,214,400 bytes pass and one more is refused.
  if (file->body.size() >= kMaxFile) {
    WriteError(w, 413, "that document is over 25 MB");
    return;
  }
  const std::string filename = BaseName(file->filename);
  auto text = doctext::Extract(filename, file->body);
  if (!text) {
    WriteError(w, 422, text.error().message());
    return;
  }
  (void)WriteJSON(w, 200,
                  json::Object{{"filename", json::Value(filename)},
                               {"text", json::Value(std::move(text->text))},
                               {"truncated", json::Value(text->truncated)}});
}

}  // namespace

void RegisterDocumentTextHandlers(HandlerTable& handlers) {
  handlers[HandlerId::kAssistantDocumentText] = HandleAssistantDocumentText;
}

}  // namespace orvane::runtime
