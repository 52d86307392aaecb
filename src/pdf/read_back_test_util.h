// Reads a produced PDF back with poppler, for tests: the text of every page
// as lines (words on one baseline joined by single spaces, top to bottom),
// and the page sizes.
#ifndef ORVANE_PDF_READ_BACK_TEST_UTIL_H_
#define ORVANE_PDF_READ_BACK_TEST_UTIL_H_

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace orvane::pdf::testing {

struct ReadBackPage {
  double width_pt = 0;
  double height_pt = 0;
  std::vector<std::string> lines;
};

// Empty when poppler cannot open the bytes.
inline std::vector<ReadBackPage> ReadBack(const std::string& bytes) {
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(
      bytes.data(), static_cast<int>(bytes.size())));
  std::vector<ReadBackPage> out;
  if (doc == nullptr) return out;
  for (int i = 0; i < doc->pages(); ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    ReadBackPage p;
    p.width_pt = page->page_rect().width();
    p.height_pt = page->page_rect().height();
    struct Word {
      double y, x;
      std::string text;
    };
    std::vector<Word> words;
    for (const poppler::text_box& box : page->text_list()) {
      poppler::byte_array utf8 = box.text().to_utf8();
      words.push_back({box.bbox().bottom(), box.bbox().left(),
                       std::string(utf8.begin(), utf8.end())});
    }
    std::stable_sort(words.begin(), words.end(),
                     [](const Word& a, const Word& b) { return a.y < b.y; });
    for (size_t first = 0; first < words.size();) {
      size_t last = first + 1;
      while (last < words.size() && words[last].y - words[first].y <= 1.0)
        ++last;
      std::stable_sort(words.begin() + first, words.begin() + last,
                       [](const Word& a, const Word& b) { return a.x < b.x; });
      std::string line;
      for (size_t i = first; i < last; ++i) {
        if (i > first) line += ' ';
        line += words[i].text;
      }
      p.lines.push_back(std::move(line));
      first = last;
    }
    out.push_back(std::move(p));
  }
  return out;
}

// Every line of every page, in order.
inline std::vector<std::string> AllLines(
    const std::vector<ReadBackPage>& pages) {
  std::vector<std::string> out;
  for (const ReadBackPage& p : pages)
    out.insert(out.end(), p.lines.begin(), p.lines.end());
  return out;
}

}  // namespace orvane::pdf::testing

#endif  // ORVANE_PDF_READ_BACK_TEST_UTIL_H_
