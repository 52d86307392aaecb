/*
 * Builds the client's refusals and recognises them again. Tagged attaches a Tag payload holding
 * the sentinel to an error, and Is reads that payload back, so the wording can change without
 * breaking callers. BodyTooLarge attaches no payload and is told apart by its ErrorKind alone.
 */
#include "sheetcsv/errors.h"

#include <fmt/format.h>

namespace orvane::sheetcsv {
namespace {

struct Tag {
  Sentinel sentinel;
};

base::Error Tagged(base::ErrorKind kind, std::string message, Sentinel s) {
  return base::Error(kind, std::move(message)).WithPayload(Tag{s});
}

}  // namespace

bool Is(const base::Error& error, Sentinel s) {
  // Payload gives null for an error that carries no Tag, such as one from BodyTooLarge, so that
  // error matches no sentinel.
  const Tag* t = error.Payload<Tag>();
  return t != nullptr && t->sentinel == s;
}

base::Error ErrNotSheetLink(std::string_view doc_host) {
  return Tagged(base::ErrorKind::kInvalidArgument,
                fmt::format("that doesn't look like a Google Sheets link "
                            "\xE2\x80\x94 it should start with "
                            "{}/spreadsheets/d/\xE2\x80\xA6",
                            doc_host),
                Sentinel::kNotSheetLink);
}

base::Error ErrNotShared() {
  return Tagged(base::ErrorKind::kForbidden,
                "this sheet isn't shared. In Google Sheets choose Share, then "
                "under General access pick \"Anyone with the link\" (Viewer is "
                "enough), and paste the link again",
                Sentinel::kNotShared);
}

base::Error ErrNoSpreadsheet() {
  return Tagged(base::ErrorKind::kNotFound,
                "Google Sheets has no spreadsheet at that link \xE2\x80\x94 "
                "check the URL",
                Sentinel::kNoSpreadsheet);
}

base::Error ErrNoSuchTab(std::string_view gid) {
  std::string text =
      "this spreadsheet has no tab with the id in that link (the gid= part). "
      "In Google Sheets open the tab you want, copy the link from the address "
      "bar, and paste that";
  // An empty gid leaves the suffix off; "777" ends the sentence with " (gid=777)".
  if (!gid.empty()) text += fmt::format(" (gid={})", gid);
  return Tagged(base::ErrorKind::kNotFound, std::move(text),
                Sentinel::kNoSuchTab);
}

base::Error ErrTabList() {
  return Tagged(base::ErrorKind::kIo,
                "could not read the list of tabs in that spreadsheet",
                Sentinel::kTabList);
}

// Shifting by 20 turns bytes into whole MiB and drops any remainder: a cap of 8388608 prints as 8.
base::Error BodyTooLarge(std::string_view what, size_t cap) {
  return base::Error(base::ErrorKind::kTooLarge,
                     fmt::format("{} is larger than the import limit of {} MiB",
                                 what, cap >> 20));
}

}  // namespace orvane::sheetcsv
