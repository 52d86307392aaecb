/*
 * Turns an export into its JSON text, chooses the paths and names used in it, and words a note on
 * the files left out. An attachment's path links these steps: while it is empty, the JSON omits it
 * and the note lists the file, so paths must be settled before either is produced. UniquePath
 * cleans a name with SanitizeName and records its choice in a set that the caller shares between
 * calls.
 */
#include "appexport/appexport.h"

#include <cctype>

#include "base/ascii.h"
#include "base/quote.h"
#include "fmt/format.h"

namespace orvane::appexport {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// The extension of a name: from its last ".", dot included; "" without one.
std::pair<std::string, std::string> SplitExt(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

// Compares whole paths in lower case, so "A.txt" and "a.txt" in one folder clash and would not
// overwrite each other on a file system that ignores case. False means the path was already taken.
bool Claim(std::set<std::string>& used, const std::string& candidate) {
  return used.insert(Lower(candidate)).second;
}

}  // namespace

// Empty optional texts are left out rather than written as "".
json::Value Attachment::ToJSON() const {
  json::Object o;
  o.Set("uuid", uuid);
  o.Set("filename", filename);
  if (!mime_type.empty()) o.Set("mimeType", mime_type);
  o.Set("size", size);
  if (!sha256.empty()) o.Set("sha256", sha256);
  o.Set("createdAt", created_at);
  o.Set("state", state);
  o.Set("status", status);
  if (!doc_uuid.empty()) o.Set("docUuid", doc_uuid);
  if (!path.empty()) o.Set("path", path);
  return o;
}

// The two counts are written as stored, not worked out from the lists, so whoever fills the export
// must keep them in step.
json::Value Export::ToJSON() const {
  json::Object o;
  o.Set("orvaneforms_export", format);
  o.Set("app", json::Object{{"name", app.name}, {"uuid", app.uuid}});
  o.Set("documentCount", document_count);
  o.Set("attachmentCount", attachment_count);
  json::Array docs;
  docs.reserve(documents.size());
  for (const Document& d : documents) {
    // A copy, since the attachments are merged into the record and the export itself must stay as
    // it is.
    json::Object fields = d.fields;
    if (!d.attachments.empty()) {
      json::Array files;
      for (const Attachment& a : d.attachments) files.push_back(a.ToJSON());
      // "attachments" sorts first among the record's keys.
      json::Object sorted;
      sorted.Set("attachments", std::move(files));
      for (auto& [k, v] : fields) sorted.Set(k, v);
      fields = std::move(sorted);
    }
    docs.push_back(std::move(fields));
  }
  o.Set("documents", std::move(docs));
  if (!deleted_record_files.empty()) {
    json::Array files;
    for (const Attachment& a : deleted_record_files)
      files.push_back(a.ToJSON());
    o.Set("deletedRecordFiles", std::move(files));
  }
  return o;
}

std::string Export::RecordsJSON() const {
  std::string out = json::WriteIndented(ToJSON(), 2);
  out.push_back('\n');
  return out;
}

// Any status other than the three tested here gives the record's own folder.
std::string Folder(std::string_view doc_uuid, std::string_view status) {
  std::string d(doc_uuid);
  if (status == kStatusEarlierVersion) return d + "/earlier-versions";
  if (status == kStatusRemoved) return d + "/removed";
  if (status == kStatusDeletedRecord) return "deleted-records/" + d;
  return d;
}

// Tries the plain name, then adds the last 8 characters of the file's uuid, then a number from 2
// up. With a uuid ending in 00000001, a second "a.txt" becomes "a-00000001.txt" and a further
// clash "a-00000001-2.txt". The path returned keeps its case; only the entry in the set is
// lowered.
std::string UniquePath(std::string_view folder, std::string_view filename,
                       std::string_view file_uuid,
                       std::set<std::string>& used) {
  std::string name = SanitizeName(filename);
  if (name.empty()) name = "file";
  const std::string prefix = "attachments/" + std::string(folder) + "/";
  std::string candidate = prefix + name;
  if (Claim(used, candidate)) return candidate;
  auto [stem, ext] = SplitExt(name);
  std::string_view tail =
      file_uuid.size() > 8 ? file_uuid.substr(file_uuid.size() - 8) : file_uuid;
  candidate = fmt::format("{}{}-{}{}", prefix, stem, tail, ext);
  for (int n = 2; !Claim(used, candidate); ++n) {
    candidate = fmt::format("{}{}-{}-{}{}", prefix, stem, tail, n, ext);
  }
  return candidate;
}

// Resolves the name as a path and keeps its last part: "x\y/../b.pdf" leaves x and b.pdf, and
// gives "b.pdf". A name that resolves to nothing, such as "a/..", gives "", which UniquePath
// replaces with "file".
std::string SanitizeName(std::string_view filename) {
  std::string s(filename);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  // Rooted, so ".." can never climb above the start.
  std::vector<std::string_view> parts;
  std::string_view rest = s;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view()
                                           : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return "";
  // The parts are views into the local s, so the result has to be a copy.
  return std::string(base::TrimAsciiSpace(parts.back()));
}

std::string Filename(std::string_view app_name, std::string_view ext) {
  std::string out;
  for (char c : app_name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == ' ' || c == '-' || c == '_') {
      out.push_back('-');
    } else if (u < 0x80 && std::isalnum(u)) {
      out.push_back(c);
    }
  }
  // Trims dashes at both ends only: " -Notes- " has become "--Notes--" and gives "Notes", while "A
  // - B" keeps its inner run as "A---B". A name with nothing usable becomes "app".
  size_t b = out.find_first_not_of('-');
  if (b == std::string::npos) {
    out = "app";
  } else {
    out = out.substr(b, out.find_last_not_of('-') - b + 1);
  }
  return out + "-export" + std::string(ext);
}

std::string NotIncludedNote(const Export& e) {
  std::vector<std::string> lines;
  // Every state but the unreadable one is reported as still arriving.
  auto reason = [](const Attachment& a) {
    return a.state == kStateUnreadable ? "it could not be read"
                                       : "it has not finished arriving here";
  };
  for (const Document& d : e.documents) {
    // Stays empty when the record has no title or one that is not a string.
    std::string title;
    if (const json::Value* t = d.fields.Find("title"); t && t->is_string()) {
      title = t->as_string();
    }
    for (const Attachment& a : d.attachments) {
      if (!a.path.empty()) continue;
      lines.push_back(fmt::format("  {}, on {}: {}", a.filename,
                                  base::Quote(title), reason(a)));
    }
  }
  for (const Attachment& a : e.deleted_record_files) {
    if (!a.path.empty()) continue;
    lines.push_back(
        fmt::format("  {}, on a deleted record: {}", a.filename, reason(a)));
  }
  if (lines.empty()) return "";
  std::string out = lines.size() == 1
                        ? std::string("1 file is")
                        : fmt::format("{} files are", lines.size());
  out += " not in this export. Everything else is.\n\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  out.push_back('\n');
  return out;
}

// With nothing missing, add_entry is not called and the result is Ok; otherwise its status is
// passed on.
base::Status WriteNotIncluded(
    const Export& e,
    const std::function<base::Status(std::string_view name,
                                     std::string_view bytes)>& add_entry) {
  std::string note = NotIncludedNote(e);
  if (note.empty()) return base::Ok();
  return add_entry("FILES-NOT-INCLUDED.txt", note);
}

}  // namespace orvane::appexport
