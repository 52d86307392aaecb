/*
 * Turns a record into label and value pairs, prints such pairs as a PDF, and makes a file name
 * from a title. FromRecord settles the texts and drops empty ones; Render only lays out what it is
 * given and converts text to the writer's encoding. The functions keep no changing state, so they
 * can be called in any order.
 */
#include "pdf/record.h"

#include <algorithm>

#include "pdf/value_text.h"
#include "pdf/winansi.h"
#include "pdf/writer.h"

namespace orvane::pdf {
namespace {

// Multi-byte UTF-8 characters count once; a stray byte counts alone.
size_t CharLength(std::string_view s) {
  // Reads s[0] unchecked, so s must not be empty.
  const auto b = static_cast<unsigned char>(s[0]);
  size_t n = b < 0x80             ? 1
             : (b & 0xE0) == 0xC0 ? 2
             : (b & 0xF0) == 0xE0 ? 3
             : (b & 0xF8) == 0xF0 ? 4
                                  : 1;
  // A sequence cut off by the end of the text counts byte by byte, as does one with a bad
  // follow-up byte: E4 B8 "x" becomes "__x" in FileName.
  if (n > s.size()) return 1;
  for (size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

bool Kept(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::pair<std::string, std::vector<Field>> FromRecord(
    const design::Form* form, std::string title, const json::Object* payload,
    design::ViewLabeler* labeler) {
  // Stands in for a null payload, so both paths below run unchanged and find no values.
  static const json::Object kEmpty;
  if (payload == nullptr) payload = &kEmpty;
  std::vector<Field> out;
  if (form != nullptr) {
    for (const design::Field& f : form->fields) {
      if (f.type == "hidden") continue;
      const json::Value* value = payload->Find(f.name);
      std::string text = FieldValueString(&f, value);
      if (text.empty()) continue;
      if (labeler != nullptr) {
        // What the value holds goes before the field's type, so a person stored in a field that is
        // now text is still named.
        std::string kind = f.HeldRefKind(value);
        if (kind.empty()) kind = f.type;
        std::string named;
        if (kind == "person") named = labeler->PersonName(text);
        if (kind == "reference") named = labeler->ReferenceTitle(text);
        // An unknown id gives an empty name, and the stored text stays.
        if (!named.empty()) text = std::move(named);
      }
      out.push_back({f.DisplayName(), std::move(text)});
    }
    return {std::move(title), std::move(out)};
  }
  // Sorts pointers, which avoids copying the values; "B" comes before "b".
  std::vector<const json::Object::Member*> members;
  for (const auto& m : *payload) members.push_back(&m);
  std::stable_sort(members.begin(), members.end(),
                   [](auto* a, auto* b) { return a->first < b->first; });
  for (const auto* m : members) {
    std::string text = RecordValueString(&m->second);
    if (!text.empty()) out.push_back({m->first, std::move(text)});
  }
  return {std::move(title), std::move(out)};
}

base::Result<std::string> Render(std::string_view title,
                                 const std::vector<Field>& fields) {
  Writer w(Orientation::kPortrait);
  w.SetMargins(20, 20, 20);
  w.SetAutoPageBreak(true, 20);
  w.AddPage();
  // Already in the writer's encoding, so it skips ToWinAnsi.
  const std::string dash(1, kEmDash);
  w.SetFont(FontStyle::kBold, 18);
  w.MultiCell(0, 10, title.empty() ? "Document" : ToWinAnsi(title));
  w.Ln(3);
  for (const Field& f : fields) {
    w.SetFont(FontStyle::kBold, 11);
    w.MultiCell(0, 6, f.label.empty() ? dash : ToWinAnsi(f.label));
    w.SetFont(FontStyle::kRegular, 11);
    w.MultiCell(0, 6, f.value.empty() ? dash : ToWinAnsi(f.value));
    w.Ln(2);
  }
  auto bytes = w.Output();
  if (!bytes) return base::Fail(std::move(bytes).error().Wrap("render pdf"));
  return bytes;
}

std::string FileName(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  while (!title.empty()) {
    const size_t n = CharLength(title);
    // One "_" per character, not per byte, leaving pure ASCII that can be cut anywhere.
    out += n == 1 && Kept(title[0]) ? title[0] : '_';
    title.remove_prefix(n);
  }
  const size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) {
    out = "record";
  } else {
    out = out.substr(first, out.find_last_not_of(' ') - first + 1);
  }
  // The limit leaves out ".pdf", so a name can reach 84 bytes.
  if (out.size() > 80) out.resize(80);
  return out + ".pdf";
}

}  // namespace orvane::pdf
