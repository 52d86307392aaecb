// A small page writer over libharu with the cell model the PDF layouts are
// written in: A4 pages measured in millimetres from the top-left corner,
// margins and an automatic page break, the Helvetica core fonts, single-line
// cells and multi-line cells that wrap at spaces. Texts handed to it are
// Windows-1252 bytes (ToWinAnsi).
//
// Every document is reproducible: its dates are fixed at the Unix epoch and
// libharu writes its objects in a fixed order, so the same calls give the same
// bytes.
#ifndef ORVANE_PDF_WRITER_H_
#define ORVANE_PDF_WRITER_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::pdf {

enum class Orientation { kPortrait, kLandscape };
enum class FontStyle { kRegular, kBold };
enum class Border { kNone, kTop, kBottom };

class Writer {
 public:
  explicit Writer(Orientation orientation);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // The inset of a cell's text from its edges.
  static constexpr double kCellMargin = 1.0;

  void SetMargins(double left, double top, double right);
  void SetAutoPageBreak(bool on, double bottom_margin);
  // A new page; the cursor goes to the top-left margin corner.
  void AddPage();

  void SetFont(FontStyle style, double size_pt);
  void SetFillColor(uint8_t r, uint8_t g, uint8_t b);

  // The width of the text in the current font, in millimetres.
  double TextWidth(std::string_view text) const;

  // One line of text in a box `w` wide (0: up to the right margin) and `h`
  // high, left-aligned and inset by the cell margin, with an optional border
  // line and fill. The cursor moves right by the width.
  void Cell(double w, double h, std::string_view text, Border border,
            bool fill);
  // Text wrapped at spaces (a word wider than the box is broken) and at line
  // feeds into lines `h` high in a box `w` wide (0: up to the right margin);
  // lines that would cross the bottom margin go on a new page. The cursor
  // ends at the left margin below the last line.
  void MultiCell(double w, double h, std::string_view text);
  // The cursor to the left margin and `h` down.
  void Ln(double h);

  double X() const { return x_; }
  double Y() const { return y_; }
  double LastHeight() const { return last_h_; }
  double PageWidth() const { return page_w_; }
  double PageHeight() const { return page_h_; }
  int PageCount() const { return pages_; }

  // The finished document, or the first error the writer met
  // (kInternal, "libharu error ...").
  base::Result<std::string> Output();

 private:
  struct Font {
    void* handle = nullptr;              // HPDF_Font
    std::array<uint16_t, 256> widths{};  // per byte, in 1/1000 of the size
  };
  static void OnError(unsigned long error, unsigned long detail, void* self);
  bool Failed() const { return error_.has_value(); }
  void LoadFont(Font& font, const char* name);
  // The page's drawing state follows the writer's before drawing.
  void UseFont();
  void UseFill(bool text);

  void* doc_ = nullptr;   // HPDF_Doc
  void* page_ = nullptr;  // HPDF_Page
  std::optional<std::string> error_;
  Font regular_;
  Font bold_;

  double page_w_;
  double page_h_;
  double left_ = 10, top_ = 10, right_ = 10, bottom_ = 20;
  bool auto_break_ = true;
  double x_ = 0, y_ = 0, last_h_ = 0;
  int pages_ = 0;

  FontStyle style_ = FontStyle::kRegular;
  double size_pt_ = 12;
  std::array<uint8_t, 3> fill_{0, 0, 0};
  // What the current page was last told.
  std::optional<std::pair<FontStyle, double>> page_font_;
  std::optional<std::array<uint8_t, 3>> page_fill_;
};

}  // namespace orvane::pdf

#endif  // ORVANE_PDF_WRITER_H_
