/*
 * Turns a document's bytes into plain text, choosing the reader by the extension of the name
 * alone. Plain text and contact cards are cleaned here and Word files are parsed in this process,
 * all ending in Finish, while PDFs, web pages and e-mails go to ReadInChild. Other names end in
 * Refusal, whose kind and prefix IsUnreadable looks for.
 */
#include "doctext/doctext.h"

#include <fmt/format.h>

#include "base/quote.h"
#include "csvload/text.h"
#include "doctext/docx.h"

namespace orvane::doctext {
namespace {

base::Error Refusal(std::string_view detail) {
  return base::Error(base::ErrorKind::kUnsupported,
                     fmt::format("{}: {}", kUnreadable, detail));
}

bool OneOf(std::string_view ext, std::initializer_list<std::string_view> set) {
  for (std::string_view s : set) {
    if (ext == s) return true;
  }
  return false;
}

}  // namespace

std::string Extension(std::string_view filename) {
  size_t dot = filename.rfind('.');
  // A slash after the last dot means the dot belongs to a folder: in "dir.v2/notes" the dot is at
  // 3 and the slash at 6, so there is no extension.
  if (dot == std::string_view::npos ||
      filename.find('/', dot) != std::string_view::npos)
    return "";
  return csvload::LowerAscii(filename.substr(dot));
}

bool IsUnreadable(const base::Error& e) {
  return e.Is(base::ErrorKind::kUnsupported) &&
         e.message().starts_with(kUnreadable);
}

base::Result<Extracted> Extract(std::string_view filename,
                                std::string_view bytes,
                                const ChildLimits& limits) {
  const std::string ext = Extension(filename);
  if (OneOf(ext, {".txt", ".md"})) return Finish(CleanText(bytes));
  if (ext == ".vcf") return Finish(StripEmbeddedFiles(CleanText(bytes)));
  if (ext == ".eml") return ReadInChild(ChildKind::kEmail, bytes, limits);
  if (OneOf(ext, {".html", ".htm"}))
    return ReadInChild(ChildKind::kHtml, bytes, limits);
  if (ext == ".pdf") return ReadInChild(ChildKind::kPdf, bytes, limits);
  if (ext == ".docx") {
    // A broken Word file fails here as kInvalidArgument, so IsUnreadable is false for it: the kind
    // was readable, the content was not.
    ORVANE_ASSIGN_OR_RETURN(std::string text, DocxText(bytes));
    return Finish(text);
  }
  if (OneOf(ext, {".png", ".jpg", ".jpeg", ".gif", ".webp", ".heic"})) {
    return base::Fail(
        Refusal("a photo can't be read yet - save or export the list as text, "
                "a Word file or a web page"));
  }
  if (OneOf(ext, {".csv", ".xls", ".xlsx"})) {
    return base::Fail(
        Refusal("a spreadsheet is imported, not read as text - use Import"));
  }
  std::string readable;
  for (std::string_view r : kReadable) {
    if (!readable.empty()) readable += ", ";
    readable += r;
  }
  return base::Fail(Refusal(
      fmt::format("{} - the assistant reads {}", base::Quote(ext), readable)));
}

}  // namespace orvane::doctext
