// Field names and labels from headers: a unique snake-case name per column, and
// a label a person would write, undoing the habits of exports (glued words,
// underscores, shouting files, hyphenated headers, contact slot columns, a
// shared prefix, "friendly" twins).
#ifndef ORVANE_CSVLOAD_LABELS_H_
#define ORVANE_CSVLOAD_LABELS_H_

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "csvload/text.h"

namespace orvane::csvload {

struct InferredField;

std::string FieldNameFrom(std::string_view header, size_t index);
std::string UniqueName(const std::string& name, std::set<std::string>& taken);
std::string HumanLabel(std::string_view header);
std::vector<std::string> SharedPrefixLabels(const Row& headers);
bool LabelTaken(const std::vector<std::string>& labels, size_t index,
                std::string_view text);
void LabelResponsesByQuestion(const Row& headers, const std::vector<Row>& rows,
                              std::vector<InferredField>& fields);

std::optional<std::string> GoogleSlotLabel(std::string_view text);
std::optional<std::string> GluedWordsLabel(std::string_view text);
std::optional<std::string> UnderscoreWordsLabel(std::string_view text);
bool IsKebab(std::string_view header);
bool ShoutingFile(const Row& headers);
void DropFriendlySuffix(std::vector<std::string>& labels);
// Labels a person can tell apart: a blank one is named by its column
// ("Column 3"), and one met again, ignoring case, gets the next number not
// taken ("Phone 2").
void DistinctLabels(std::vector<std::string>& labels);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_LABELS_H_
