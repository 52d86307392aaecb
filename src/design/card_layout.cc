// Card sizes and the automatic layout of dashboards whose cards name no size.
// The page keeps a twin of these rules; both must give the same sizes for every
// dashboard.
#include <algorithm>

#include "design/dashboard.h"

namespace orvane::design {
namespace {

// Each list runs from smallest to largest, because RowBuilder::Close takes back() as the size a
// lone card grows to.
constexpr std::array<std::string_view, 2> kStatSizes = {"small", "medium"};
constexpr std::array<std::string_view, 2> kWideSizes = {"medium", "large"};
constexpr std::array<std::string_view, 1> kPieSizes = {"medium"};
constexpr std::array<std::string_view, 1> kHeadingSizes = {"large"};
constexpr int kGridColumns = 4;

// A size other than small or medium counts as a full row.
int Span(std::string_view size) {
  if (size == "small") return 1;
  if (size == "medium") return 2;
  return 4;
}

bool Allows(std::string_view type, std::string_view size) {
  auto sizes = WidgetSizes(type);
  return std::find(sizes.begin(), sizes.end(), size) != sizes.end();
}

class RowBuilder {
 public:
  RowBuilder(std::span<const Widget> widgets, std::vector<std::string>& sizes)
      : widgets_(widgets), sizes_(sizes) {}

  void Add(size_t i) {
    row_.push_back(i);
    used_ += Span(sizes_[i]);
  }
  int used() const { return used_; }

  // Settles the open row and empties it; with no cards in it, nothing is resized. A lone card
  // takes the largest size its type allows, so a single stat becomes medium while a pie stays at
  // two columns.
  void Close() {
    int free = kGridColumns - used_;
    if (free > 0 && row_.size() == 1) {
      auto allowed = WidgetSizes(widgets_[row_[0]].type);
      if (!allowed.empty()) sizes_[row_[0]] = std::string(allowed.back());
    } else if (row_.size() >= 2) {
      // Small cards grow from the end of the row, one column each. A bar and a stat use 2 + 1 = 3,
      // so the stat becomes medium and the row is full.
      while (free > 0) {
        auto it = std::find_if(row_.rbegin(), row_.rend(), [&](size_t i) {
          return sizes_[i] == "small" && Allows(widgets_[i].type, "medium");
        });
        if (it == row_.rend()) break;
        sizes_[*it] = "medium";
        --free;
      }
    }
    row_.clear();
    used_ = 0;
  }

 private:
  std::span<const Widget> widgets_;
  std::vector<std::string>& sizes_;
  std::vector<size_t> row_;
  int used_ = 0;
};

}  // namespace

// The spans point at the constexpr arrays above, which live as long as the program; an unknown
// type gets an empty span.
std::span<const std::string_view> WidgetSizes(std::string_view type) {
  if (type == "stat") return kStatSizes;
  if (type == "bar" || type == "line" || type == "table" || type == "activity")
    return kWideSizes;
  if (type == "pie") return kPieSizes;
  if (type == "heading") return kHeadingSizes;
  return {};
}

std::string_view DefaultWidgetSize(std::string_view type) {
  if (type == "stat") return "small";
  if (type == "heading") return "large";
  return "medium";
}

std::string EffectiveWidgetSize(const Widget& w) {
  if (Allows(w.type, w.size)) return w.size;
  return std::string(DefaultWidgetSize(w.type));
}

std::vector<std::string> LayoutWidgetSizes(std::span<const Widget> widgets) {
  std::vector<std::string> sizes;
  sizes.reserve(widgets.size());
  for (const Widget& w : widgets) sizes.push_back(EffectiveWidgetSize(w));
  const bool arranged =
      std::any_of(widgets.begin(), widgets.end(),
                  [](const Widget& w) { return !w.size.empty(); });
  // A single named size, even one its type does not allow, turns the arrangement off for the whole
  // dashboard.
  if (arranged) return sizes;

  // Runs of figures fill whole rows on their own.
  const size_t n_cards = widgets.size();
  std::vector<bool> run_start(n_cards, false), run_end(n_cards, false);
  for (size_t i = 0; i < n_cards;) {
    if (widgets[i].type != "stat") {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n_cards && widgets[j].type == "stat") ++j;
    const size_t n = j - i;
    if (n >= 2) {
      // Indexed by n % 4: how many cards at the run's end must be medium to make its columns a
      // multiple of four. Five stats give index 1 and three mediums, so 2 * 1 + 3 * 2 = 8, two
      // full rows. A remainder of 1 starts at n = 5, so the tail never exceeds the run.
      static constexpr size_t kMediumTail[] = {0, 3, 2, 1};
      const size_t medium = kMediumTail[n % 4];
      for (size_t k = i; k < j; ++k)
        sizes[k] = k >= j - medium ? "medium" : "small";
      run_start[i] = true;
      run_end[j - 1] = true;
    }
    i = j;
  }

  RowBuilder row(widgets, sizes);
  for (size_t i = 0; i < n_cards; ++i) {
    if (widgets[i].type == "heading") {
      row.Close();
      row.Add(i);
      row.Close();
      continue;
    }
    // The run's columns were counted from an empty row; starting it in a half-filled one would
    // shift its row breaks.
    if (run_start[i]) row.Close();
    if (row.used() + Span(sizes[i]) > kGridColumns) row.Close();
    row.Add(i);
    if (row.used() == kGridColumns) row.Close();
    if (run_end[i]) row.Close();
  }
  row.Close();
  return sizes;
}

}  // namespace orvane::design
