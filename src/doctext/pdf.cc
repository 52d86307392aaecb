#include "doctext/pdf.h"

#include <fmt/format.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <climits>
#include <memory>
#include <mutex>

#include "csvload/text.h"
#include "doctext/text.h"

namespace orvane::doctext {
namespace {

constexpr std::string_view kScan =
    "that PDF has no text in it - it is probably a scan; export the list as "
    "text or a Word file instead";

base::Error UnreadablePdf(std::string_view why) {
  return base::Error(base::ErrorKind::kInvalidArgument,
                     fmt::format("that PDF could not be read: {}", why));
}

// The library's complaints, of which the last says why a file did not open.
struct Complaints {
  std::mutex mu;
  std::string last;
};

Complaints& TheComplaints() {
  static Complaints c;
  return c;
}

void Complain(const std::string& msg, void*) {
  Complaints& c = TheComplaints();
  std::lock_guard lock(c.mu);
  c.last = msg;
}

std::string LastComplaint() {
  Complaints& c = TheComplaints();
  std::lock_guard lock(c.mu);
  return c.last;
}

std::string Utf8(const poppler::ustring& s) {
  poppler::byte_array bytes = s.to_utf8();
  return std::string(bytes.begin(), bytes.end());
}

// The text of a page line by line in the library's physical layout, so the
// words printed on one line stay on one line (reading by text blocks puts a
// column of names before the column of addresses beside them). Each line's
// words are joined by single spaces; blank lines are left out.
void AppendRows(const poppler::page& page, std::string& out) {
  const std::string text =
      Utf8(page.text(poppler::rectf(), poppler::page::physical_layout));
  std::string row;
  auto end_row = [&]() {
    if (!row.empty()) {
      out += row;
      out.push_back('\n');
    }
    row.clear();
  };
  bool gap = false;
  for (const char c : text) {
    if (c == '\n' || c == '\r' || c == '\f') {
      end_row();
      gap = false;
    } else if (c == ' ' || c == '\t' || c == '\v') {
      gap = !row.empty();
    } else {
      if (gap) row.push_back(' ');
      gap = false;
      row.push_back(c);
    }
  }
  end_row();
}

}  // namespace

base::Result<std::string> PdfText(std::string_view bytes) {
  static std::once_flag quiet;
  std::call_once(quiet,
                 [] { poppler::set_debug_error_function(Complain, nullptr); });
  if (bytes.size() > static_cast<size_t>(INT_MAX))
    return base::Fail(UnreadablePdf("the file is too large"));
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(
      bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) {
    std::string why = LastComplaint();
    return base::Fail(
        UnreadablePdf(why.empty() ? "it is not a PDF file" : why));
  }
  if (doc->is_locked())
    return base::Fail(UnreadablePdf("it is locked with a password"));
  std::string out;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    AppendRows(*page, out);
    // Past the most text an answer carries the rest is cut anyway; a file of
    // countless pages costs no more than that.
    if (csvload::TrimLeft(out).size() > kMaxTextBytes) break;
  }
  if (Blank(out))
    return base::Fail(base::ErrorKind::kInvalidArgument, std::string(kScan));
  return out;
}

}  // namespace orvane::doctext
