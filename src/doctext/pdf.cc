#include "doctext/pdf.h"

#include <fmt/format.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <climits>
#include <memory>
#include <mutex>
#include <vector>

#include "csvload/text.h"
#include "doctext/text.h"

namespace orvane::doctext {
namespace {

constexpr std::string_view kScan =
    "that PDF has no text in it - it is probably a scan; export the list as "
    "text or a Word file instead";

base::Error Unreadable(std::string_view why) {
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

// The words of a page in the library's reading order, a new row wherever a
// word stands clear of the row's height.
void AppendRows(const poppler::page& page, std::string& out) {
  std::vector<poppler::text_box> words = page.text_list();
  bool row_open = false;
  double top = 0, bottom = 0;
  for (const poppler::text_box& w : words) {
    const std::string text = Utf8(w.text());
    if (text.empty()) continue;
    const poppler::rectf box = w.bbox();
    const double mid = box.y() + box.height() / 2;
    if (row_open && mid >= top && mid <= bottom) {
      out.push_back(' ');
      top = std::min(top, box.y());
      bottom = std::max(bottom, box.y() + box.height());
    } else {
      if (row_open) out.push_back('\n');
      row_open = true;
      top = box.y();
      bottom = box.y() + box.height();
    }
    out += text;
  }
  if (row_open) out.push_back('\n');
}

}  // namespace

base::Result<std::string> PdfText(std::string_view bytes) {
  static std::once_flag quiet;
  std::call_once(quiet,
                 [] { poppler::set_debug_error_function(Complain, nullptr); });
  if (bytes.size() > static_cast<size_t>(INT_MAX))
    return base::Fail(Unreadable("the file is too large"));
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(
      bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) {
    std::string why = LastComplaint();
    return base::Fail(Unreadable(why.empty() ? "it is not a PDF file" : why));
  }
  if (doc->is_locked())
    return base::Fail(Unreadable("it is locked with a password"));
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
