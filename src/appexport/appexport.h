// The shape of an app's ZIP export: the "records.json" record, where each
// stored file goes inside the ZIP, the file names of exports, and the note
// that names the files an export had to leave out.
#ifndef ORVANE_APPEXPORT_APPEXPORT_H_
#define ORVANE_APPEXPORT_APPEXPORT_H_

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace orvane::appexport {

// Where a stored file stands towards its record.
inline constexpr std::string_view kStatusCurrent = "current";
inline constexpr std::string_view kStatusEarlierVersion = "earlier_version";
inline constexpr std::string_view kStatusRemoved = "removed";
inline constexpr std::string_view kStatusDeletedRecord = "deleted_record";

// A stored file in state "complete" that could not be read back.
inline constexpr std::string_view kStateUnreadable = "unreadable";

struct Attachment {
  std::string uuid;
  std::string filename;
  std::string mime_type;  // left out when empty
  int64_t size = 0;
  std::string sha256;  // left out when empty
  int64_t created_at = 0;
  std::string state;
  std::string status;
  std::string doc_uuid;  // files of deleted records only
  std::string path;      // empty: not in the ZIP

  json::Value ToJSON() const;
};

struct AppRef {
  std::string uuid;
  std::string name;
};

// One readable record: its JSON object (keys sorted) and its files.
struct Document {
  json::Object fields;
  std::vector<Attachment> attachments;
};

struct Export {
  std::string format = "1";
  AppRef app;
  int64_t document_count = 0;
  int64_t attachment_count = 0;
  std::vector<Document> documents;
  std::vector<Attachment> deleted_record_files;

  json::Value ToJSON() const;
  // "records.json": indented by two spaces, HTML characters escaped, a final
  // line feed.
  std::string RecordsJSON() const;
};

// The ZIP folder of a file under "attachments/": the record UUID, with
// "earlier-versions" or "removed" below it, or "deleted-records/<uuid>".
std::string Folder(std::string_view doc_uuid, std::string_view status);

// A path "attachments/<folder>/<name>" not yet in `used` (compared without
// letter case), added to it. Clashes get the last 8 characters of the file's
// UUID, then a number.
std::string UniquePath(std::string_view folder, std::string_view filename,
                       std::string_view file_uuid, std::set<std::string>& used);

// The last element of a client's file name, with "\" read as a separator and
// "." and ".." resolved; "" for a name that has no element left.
std::string SanitizeName(std::string_view filename);

// "<app name as letters, digits and hyphens>-export<ext>"; "app" for a name
// with nothing left.
std::string Filename(std::string_view app_name, std::string_view ext);

// The text of "FILES-NOT-INCLUDED.txt"; empty when every file is included.
std::string NotIncludedNote(const Export& e);

// Writes the note as the entry "FILES-NOT-INCLUDED.txt" through `add_entry`
// when there is one; its error is returned.
base::Status WriteNotIncluded(
    const Export& e,
    const std::function<base::Status(std::string_view name,
                                     std::string_view bytes)>& add_entry);

}  // namespace orvane::appexport

#endif  // ORVANE_APPEXPORT_APPEXPORT_H_
