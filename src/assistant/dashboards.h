// The dashboard side of a chat proposal: the words for card kinds and sizes
// that both prompts carry, the app's dashboards as the model sees them, the
// repair of an update in which the model left keys out, and the checks every
// added or updated dashboard passes before a proposal is offered, with the
// plain sentence that tells a person why a card was refused.
#ifndef ORVANE_ASSISTANT_DASHBOARDS_H_
#define ORVANE_ASSISTANT_DASHBOARDS_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "design/bundle.h"
#include "design/change.h"
#include "design/dashboard.h"

namespace orvane::assistant {

// The label people read for a card kind ("Number", "Bar chart", ...); empty
// for an unknown kind.
std::string_view CardKindWord(std::string_view kind);
// The label in lower case; "card" for an unknown kind.
std::string KindWords(std::string_view kind);
// "an " before a vowel (either case), else "a ".
std::string WithArticle(std::string_view text);
// "", "a", "a <last> b", "a, b <last> c".
std::string ListWords(const std::vector<std::string>& words,
                      std::string_view last);
// "", "a", "a or b", "a, b or c".
std::string OrWords(const std::vector<std::string>& words);
// The trimmed title in double quotes, or "card N" (1-based).
std::string CardTitle(size_t position, const design::Widget& card);
// "a number can be small or medium", "a donut can only be medium".
std::string SizesSentence(std::string_view kind);
// "Count", "Add up", "Average"; empty for anything else.
std::string_view CalculationWord(std::string_view agg);
// What a card of the kind reads, naming its JSON keys.
std::string CardReads(std::string_view kind);

// The block of the chat prompt and the sentence of the new-app prompt.
const std::string& CardTypesBlock();
const std::string& CardSizesSentence();

// The app's dashboards as the prompt shows them: {label, dashboard {name,
// icon?, widgets}}, each card at the size it is drawn at.
json::Array DashboardsForPrompt(const design::Bundle* bundle);

// Restores, in each "update_dashboard" operation, the keys the model did not
// write (the dashboard's icon and label, a card's size and limit and unknown
// keys), taken from the stored dashboard. Nothing happens when either is
// absent.
void KeepWhatTheModelDidNotWrite(const design::Bundle* current,
                                 design::Change* change);

// The payload of a refused card: the validator's error and the sentence a
// person reads. The error's own text is the validator's.
struct CardRefusal {
  base::Error err;
  std::string plain;
};
const CardRefusal* AsCardRefusal(const base::Error& e);

// Checks every dashboard the change adds or updates (each name once).
base::Status CheckProposedDashboards(const design::Bundle* before,
                                     const design::Bundle* after,
                                     const design::Change* change);
base::Status ValidateChangedCards(const design::Dashboard& proposed,
                                  const design::Dashboard* current,
                                  const design::Application* app);
base::Status CheckCardSources(const design::Dashboard& proposed,
                              const design::Dashboard* current,
                              const design::Bundle& after);
std::string PlainCardRefusal(const design::Dashboard& dashboard,
                             const design::Application* app,
                             const base::Error& err);
std::string PlainCardWords(size_t position, const design::Widget& card);
// Both cards encode to the same JSON.
bool SameCard(const design::Widget& a, const design::Widget& b);

// The dashboard of that name, or nullptr.
const design::Dashboard* DashboardByName(const design::Bundle* bundle,
                                         std::string_view name);

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_DASHBOARDS_H_
