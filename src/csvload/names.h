// Names from files: the record type an upload becomes when none is chosen,
// the name of a new app made from a file, the export noise of outside
// services removed before either, exports recognised outright, and the word
// functions the import's sentences share.
#ifndef ORVANE_CSVLOAD_NAMES_H_
#define ORVANE_CSVLOAD_NAMES_H_

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "csvload/text.h"

namespace orvane::csvload {

// ---- Record-type names from file names ----

// "customers-export-2024-03-05.csv" gives "customer"; never empty.
std::string DocTypeFromFilename(std::string_view name);
std::string DropDatedSuffix(std::string_view text);
std::string ReportOfRows(std::string_view name);
std::string ListedPeople(std::string_view name);
std::string ScopedRecords(std::string_view name);
bool CalendarOfEvents(std::string_view name);
bool TimeScopeWord(std::string_view word);

// "entries" gives "entry", "statuses" "status"; the first rule that applies.
std::string Singularize(std::string_view word);
// "HubSpotContacts" gives "HubSpot Contacts".
std::string SplitCamelWords(std::string_view text);
std::string SplitAtCapitals(std::string_view text);
// "clubRoster" gives "club Roster".
std::string SplitListWord(std::string_view text);
// First letters of words upper-cased, then known brands spelt as they are.
std::string TitleCase(std::string_view text);
// The label of a record type name: "line_item" gives "Line Item".
std::string TypeLabel(std::string_view name);

// The question asked when a name guessed from the file would make a new
// record type beside the app's own; "" when there is nothing to ask.
std::string GuessedCollectionQuestion(std::string_view name, bool guessed,
                                      const std::vector<std::string>& existing);
// Trimmed, first letter upper-cased, a full stop added when it ends in none.
std::string AsSentence(std::string_view text);
// Capitals the headers write ("SKU") kept in a label made from a name.
std::string KeepHeaderCapitals(std::string_view label, const Row& headers);

// ---- Export noise and known exports ----

// The file name without its folders and extension (a leading dot starts no
// extension).
std::string_view FileStem(std::string_view path);

std::string StripExportPrefix(std::string_view name);
std::string StripCopyMarkers(std::string_view name);
std::string StripMeetupDate(std::string_view name);
std::string StripGluedDate(std::string_view name);
std::string StripLeadingDate(std::string_view name);
std::string StripGoogleSheetDefaults(std::string_view name);
std::string StripNotionID(std::string_view name);
std::string StripShopifyExport(std::string_view name);
std::string StripMailchimpExport(std::string_view name);
std::string StripGhostExport(std::string_view name);
std::string StripPatreonExport(std::string_view name);
std::string StripWooCommerceExport(std::string_view name);
std::string StripHubSpotExport(std::string_view name);
std::string StripDiscogsExport(std::string_view name);
std::string StripExportDate(std::string_view name);
std::string StripSearchResults(std::string_view name);
std::string StripTrailingDate(std::string_view name);
std::string StripLeadingAll(std::string_view name);
// "club.roster.2024.1" gives "club roster 2024.1".
std::string SplitInnerDots(std::string_view text);

// The fixed name of an export recognised by its file name and headers, or "".
std::string KnownExportName(std::string_view filename, const Row& headers);
// The name of a shop's item price sheet ("menu_square_import" gives "Menu").
std::optional<std::string> PricedImportSheet(
    std::string_view name, const std::set<std::string>& headers);
bool PricedImportFile(std::string_view filename, const Row& headers);
bool GradebookOfStudents(std::string_view filename, const Row& headers);
// The record type of an upload with no chosen type.
std::string DocTypeFromUpload(std::string_view filename, const Row& headers);

// The name proposed for a new app made from a file.
std::string AppNameFromFilename(std::string_view filename);
std::string FlattenSeparatorsKeepingDates(std::string_view text);
std::string SoftenShouting(std::string_view text);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_NAMES_H_
