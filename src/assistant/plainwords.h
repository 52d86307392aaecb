// The app's own words in the assistant's replies: identifiers of record
// types, fields, views and dashboards (such as due_date) become the labels
// the app shows, dashboard card ids become the cards' titles, and card-kind
// words written with capitals inside a sentence are lower-cased. Only the
// sentences shown change; proposals and identifiers stay as they are.
#ifndef ORVANE_ASSISTANT_PLAINWORDS_H_
#define ORVANE_ASSISTANT_PLAINWORDS_H_

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/reply.h"
#include "base/error.h"
#include "design/bundle.h"

namespace orvane::assistant {

class PlainWords {
 public:
  // Built from the bundles in order (entries may be null); the first
  // bundle's card titles win, and a name whose label differs between them is
  // spoken of by its humanized name.
  static PlainWords For(const std::vector<const design::Bundle*>& bundles);

  void Rewrite(Reply& reply) const;
  std::string Say(std::string_view text) const;

  // The steps of Say.
  std::string In(std::string_view text) const;
  std::string Parentheticals(std::string_view text) const;
  std::string Echoes(std::string_view text) const;
  std::string LowerKinds(std::string_view text) const;

  const std::map<std::string, std::string, std::less<>>& cards() const {
    return cards_;
  }
  const std::map<std::string, std::string, std::less<>>& names() const {
    return names_;
  }

 private:
  std::map<std::string, std::string, std::less<>> cards_;
  std::map<std::string, std::string, std::less<>> names_;
  std::set<std::string, std::less<>> labels_;
};

// At least one letter and at least one "_", "-" or digit.
bool NameShaped(std::string_view text);
// Whether text[start:end] stands inside a sentence.
bool MidSentence(std::string_view text, size_t start, size_t end);

// The sentence a person reads for a refused design change: a card
// refusal's own sentence, else the error's text without its leading
// "apply change: operation N (op): ".
std::string PlainRefusal(const base::Error& err,
                         const design::Bundle* bundle = nullptr);

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_PLAINWORDS_H_
