#include "doctext/docx.h"

#include <expat.h>
#include <fmt/format.h>

#include <memory>

#include "csvload/zip.h"

namespace orvane::doctext {
namespace {

constexpr std::string_view kDocumentPart = "word/document.xml";

// Element names arrive as "namespace\x01local"; only the local part counts.
std::string_view Local(const char* name) {
  std::string_view n(name);
  size_t sep = n.rfind('\x01');
  return sep == std::string_view::npos ? n : n.substr(sep + 1);
}

struct Reader {
  XML_Parser parser = nullptr;
  std::string text;
  bool in_text = false;
  bool doctype = false;
  // Table cells open around the text now: a row of a table is one line, its
  // cells apart by tabs, so what breaks a line elsewhere is a space inside a
  // cell (a nested table's rows included).
  int cells = 0;

  void Break() { text.push_back(cells > 0 ? ' ' : '\n'); }
  void DropTrailing(char c) {
    while (!text.empty() && text.back() == c) text.pop_back();
  }
};

void OnStart(void* u, const XML_Char* name, const XML_Char**) {
  auto* r = static_cast<Reader*>(u);
  std::string_view local = Local(name);
  if (local == "t") {
    r->in_text = true;
  } else if (local == "br" || local == "cr") {
    r->Break();
  } else if (local == "tab") {
    r->text.push_back(r->cells > 0 ? ' ' : '\t');
  } else if (local == "tc") {
    ++r->cells;
  }
}

void OnEnd(void* u, const XML_Char* name) {
  auto* r = static_cast<Reader*>(u);
  std::string_view local = Local(name);
  if (local == "t") {
    r->in_text = false;
  } else if (local == "p") {
    r->Break();
  } else if (local == "tc") {
    if (r->cells > 0) --r->cells;
    r->DropTrailing(' ');
    r->text.push_back(r->cells > 0 ? ' ' : '\t');
  } else if (local == "tr") {
    // The tab after the row's last cell goes with the row's end.
    if (r->cells > 0) {
      r->DropTrailing(' ');
    } else if (!r->text.empty() && r->text.back() == '\t') {
      r->text.pop_back();
    }
    r->Break();
  }
}

void OnText(void* u, const XML_Char* s, int len) {
  auto* r = static_cast<Reader*>(u);
  if (r->in_text) r->text.append(s, static_cast<size_t>(len));
}

// A document type (and with it every entity declaration) has no place in a
// Word part; refusing it shuts out entity expansion of every kind.
void OnDoctype(void* u, const XML_Char*, const XML_Char*, const XML_Char*,
               int) {
  auto* r = static_cast<Reader*>(u);
  r->doctype = true;
  XML_StopParser(r->parser, XML_FALSE);
}

base::Error Unreadable(std::string_view why) {
  return base::Error(base::ErrorKind::kInvalidArgument,
                     fmt::format("that .docx could not be read: {}", why));
}

}  // namespace

base::Result<std::string> DocxText(std::string_view bytes, int64_t cap) {
  auto zip = csvload::Zip::Open(bytes);
  if (!zip) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      fmt::format("that .docx is not a Word document: {}",
                                  zip.error().message()));
  }
  const csvload::ZipEntry* entry = nullptr;
  for (const csvload::ZipEntry& e : zip->entries()) {
    if (e.name == kDocumentPart) entry = &e;  // the last of a repeated name
  }
  if (entry == nullptr) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "that .docx has no document text in it");
  }
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(
      XML_ParserCreateNS(nullptr, '\x01'), XML_ParserFree);
  if (!parser) return base::Fail(Unreadable("out of memory"));
  Reader reader;
  reader.parser = parser.get();
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser.get(), OnText);
  XML_SetStartDoctypeDeclHandler(parser.get(), OnDoctype);
  auto parse_error = [&]() {
    if (reader.doctype) return Unreadable("it declares a document type");
    return Unreadable(
        fmt::format("line {}: {}", XML_GetCurrentLineNumber(parser.get()),
                    XML_ErrorString(XML_GetErrorCode(parser.get()))));
  };
  auto streamed = zip->Stream(*entry, cap, [&](std::string_view piece) {
    if (XML_Parse(parser.get(), piece.data(), static_cast<int>(piece.size()),
                  XML_FALSE) == XML_STATUS_ERROR) {
      return base::Status(base::Fail(parse_error()));
    }
    return base::Ok();
  });
  if (!streamed) {
    const base::Error& e = streamed.error();
    if (e.message().starts_with("that .docx")) return base::Fail(e);
    return base::Fail(Unreadable(e.message()));
  }
  if (XML_Parse(parser.get(), "", 0, XML_TRUE) == XML_STATUS_ERROR)
    return base::Fail(parse_error());
  return std::move(reader.text);
}

}  // namespace orvane::doctext
