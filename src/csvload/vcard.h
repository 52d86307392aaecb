// vCard contact files (2.1, 3.0, 4.0) into CSV text with one row per contact
// and a fixed family of columns (name, company, e-mails, phones by kind,
// address, birthday, website, note).
#ifndef ORVANE_CSVLOAD_VCARD_H_
#define ORVANE_CSVLOAD_VCARD_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "csvload/read.h"

namespace orvane::csvload {

bool IsVCard(std::string_view bytes);
base::Result<std::string> VCardToCSV(std::string_view bytes,
                                     const ConvertLimits& limits = {});

std::vector<std::string> UnfoldVCard(const std::vector<std::string>& lines);
std::string VCardText(std::string_view value);
std::vector<std::string> VCardParts(std::string_view value);
std::string VCardAddress(std::vector<std::string> parts);
std::string VCardDate(std::string_view text);
std::string PhoneLabel(std::string_view params);
// Quoted-printable bytes decoded; nothing when the text is not valid
// quoted-printable.
std::optional<std::string> DecodeQuotedPrintable(std::string_view text);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_VCARD_H_
