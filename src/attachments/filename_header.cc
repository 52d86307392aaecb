#include "attachments/filename_header.h"

#include <optional>

#include "net/percent.h"

namespace orvane::attachments {
namespace {

// Drops C0 controls (NUL included), DEL, and C1 controls in their UTF-8 form
// (C2 80 to C2 9F), which would otherwise reach logs, listings and exported
// archive entry names.
std::string DropControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) continue;
    if (c == 0xc2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace

std::string DecodeFilenameHeader(std::string_view header) {
  if (header.empty()) return {};
  std::optional<std::string> decoded =
      net::PercentDecode(header, /*plus_as_space=*/false);
  return DropControls(decoded ? *decoded : header);
}

}  // namespace orvane::attachments
