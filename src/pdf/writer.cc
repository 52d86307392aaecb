/*
 * Draws pages through libharu, turning a cursor in millimetres from the top-left corner into
 * points from the bottom-left. The first libharu error is kept in error_; from then on drawing
 * calls do nothing and Output returns that error, so a caller can check once at the end. Font and
 * colour setters only record a choice, which Cell sends to the page when it draws. A page must be
 * added before the first cell, or nothing is drawn. MultiCell places its lines through Cell, which
 * also makes the page breaks.
 */
#include "pdf/writer.h"

#include <fmt/format.h>
#include <hpdf.h>

#include <vector>

namespace orvane::pdf {
namespace {

// An inch is 72 points or 25.4 mm, so a width of 210 mm becomes about 595.28 points.
constexpr double kPtPerMm = 72.0 / 25.4;
// FPDF-like thin rules under and over cells.
constexpr double kLineWidthMm = 0.2;

HPDF_Doc Doc(void* p) { return static_cast<HPDF_Doc>(p); }
HPDF_Page Page(void* p) { return static_cast<HPDF_Page>(p); }

}  // namespace

void Writer::OnError(unsigned long error, unsigned long detail, void* self) {
  auto* w = static_cast<Writer*>(self);
  // Only the first error is kept, as later ones may merely follow from it.
  if (!w->error_) {
    w->error_ = fmt::format("libharu error {:#06x} (detail {})", error, detail);
  }
}

Writer::Writer(Orientation orientation) {
  page_w_ = orientation == Orientation::kPortrait ? 210 : 297;
  page_h_ = orientation == Orientation::kPortrait ? 297 : 210;
  // libharu keeps `this` for its error handler, so the writer must stay at one address while the
  // document lives.
  doc_ = HPDF_New(&Writer::OnError, this);
  if (doc_ == nullptr) {
    error_ = "libharu: cannot create a document";
    return;
  }
  HPDF_SetCompressionMode(Doc(doc_), HPDF_COMP_ALL);
  const HPDF_Date epoch = {1970, 1, 1, 0, 0, 0, 'Z', 0, 0};
  HPDF_SetInfoDateAttr(Doc(doc_), HPDF_INFO_CREATION_DATE, epoch);
  HPDF_SetInfoDateAttr(Doc(doc_), HPDF_INFO_MOD_DATE, epoch);
  LoadFont(regular_, "Helvetica");
  LoadFont(bold_, "Helvetica-Bold");
}

Writer::~Writer() {
  // Null when the document could not be created. Pages and fonts belong to the document and go
  // with it.
  if (doc_ != nullptr) HPDF_Free(Doc(doc_));
}

void Writer::LoadFont(Font& font, const char* name) {
  if (Failed()) return;
  HPDF_Font f = HPDF_GetFont(Doc(doc_), name, "WinAnsiEncoding");
  // libharu reports the failure through OnError, so Failed() keeps later cells from using the null
  // handle.
  if (f == nullptr) return;
  font.handle = f;
  // Widths looked up once per byte: the list layout measures every cell.
  for (int c = 1; c < 256; ++c) {
    const HPDF_BYTE b = static_cast<HPDF_BYTE>(c);
    font.widths[c] = static_cast<uint16_t>(HPDF_Font_TextWidth(f, &b, 1).width);
  }
}

void Writer::SetMargins(double left, double top, double right) {
  left_ = left;
  top_ = top;
  right_ = right;
}

void Writer::SetAutoPageBreak(bool on, double bottom_margin) {
  auto_break_ = on;
  bottom_ = bottom_margin;
}

void Writer::AddPage() {
  if (Failed()) return;
  HPDF_Page p = HPDF_AddPage(Doc(doc_));
  if (p == nullptr) return;
  page_ = p;
  ++pages_;
  HPDF_Page_SetWidth(p, static_cast<HPDF_REAL>(page_w_ * kPtPerMm));
  HPDF_Page_SetHeight(p, static_cast<HPDF_REAL>(page_h_ * kPtPerMm));
  HPDF_Page_SetLineWidth(p, static_cast<HPDF_REAL>(kLineWidthMm * kPtPerMm));
  // A new page starts with its own default font and colour. Without forgetting what the last page
  // was told, UseFont and UseFill would skip settings this page still needs.
  page_font_.reset();
  page_fill_.reset();
  x_ = left_;
  y_ = top_;
}

// Touches no page, so it may be called before AddPage, and the choice carries over page breaks.
void Writer::SetFont(FontStyle style, double size_pt) {
  style_ = style;
  size_pt_ = size_pt;
}

void Writer::SetFillColor(uint8_t r, uint8_t g, uint8_t b) {
  fill_ = {r, g, b};
}

double Writer::TextWidth(std::string_view text) const {
  const Font& f = style_ == FontStyle::kBold ? bold_ : regular_;
  uint64_t units = 0;
  for (unsigned char c : text) units += f.widths[c];
  // Thousandths of the font size become points, then millimetres: 1000 units at 12 pt are 12 pt,
  // about 4.23 mm.
  return static_cast<double>(units) * size_pt_ / 1000.0 / kPtPerMm;
}

void Writer::UseFont() {
  if (page_font_ && page_font_->first == style_ &&
      page_font_->second == size_pt_)
    return;
  const Font& f = style_ == FontStyle::kBold ? bold_ : regular_;
  HPDF_Page_SetFontAndSize(Page(page_), static_cast<HPDF_Font>(f.handle),
                           static_cast<HPDF_REAL>(size_pt_));
  page_font_ = {style_, size_pt_};
}

// Text is painted with the fill colour, so it is switched to black for text
// and to the chosen colour for filled boxes.
void Writer::UseFill(bool text) {
  const std::array<uint8_t, 3> want =
      text ? std::array<uint8_t, 3>{0, 0, 0} : fill_;
  if (page_fill_ == want) return;
  HPDF_Page_SetRGBFill(Page(page_), want[0] / 255.0f, want[1] / 255.0f,
                       want[2] / 255.0f);
  page_fill_ = want;
}

void Writer::Cell(double w, double h, std::string_view text, Border border,
                  bool fill) {
  if (Failed() || page_ == nullptr) return;
  // On a 297 mm page with a bottom margin of 20 the limit is 277: a 6 mm cell at y = 271 still
  // fits, one at 272 moves on. A cell taller than the page is drawn on the new page anyway, as the
  // test runs once.
  if (auto_break_ && y_ + h > page_h_ - bottom_) {
    const double x = x_;
    AddPage();
    // AddPage moved the cursor to the left margin; putting x back keeps the cell in its column.
    x_ = x;
    if (Failed()) return;
  }
  if (w == 0) w = page_w_ - right_ - x_;
  HPDF_Page p = Page(page_);
  const auto px = [](double mm) {
    return static_cast<HPDF_REAL>(mm * kPtPerMm);
  };
  const auto py = [&](double mm) {
    return static_cast<HPDF_REAL>((page_h_ - mm) * kPtPerMm);
  };
  if (fill) {
    // The colour must be set before Rectangle opens a path, since PDF allows no colour change
    // until the path is painted.
    UseFill(false);
    // The rectangle is anchored at its lower-left corner, hence y_ + h.
    HPDF_Page_Rectangle(p, px(x_), py(y_ + h), px(w), px(h));
    HPDF_Page_Fill(p);
  }
  if (border != Border::kNone) {
    const double line_y = border == Border::kTop ? y_ : y_ + h;
    HPDF_Page_MoveTo(p, px(x_), py(line_y));
    HPDF_Page_LineTo(p, px(x_ + w), py(line_y));
    HPDF_Page_Stroke(p);
  }
  if (!text.empty()) {
    // libharu takes NUL-terminated text; line feeds print nothing on one line.
    std::string line(text);
    for (char& c : line) {
      if (c == '\n' || c == '\0') c = ' ';
    }
    UseFill(true);
    HPDF_Page_BeginText(p);
    UseFont();
    // Sits 0.3 of the font size below the middle, which roughly centres the letters: with h = 6
    // and 12 pt, 3 + 1.27 = 4.27 mm below the top.
    const double baseline = y_ + 0.5 * h + 0.3 * size_pt_ / kPtPerMm;
    HPDF_Page_TextOut(p, px(x_ + kCellMargin), py(baseline), line.c_str());
    HPDF_Page_EndText(p);
  }
  last_h_ = h;
  x_ += w;
}

void Writer::MultiCell(double w, double h, std::string_view text) {
  if (Failed() || page_ == nullptr) return;
  if (w == 0) w = page_w_ - right_ - x_;
  const double start_x = x_;
  const double room = w - 2 * kCellMargin;
  std::vector<std::string_view> lines;
  // Breaks at the last space that keeps the line within the room; a line
  // without a space is broken at the last character that fits (at least one).
  size_t start = 0;
  // The `<=` admits one more round at the very end, so empty text gives one empty line and "a\n"
  // gives "a" and an empty line.
  while (start <= text.size()) {
    size_t end = start;
    size_t last_space = std::string_view::npos;
    double width = 0;
    bool broke = false;
    while (end < text.size() && text[end] != '\n') {
      // Noted before the width test, so a space that itself overflows can still be the break.
      if (text[end] == ' ') last_space = end;
      width += TextWidth(text.substr(end, 1));
      if (width > room) {
        if (last_space != std::string_view::npos) {
          lines.push_back(text.substr(start, last_space - start));
          start = last_space + 1;
        } else {
          // Takes one character even when it is too wide; otherwise start would not advance and
          // the loop would never end.
          if (end == start) ++end;
          lines.push_back(text.substr(start, end - start));
          start = end;
        }
        broke = true;
        break;
      }
      ++end;
    }
    if (broke) continue;
    lines.push_back(text.substr(start, end - start));
    if (end >= text.size()) break;
    start = end + 1;  // past the line feed
  }
  for (std::string_view line : lines) {
    Cell(w, h, line, Border::kNone, false);
    if (Failed()) return;
    // The next line starts under this one, even when this one began a page.
    y_ += h;
    // Undoes Cell's move to the right, so the lines share one left edge.
    x_ = start_x;
  }
  x_ = left_;
}

void Writer::Ln(double h) {
  x_ = left_;
  y_ += h;
}

base::Result<std::string> Writer::Output() {
  // Failed() is tested first because doc_ is null when its creation failed.
  if (!Failed() && HPDF_SaveToStream(Doc(doc_)) == HPDF_OK) {
    const HPDF_UINT32 size = HPDF_GetStreamSize(Doc(doc_));
    std::string out(size, '\0');
    // Rewinds the stream, so that the read starts at the first byte.
    HPDF_ResetStream(Doc(doc_));
    HPDF_UINT32 got = size;
    // Reading up to the end reports the end through the error handler too;
    // that is no failure.
    const HPDF_STATUS st = HPDF_ReadFromStream(
        Doc(doc_), reinterpret_cast<HPDF_BYTE*>(out.data()), &got);
    if (st == HPDF_STREAM_EOF) {
      error_.reset();
      HPDF_ResetError(Doc(doc_));
    }
    // `got` now holds the bytes actually read; a short read counts as a failure, not as a cut-off
    // document.
    if ((st == HPDF_OK || st == HPDF_STREAM_EOF) && got == size) return out;
  }
  return base::Fail(
      base::ErrorKind::kInternal,
      error_.value_or("libharu: the document could not be written"));
}

}  // namespace orvane::pdf
