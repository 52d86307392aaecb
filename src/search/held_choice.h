// The full-text index reads retired option values by their labels, with the
// same tables the view sort uses (design/held_words.h).
#ifndef ORVANE_SEARCH_HELD_CHOICE_H_
#define ORVANE_SEARCH_HELD_CHOICE_H_

#include "design/held_words.h"

namespace orvane::search {

using design::HeldChoiceWords;
using design::HeldWords;
using design::WordTable;

}  // namespace orvane::search

#endif  // ORVANE_SEARCH_HELD_CHOICE_H_
