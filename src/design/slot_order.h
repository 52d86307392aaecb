// The rows of a list (slots of a record table) put in order only as far as
// pages of it have been asked for, and kept that way for the next page.
//
// Sorting a list of a million rows to send two hundred of them wastes most
// of the work, and setting a page apart anew for every request repeats it.
// A SlotOrder keeps the list between requests and, for each page asked for,
// puts in place only the rows of that page and the stretch of the list around
// them that is not in place yet: the first page far down a list costs one
// pass over the list, the pages after it a pass over what lies between the
// places already known, and a page asked for again only its own rows. A page
// after the first puts the rows of pages after it in place with its own, as
// many as the length of the list makes worth it, so a list read page after
// page from one place costs a pass over the list now and then, not at every
// page; the first page, all that most lists are asked for, sets apart its
// own rows alone.
//
// The order is any strict weak order that tells every two rows apart (the
// view's order ends on the row id), passed to each call; every call must pass
// the same one.
#ifndef ORVANE_DESIGN_SLOT_ORDER_H_
#define ORVANE_DESIGN_SLOT_ORDER_H_

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace orvane::design {

class SlotOrder {
 public:
  explicit SlotOrder(std::vector<uint32_t> slots) : slots_(std::move(slots)) {}

  size_t size() const { return slots_.size(); }
  size_t MemoryBytes() const {
    return slots_.capacity() * sizeof(uint32_t) +
           runs_.capacity() * sizeof(Run);
  }

  // The rows at places [from, from + k) of the order (fewer at its end).
  template <typename Less>
  std::vector<uint32_t> Page(size_t from, size_t k, const Less& less) {
    const size_t n = slots_.size();
    if (from >= n || k == 0) return {};
    const size_t to = std::min(n, from + k);
    if (!PlacedUpTo(from)) {
      if (JumpTo(from, k, less)) {
        return std::vector<uint32_t>(
            slots_.begin() + static_cast<std::ptrdiff_t>(from),
            slots_.begin() + static_cast<std::ptrdiff_t>(to));
      }
      Place(from, less);
    }
    const auto first = slots_.begin() + static_cast<std::ptrdiff_t>(from);
    const auto last = slots_.begin() + static_cast<std::ptrdiff_t>(to);
    if (to < n && runs_.empty() && from == 0) {
      // A list's first page: its rows alone are set apart. Setting apart
      // the pages ahead as well would order many rows the list may never
      // show, and an order whose keys tie on a prefix reads the whole word
      // of nearly every one of them, each from wherever its record lies; a
      // pass that keeps only the first rows looks closely at few rows. The
      // pages ahead are put in place by the next page, which most lists
      // are never asked for.
      SetApartFirst(to, less);
      AddRun(0, to);
    } else if (to < n && !PlacedUpTo(to)) {
      // The rows up to the next run are in no order. Pages are mostly asked
      // one after another, each from where the last ended: the rows of
      // several pages ahead are set apart with this one and sorted, and the
      // pages after it find their rows in place. The longer the stretch,
      // the more pages are put in place at once, so that its pass is shared
      // by proportionally more pages.
      const size_t end = RunFrom(to);
      const size_t ahead = std::max(
          k, static_cast<size_t>(std::sqrt(static_cast<double>(end - from) *
                                           static_cast<double>(k))));
      const size_t cut = std::min(end, from + ahead);
      if (cut < end) SetApart(from, cut, end, less);
      std::sort(first, slots_.begin() + static_cast<std::ptrdiff_t>(cut), less);
      AddRun(from, cut < end ? cut + 1 : cut);
    } else {
      // Every row between the two is one of the page's: sorting them puts
      // each in place.
      std::sort(first, last, less);
      AddRun(from, to);
    }
    return std::vector<uint32_t>(
        slots_.begin() + static_cast<std::ptrdiff_t>(from),
        slots_.begin() + static_cast<std::ptrdiff_t>(to));
  }

  // The place of the first row for which `after` holds, `after` being false
  // for the rows of a beginning of the order and true for the rest (the rows
  // after a cursor). `at` tells the row the cursor stands on, if the list
  // holds it: where a run ends with it, every row past the run comes after
  // it, and none is looked at.
  template <typename After, typename At, typename Less>
  size_t PlaceOf(const After& after, const At& at, const Less& less) {
    const size_t n = slots_.size();
    // The last row in place known to come before, and the first known to
    // come after (none: -1 and n).
    ptrdiff_t below = -1;
    size_t above = n;
    for (const Run& r : runs_) {
      if (after(slots_[r.from])) {
        above = r.from;
        break;
      }
      // In a run every row is in place: the first row after is found by
      // halving.
      auto it = std::partition_point(
          slots_.begin() + static_cast<std::ptrdiff_t>(r.from),
          slots_.begin() + static_cast<std::ptrdiff_t>(r.to),
          [&](uint32_t s) { return !after(s); });
      const auto place = static_cast<size_t>(it - slots_.begin());
      if (place < r.to || at(slots_[r.to - 1])) return place;
      below = static_cast<ptrdiff_t>(r.to) - 1;
    }
    const auto lo = slots_.begin() + (below + 1);
    const auto hi = slots_.begin() + static_cast<std::ptrdiff_t>(above);
    auto cut = std::partition(lo, hi, [&](uint32_t s) { return !after(s); });
    const auto place = static_cast<size_t>(cut - slots_.begin());
    if (place < above) {
      // The first row after is the least of those after: in place now, the
      // next page starts from it without another pass.
      std::nth_element(cut, cut, hi, less);
      AddRun(place, place + 1);
    }
    return place;
  }

 private:
  // Places [from, to) whose rows are where the whole order puts them; kept
  // in order, apart and not touching.
  struct Run {
    size_t from, to;
  };

  // Whether every row before place p comes before every row from p on: at
  // the ends, and beside a run.
  bool PlacedUpTo(size_t p) const {
    if (p == 0 || p == slots_.size()) return true;
    for (const Run& r : runs_) {
      if (r.from > p) break;
      if (r.to >= p) return true;
    }
    return false;
  }

  // The first place of the run after place p, or the end.
  size_t RunFrom(size_t p) const {
    for (const Run& r : runs_) {
      if (r.from >= p) return r.from;
    }
    return slots_.size();
  }

  // A row of the stretch [from, end) that about twice `want` rows of it come
  // before, and then some, from a sample spread over it: rarely fewer than
  // `want` do. None where the stretch is not many times longer than that.
  template <typename Less>
  std::optional<uint32_t> SampleBound(size_t from, size_t end, size_t want,
                                      const Less& less) const {
    const size_t n = end - from;
    constexpr size_t kSample = 255;
    if (n <= 16 * want || n <= 16 * kSample) return std::nullopt;
    std::array<uint32_t, kSample> sample;
    for (size_t i = 0; i < kSample; ++i) {
      // Spread over the stretch, not at a fixed step that data written in a
      // pattern could follow.
      sample[i] =
          slots_[from + (i * n + (i * 2654435761u) % (n / kSample)) / kSample];
    }
    std::sort(sample.begin(), sample.end(), less);
    return sample[std::min(kSample - 1, 2 * want * kSample / n + 8)];
  }

  // Puts the row of place `cut` where it belongs within the stretch [from,
  // end), the rows before it in no order. Where those are few among many,
  // a sample of the stretch gives a row that most of them come before, and
  // one pass over the stretch keeps those that come before it; only they
  // are looked at again. The pass takes as long whatever order the rows
  // come in, which a partial sort does not (rows written oldest first,
  // shown newest first, come in reverse) and a selection over the whole
  // stretch takes several passes to.
  template <typename Less>
  void SetApart(size_t from, size_t cut, size_t end, const Less& less) {
    const auto lo = slots_.begin() + static_cast<std::ptrdiff_t>(from);
    auto hi = slots_.begin() + static_cast<std::ptrdiff_t>(end);
    const size_t want = cut - from;
    if (std::optional<uint32_t> pivot = SampleBound(from, end, want, less)) {
      const auto split =
          std::partition(lo, hi, [&](uint32_t s) { return less(s, *pivot); });
      if (static_cast<size_t>(split - lo) > want) hi = split;
    }
    std::nth_element(lo, lo + static_cast<std::ptrdiff_t>(want), hi, less);
  }

  // Puts the first k rows of the list in order at its beginning, the rest
  // after them in no order, in one pass over the list in the order it lies:
  // the rows kept so far gather at the beginning, a few pages' worth at a
  // time, and each time they fill that room only the first k stay. A row
  // that does not come before the last of those k, or before a sampled
  // bound until k are kept, is passed over with one comparison, which
  // rarely needs more than its key's prefix: the pass looks closely only at
  // rows near the page's end, and takes as long whatever order the rows
  // come in (a heap would take log k steps for each row of a list in
  // reverse, and without the bound each such row would be kept).
  template <typename Less>
  void SetApartFirst(size_t k, const Less& less) {
    const size_t room = std::max<size_t>(4 * k, 256);
    const auto first = slots_.begin();
    std::optional<uint32_t> bound = SampleBound(0, slots_.size(), k, less);
    size_t kept = 0;
    bool full = false;  // whether slots_[k - 1] is the last of the first k
    auto pass = [&](size_t start) {
      for (size_t i = start; i < slots_.size(); ++i) {
        const uint32_t s = slots_[i];
        if (full ? !less(s, slots_[k - 1]) : bound && !less(s, *bound)) {
          continue;
        }
        std::swap(slots_[kept], slots_[i]);
        if (++kept < room) continue;
        const auto kth = first + static_cast<std::ptrdiff_t>(k - 1);
        std::nth_element(first, kth, first + static_cast<std::ptrdiff_t>(kept),
                         less);
        kept = k;
        full = true;
      }
    };
    pass(0);
    if (!full && kept < k && bound) {
      // Fewer than k rows come before the bound, all of them kept: the
      // rows passed over are looked at again, without it.
      bound.reset();
      pass(kept);
    }
    const auto end = first + static_cast<std::ptrdiff_t>(std::min(k, kept));
    if (kept > k) {
      std::nth_element(first, end - 1,
                       first + static_cast<std::ptrdiff_t>(kept), less);
    }
    std::sort(first, end, less);
  }

  // A page far from the places known (a scroll bar dropped at a new place):
  // puts the rows of places [from, from + ahead) in order, `ahead` as a page
  // after a run would take, with about one and a half passes over the
  // stretch around them instead of a selection of place `from` (several
  // passes) and another pass to set apart the rows ahead. Two rows of a
  // sample of the stretch, one that a little fewer rows than `from` come
  // before and one a little more than the last of those, split the stretch
  // into the rows before, between and after them (a partition by the first,
  // then one of the rest by the second: a pass sorting three ways at once
  // mispredicts a branch at nearly every row and took longer); only those
  // between, a few times the rows wanted, are looked at again. False, with no
  // place known, when the stretch is too short to be worth it or the sample was
  // off (the rows wanted are not all between); the stretch's rows are then only
  // moved within it.
  template <typename Less>
  bool JumpTo(size_t from, size_t k, const Less& less) {
    size_t lo = 0;
    size_t hi = slots_.size();
    for (const Run& r : runs_) {
      if (r.to <= from) {
        lo = r.to;
      } else {
        hi = r.from;
        break;
      }
    }
    const size_t n = hi - lo;
    constexpr size_t kSample = 1023;
    if (hi <= from || n < 16 * kSample || n < 64 * k) return false;
    const size_t ahead = std::max(
        k, static_cast<size_t>(std::sqrt(static_cast<double>(hi - from) *
                                         static_cast<double>(k))));
    const size_t cut = std::min(hi, from + ahead);
    // The places [from, last] must fall between the two rows.
    const size_t last = cut < hi ? cut : hi - 1;
    std::vector<uint32_t> sample(kSample);
    for (size_t i = 0; i < kSample; ++i) {
      sample[i] =
          slots_[lo + (i * n + (i * 2654435761u) % (n / kSample)) / kSample];
    }
    std::sort(sample.begin(), sample.end(), less);
    // About five standard deviations of a sample's place either side.
    constexpr ptrdiff_t kMargin = 80;
    const ptrdiff_t below =
        static_cast<ptrdiff_t>((from - lo) * kSample / n) - kMargin;
    const ptrdiff_t above =
        static_cast<ptrdiff_t>((last - lo) * kSample / n) + 1 + kMargin;
    const std::optional<uint32_t> first =
        below >= 0 ? std::optional<uint32_t>(sample[below]) : std::nullopt;
    const std::optional<uint32_t> end =
        cut < hi && above < static_cast<ptrdiff_t>(kSample)
            ? std::optional<uint32_t>(sample[above])
            : std::nullopt;
    // Before `first`, then after `end`: each a partition of what is left.
    const auto at = [&](size_t p) {
      return slots_.begin() + static_cast<std::ptrdiff_t>(p);
    };
    size_t m0 = lo, m1 = hi;
    if (first) {
      m0 = static_cast<size_t>(
          std::partition(at(lo), at(hi),
                         [&](uint32_t s) { return less(s, *first); }) -
          slots_.begin());
    }
    if (m0 > from) return false;
    if (end) {
      m1 = static_cast<size_t>(
          std::partition(at(m0), at(hi),
                         [&](uint32_t s) { return !less(*end, s); }) -
          slots_.begin());
    }
    if (m1 <= last) return false;
    Select(at(m0), at(from), at(m1), less);
    if (cut < hi) Select(at(from + 1), at(cut), at(m1), less);
    std::sort(at(from + 1), at(std::min(cut, m1)), less);
    AddRun(from, cut < hi ? cut + 1 : cut);
    return true;
  }

  // std::nth_element, with a pivot that rows in a few runs cannot defeat.
  // The partitions before a selection leave rows written in order in a few
  // runs, some reversed, and the median of three rows that std::nth_element
  // takes as its pivot is then near an end of the stretch at every step: at
  // the middle of a lane sorted newest first it compared each row some
  // thirty times. The median of nine rows spread over the stretch falls well
  // within it for such runs; each step keeps the side holding `nth`, and a
  // short stretch, or one that a step hardly shortened, is left to
  // std::nth_element (at worst as before).
  template <typename It, typename Less>
  static void Select(It first, It nth, It last, const Less& less) {
    constexpr std::ptrdiff_t kShort = 1024;
    const auto median = [&](It a, It b, It c) {
      if (less(*a, *b)) return less(*b, *c) ? b : (less(*a, *c) ? c : a);
      return less(*a, *c) ? a : (less(*b, *c) ? c : b);
    };
    while (last - first > kShort) {
      const std::ptrdiff_t n = last - first;
      const std::ptrdiff_t step = n / 9;
      const It m = first + step / 2;
      const auto pivot =
          *median(median(m, m + step, m + 2 * step),
                  median(m + 3 * step, m + 4 * step, m + 5 * step),
                  median(m + 6 * step, m + 7 * step, m + 8 * step));
      const It split = std::partition(
          first, last, [&](const auto& s) { return less(s, pivot); });
      if (nth < split) {
        last = split;
      } else {
        first = split;
      }
      if (last - first > n - n / 8) break;
    }
    std::nth_element(first, nth, last, less);
  }

  // Puts the row of place p where it belongs, moving only rows between the
  // runs on either side of it.
  template <typename Less>
  void Place(size_t p, const Less& less) {
    size_t lo = 0;
    size_t hi = slots_.size();
    for (const Run& r : runs_) {
      if (r.to <= p) {
        lo = r.to;
      } else if (r.from <= p) {
        return;
      } else {
        hi = r.from;
        break;
      }
    }
    std::nth_element(slots_.begin() + static_cast<std::ptrdiff_t>(lo),
                     slots_.begin() + static_cast<std::ptrdiff_t>(p),
                     slots_.begin() + static_cast<std::ptrdiff_t>(hi), less);
    AddRun(p, p + 1);
  }

  void AddRun(size_t from, size_t to) {
    auto it = std::lower_bound(runs_.begin(), runs_.end(), from,
                               [](const Run& r, size_t f) { return r.to < f; });
    // `it` is the first run that touches or follows [from, to): merge every
    // run that touches it.
    auto end = it;
    while (end != runs_.end() && end->from <= to) {
      from = std::min(from, end->from);
      to = std::max(to, end->to);
      ++end;
    }
    it = runs_.erase(it, end);
    runs_.insert(it, Run{from, to});
  }

  std::vector<uint32_t> slots_;
  std::vector<Run> runs_;
};

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_SLOT_ORDER_H_
