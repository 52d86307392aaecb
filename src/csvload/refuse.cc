/*
 * Decides from a file's name and first bytes whether an upload should be turned away, and words
 * the refusal. The checks return an error to refuse and nullopt to let the file through; nullopt
 * means only that no known sign was found. UploadName picks the name an upload goes by, looking
 * inside a zip when the zip's own name says nothing. RefusalMessage adds to a refusal what was
 * already created and stays.
 */
#include "csvload/refuse.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <cstring>
#include <vector>

#include "csvload/errors.h"
#include "csvload/text.h"
#include "csvload/zip.h"

namespace orvane::csvload {
namespace {

// Entries need the leading dot and lower case, because the name's ending is lowered and compared
// whole.
constexpr std::array<std::string_view, 27> kProgramFileExtensions = {
    ".prg", ".fxp", ".scx", ".sct", ".frx", ".frt", ".lbx", ".lbt", ".mnx",
    ".mnt", ".vcx", ".vct", ".pjx", ".pjt", ".qpr", ".app", ".exe", ".dll",
    ".php", ".js",  ".py",  ".vbs", ".bas", ".ps1", ".sh",  ".bat", ".cmd"};

// Returns a view into its argument, which must outlive it. Slashes at the end go first, so "a/b/"
// gives "b"; a name of slashes alone gives an empty view.
std::string_view BaseName(std::string_view name) {
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

std::optional<base::Error> RefuseProgramFile(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  size_t slash = file_name.rfind('/');
  // A dot before the last slash belongs to a folder: "lib.js/readme" has no extension.
  if (dot == std::string_view::npos ||
      (slash != std::string_view::npos && dot < slash)) {
    return std::nullopt;
  }
  std::string ext = LowerAscii(file_name.substr(dot));
  for (auto e : kProgramFileExtensions) {
    if (ext == e) return ProgramFileError(BaseName(file_name));
  }
  return std::nullopt;
}

// Tests several header bytes together, and all must fit. The size test covers the highest offset
// read, 57.
bool LooksLikeParadox(std::string_view b) {
  if (b.size() < 58) return false;
  // Plain char may be signed, and a byte such as 0x80 would then turn negative and spoil the sums
  // below.
  auto u8 = [&](size_t at) { return static_cast<unsigned char>(b[at]); };
  // Low byte first: bytes 00 08 give 2048 and pass, 00 01 give 256 and fail.
  unsigned header_size = u8(2) | (u8(3) << 8);
  if (header_size == 0 || header_size % 2048 != 0) return false;
  if (u8(4) > 2) return false;
  switch (u8(5)) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 8:
    case 16:
    case 32:
      break;
    default:
      return false;
  }
  unsigned fields = u8(33) | (u8(34) << 8);
  if (fields < 1 || fields > 255) return false;
  return u8(57) >= 3 && u8(57) <= 12;
}

std::optional<base::Error> LooksLikeCSV(std::string_view bytes) {
  std::string_view b = bytes.substr(0, 1024);
  auto begins = [&](std::string_view p) {
    return b.size() >= p.size() && b.starts_with(p);
  };
  if (begins(std::string_view("PK\x03\x04", 4))) {
    return NotCSV(
        "this is an Excel workbook (.xlsx). In Excel choose File, Save As, and "
        "the type "
        "\"CSV UTF-8 (Comma delimited)\" - one sheet at a time - then bring "
        "that file");
  }
  if (begins("\xD0\xCF\x11\xE0")) {
    return NotCSV(
        "this is an old Excel workbook (.xls). In Excel choose File, Save As, "
        "and the type "
        "\"CSV UTF-8 (Comma delimited)\" - one sheet at a time - then bring "
        "that file");
  }
  // The length is given because the text starts with a zero byte, where a plain C string would
  // end.
  static constexpr std::string_view kAccessMagic("\x00\x01\x00\x00", 4);
  if (begins(std::string(kAccessMagic) + "Standard ACE DB"))
    return AccessFileError(".accdb");
  if (begins(std::string(kAccessMagic) + "Standard Jet DB"))
    return AccessFileError(".mdb");
  if (LooksLikeParadox(b)) return ParadoxFileError();
  if (begins("%PDF")) {
    return NotCSV(
        "this is a PDF, not a spreadsheet export. Export the sheet as CSV from "
        "the program "
        "it lives in and bring that");
  }
  // Comes last because the formats above can hold zero bytes too and have more helpful messages.
  // UTF-16 text with plain ASCII letters is also refused here, as each such letter carries a zero
  // byte.
  if (std::memchr(b.data(), 0, b.size()) != nullptr) {
    return NotCSV(
        "this is not a text file. Export the sheet as CSV (in Excel: File, "
        "Save As, CSV "
        "UTF-8) and bring that");
  }
  return std::nullopt;
}

std::string UploadName(std::string_view file_name, std::string_view bytes) {
  // Backslashes become slashes only for finding the base name; where the name is kept, the
  // caller's own text is returned.
  std::string name = ReplaceAll(file_name, "\\", "/");
  std::string_view base = BaseName(name);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || LowerAscii(base.substr(dot)) != ".zip") {
    return std::string(file_name);
  }
  // Matches the whole stem, with an optional number after a space: "Export (2).zip" is looked
  // into, "march export.zip" keeps its name.
  static const RE2 kGeneric(
      R"(^(archive|files|export|download|downloads|data|compressed|untitled|new compressed \(zipped\) folder)( \(?\d+\)?)?$)");
  std::string stem = Lower(Trim(base.substr(0, dot)));
  if (!RE2::FullMatch(stem, kGeneric)) return std::string(file_name);
  auto zip = Zip::Open(bytes);
  if (!zip) return std::string(file_name);
  std::string table;
  for (const auto& e : zip->entries()) {
    if (e.directory || Contains(e.name, "__MACOSX/")) continue;
    std::string_view member = BaseName(e.name);
    // macOS adds "._" companions to archives; counted, "._orders.dbf" would look like a second
    // table beside "orders.dbf".
    if (member.starts_with("._")) continue;
    size_t d = member.rfind('.');
    if (d == std::string_view::npos || LowerAscii(member.substr(d)) != ".dbf")
      continue;
    // With two tables neither can name the upload, so the zip's name stays.
    if (!table.empty()) return std::string(file_name);
    table = std::string(member);
  }
  return table.empty() ? std::string(file_name) : table;
}

std::string RefusalMessage(std::string_view sentence, bool type_created,
                           int64_t fields_added) {
  std::vector<std::string> parts;
  if (type_created) parts.push_back("the collection");
  if (fields_added == 1) {
    parts.push_back("1 field");
  } else if (fields_added > 1) {
    parts.push_back(fmt::format("{} fields", fields_added));
  }
  // With nothing created the sentence returns unchanged; otherwise a full stop is added after it,
  // so it should come without one.
  if (parts.empty()) return std::string(sentence);
  return fmt::format(
      "{}. {} had to be created before the values could be checked, so they "
      "are still there",
      sentence, Join(parts, " and "));
}

}  // namespace orvane::csvload
