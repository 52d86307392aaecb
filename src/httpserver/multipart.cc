/*
 * Cuts a multipart/form-data body into parts, copying only the bytes and header values a part
 * keeps. ReadMultipart loads the capped body and passes it with the Content-Type to
 * ParseMultipart, which takes the boundary through Param and then walks the body from one
 * delimiter to the next. Param also reads the field and file names out of a part's headers. A
 * failed step returns an error instead of the parts collected so far. File and Value then search
 * the finished parts in body order.
 */
#include "httpserver/multipart.h"

#include <algorithm>
#include <cctype>

namespace orvane::httpserver {
namespace {

base::Error Bad(std::string what) {
  return base::Error(base::ErrorKind::kInvalidArgument,
                     "multipart body: " + std::move(what));
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: std::tolower is undefined for a negative char, which
  // bytes above 127 can be.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// The value of a parameter of a header ("boundary", "name", "filename"):
// a quoted string (backslash escapes taken) or a bare token.
std::optional<std::string> Param(std::string_view header,
                                 std::string_view want) {
  // Whatever stands before the first ";" is the header's main value and is skipped. Keys are
  // lowered before the comparison, so `want` must be given in lower case.
  size_t i = header.find(';');
  while (i != std::string_view::npos && i < header.size()) {
    ++i;
    while (i < header.size() && (header[i] == ' ' || header[i] == '\t')) ++i;
    size_t eq = header.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string key = Lower(TrimSpace(header.substr(i, eq - i)));
    size_t j = eq + 1;
    std::string value;
    if (j < header.size() && header[j] == '"') {
      ++j;
      while (j < header.size() && header[j] != '"') {
        if (header[j] == '\\' && j + 1 < header.size()) ++j;
        value.push_back(header[j++]);
      }
      if (j < header.size()) ++j;  // the closing quote
      // The search resumes after the closing quote, so a ";" inside a quoted value, as in
      // name="a;b", does not end the parameter.
      i = header.find(';', j);
    } else {
      size_t end = header.find(';', j);
      value = std::string(TrimSpace(
          header.substr(j, end == std::string_view::npos ? end : end - j)));
      i = end;
    }
    if (key == want) return value;
  }
  return std::nullopt;
}

}  // namespace

// The pointer refers into `parts`, so it holds only while that vector is alive and unchanged.
const FormPart* FormData::File(std::string_view name) const {
  for (const FormPart& p : parts) {
    if (p.name == name && !p.filename.empty()) return &p;
  }
  return nullptr;
}

std::optional<std::string> FormData::Value(std::string_view name) const {
  for (const FormPart& p : parts) {
    if (p.name == name) return p.body;
  }
  return std::nullopt;
}

base::Result<FormData> ParseMultipart(std::string_view content_type,
                                      std::string_view body) {
  if (!Lower(TrimSpace(content_type)).starts_with("multipart/form-data")) {
    return base::Fail(Bad("not a form upload"));
  }
  // Read from the original header, not the lowered copy, because the boundary's case must match
  // the body: "XyZ" and "xyz" differ.
  std::optional<std::string> boundary = Param(content_type, "boundary");
  if (!boundary || boundary->empty() || boundary->size() > 200) {
    return base::Fail(Bad("no boundary"));
  }
  const std::string delim = "--" + *boundary;
  // Text ahead of the first delimiter is a preamble and is dropped.
  size_t pos = body.find(delim);
  if (pos == std::string_view::npos) return base::Fail(Bad("no parts"));
  FormData out;
  for (;;) {
    // At the top of each turn `pos` is on the first "-" of a delimiter.
    pos += delim.size();
    if (body.substr(pos, 2) == "--") return out;  // the closing boundary
    if (body.substr(pos, 2) != "\r\n") return base::Fail(Bad("bad boundary"));
    pos += 2;
    size_t head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos)
      return base::Fail(Bad("a part has no headers"));
    FormPart part;
    std::string_view head = body.substr(pos, head_end - pos);
    while (!head.empty()) {
      size_t eol = head.find("\r\n");
      std::string_view line = head.substr(0, eol);
      // The last header line has no line end of its own, so an empty remainder ends the loop.
      head = eol == std::string_view::npos ? "" : head.substr(eol + 2);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string key = Lower(TrimSpace(line.substr(0, colon)));
      std::string_view value = TrimSpace(line.substr(colon + 1));
      if (key == "content-disposition") {
        part.name = Param(value, "name").value_or("");
        part.filename = Param(value, "filename").value_or("");
      } else if (key == "content-type") {
        part.content_type = std::string(value);
      }
    }
    size_t start = head_end + 4;
    // A boundary line is the delimiter followed by a line end or "--"; the
    // same text inside a part is content.
    const std::string line = "\r\n" + delim;
    size_t next = body.find(line, start);
    while (next != std::string_view::npos) {
      std::string_view after = body.substr(next + line.size(), 2);
      if (after == "\r\n" || after == "--") break;
      next = body.find(line, next + 1);
    }
    if (next == std::string_view::npos)
      return base::Fail(Bad("the body ends inside a part"));
    // `next` is at the line end before the delimiter, which belongs to the boundary and not to the
    // content. An empty part has next == start.
    part.body = std::string(body.substr(start, next - start));
    out.parts.push_back(std::move(part));
    // Skips that line end, leaving `pos` on the delimiter as the loop expects.
    pos = next + 2;
  }
}

base::Result<FormData> ReadMultipart(Request& req, size_t max_bytes) {
  ORVANE_ASSIGN_OR_RETURN(std::string body, req.ReadAll(max_bytes));
  auto type = req.headers().Get("Content-Type");
  // An absent Content-Type becomes an empty view, which ParseMultipart refuses as not a form
  // upload.
  return ParseMultipart(type ? std::string_view(*type) : std::string_view(),
                        body);
}

}  // namespace orvane::httpserver
