/*
 * Fetches a tab's CSV, the page listing a spreadsheet's tabs and the page of a tab's cells, and
 * parses the two pages. FetchNamed, Tabs and TabLinks share one path: check the ids, send the
 * request through Get, reword its errors in Transport, map the status, and only then use the body.
 * Get follows redirects itself and asks NextHop before each one, so no address taken from a
 * response is requested unchecked. Cell links pass through UnwrapRedirect and KeptLink before they
 * are returned.
 */
#include "sheetcsv/client.h"

#include <re2/re2.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>
#include <set>

#include "csvload/text.h"
#include "sheetcsv/errors.h"
#include "sheetcsv/html_tokens.h"
#include "sheetcsv/links.h"

namespace orvane::sheetcsv {
namespace {

bool FollowedStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

// What Get hands back from the last hop. The body stays empty unless the status was 200 and the
// caller's WantBody accepted the head.
struct Answer {
  int status = 0;
  net::HeaderMap headers;
  std::string body;
};

// Whether the body of an answer is wanted: a 200 that `want` accepts.
using WantBody = bool (*)(const net::ClientResponse&);

bool AnyBody(const net::ClientResponse&) { return true; }

// GET with the redirect policy. The body is read (within kMaxBody) only for
// a 200 the caller wants; other answers end after their head.
base::Result<Answer> Get(net::HttpClient& client, const Service& service,
                         std::string url, const base::CancelToken& cancel,
                         std::string_view what, WantBody want) {
  for (int made = 0;;) {
    net::ClientRequest req;
    req.url = url;
    req.cancel = cancel;
    req.ca_file = service.ca_file;
    req.connect_to = service.connect_to;
    req.protocols = "https";
    // Fresh for each hop, so the headers of a redirect cannot be mistaken for those of the next
    // response.
    Answer a;
    // The callbacks stop the transfer by returning false; these flags tell such a stop from a
    // failure of the transport.
    bool after_head = false, too_large = false;
    auto st = client.Stream(
        req,
        [&](const net::ClientResponse& r) {
          a.status = r.status;
          a.headers = r.headers;
          if (r.status != 200 || !want(r)) {
            after_head = true;
            return false;
          }
          return true;
        },
        [&](std::string_view data) {
          // Tested before the append, so the body never grows past kMaxBody, while one of exactly
          // that size still passes.
          if (a.body.size() + data.size() > kMaxBody) {
            too_large = true;
            return false;
          }
          a.body.append(data);
          return true;
        });
    ++made;
    // Has to come before the look at st, or going over the cap would be reported as whatever error
    // the stopped stream gives.
    if (too_large) return base::Fail(BodyTooLarge(what, kMaxBody));
    if (!st) {
      // A stop after the head is expected and its error is dropped, unless the caller cancelled in
      // the meantime.
      if (!after_head || cancel.Cancelled()) {
        return base::Fail(std::move(st).error());
      }
    }
    auto location = a.headers.Get("Location");
    if (FollowedStatus(a.status) && location.has_value()) {
      // The current url is the base for a relative Location, and `made` already counts the request
      // just sent.
      ORVANE_ASSIGN_OR_RETURN(url, NextHop(service, url, *location, made));
      continue;
    }
    return a;
  }
}

// A failure of the request itself: the sign-in redirect stays itself, a cap
// or a cancellation is passed on, anything else is the service unreachable.
base::Error Transport(base::Error e) {
  // Errors from NextHop arrive here too, through Get, so a refused redirect or too many of them
  // also gets the prefix below.
  if (Is(e, Sentinel::kNotShared)) return ErrNotShared();
  if (e.Is(base::ErrorKind::kTooLarge) || e.Is(base::ErrorKind::kCancelled)) {
    return e;
  }
  return std::move(e).Wrap("reach Google Sheets");
}

bool HostIs(std::string_view host, std::string_view want) {
  return host == want;
}

bool UnderDomain(std::string_view host, std::string_view domain) {
  // The size test demands at least one character before the dot and keeps the index in range.
  // Under "example.com", "a.example.com" has its dot at 13 - 11 - 1 = 1 and passes;
  // "badexample.com" has a "d" at 2 and fails.
  return host.size() > domain.size() + 1 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

base::Status CheckIDs(const Service& service, std::string_view id,
                      std::string_view gid) {
  // An empty gid passes, as it means that no tab was named; an id is required.
  if (!IsSpreadsheetID(id) || (!gid.empty() && !IsGID(gid))) {
    return base::Fail(ErrNotSheetLink(service.doc_host));
  }
  return base::Ok();
}

// Answers that only a redirect or a missing spreadsheet explain.
std::optional<base::Error> CommonStatus(int status) {
  // Redirects that Get followed never reach this point. What does is a 3xx without a Location
  // header, or one outside FollowedStatus, such as 304.
  if (status >= 300 && status <= 399) return ErrNotShared();
  if (status == 404) return ErrNoSpreadsheet();
  return std::nullopt;
}

// Whether a link may be kept: one without a scheme of its own stays as
// written; of the others only those that open a page, a mail or a call (a
// script or inline data is no link a record keeps).
bool KeptLink(std::string_view link) {
  std::string_view t = csvload::Trim(link);
  size_t colon = t.find(':');
  if (colon == std::string_view::npos || colon == 0) return true;
  std::string_view scheme = t.substr(0, colon);
  if (!csvload::IsAsciiLetter(scheme[0])) return true;
  for (char c : scheme) {
    // A character that no scheme may hold means the colon belongs to something else: "notes/a:b"
    // has a slash before it and is kept as a relative link.
    if (!csvload::IsAsciiLetter(c) && !csvload::IsAsciiDigit(c) && c != '+' &&
        c != '-' && c != '.') {
      return true;
    }
  }
  // Schemes ignore case, so "HTTPS:" has to compare equal to "https".
  std::string lower = csvload::LowerAscii(scheme);
  return lower == "http" || lower == "https" || lower == "mailto" ||
         lower == "tel";
}

}  // namespace

base::Result<std::string> NextHop(const Service& service, std::string_view from,
                                  std::string_view location, int made) {
  // With 4 requests made the fifth may still go out; with 5 the redirect is refused before its
  // address is looked at.
  if (made >= kMaxRequests) {
    return base::Fail(base::ErrorKind::kIo, "too many redirects");
  }
  auto base_url = boost::urls::parse_uri(from);
  auto ref = boost::urls::parse_uri_reference(location);
  boost::urls::url next;
  if (!base_url || !ref || !boost::urls::resolve(*base_url, *ref, next)) {
    // The cut at 200 bytes bounds how much of a long header ends up in the message.
    return base::Fail(base::ErrorKind::kIo,
                      "refusing redirect off Google (" +
                          std::string(location.substr(0, 200)) + ")");
  }
  std::string host = csvload::LowerAscii(next.encoded_host());
  // Comes before the scheme and domain tests, because a redirect to sign in should be told as a
  // sheet that is not shared, not as a refused address.
  if (host == service.signin_host) return base::Fail(ErrNotShared());
  const bool https = csvload::LowerAscii(next.scheme()) == "https";
  // Only a registered name can match, so a numeric address is refused whatever the settings hold.
  const bool ours = next.host_type() == boost::urls::host_type::name &&
                    (HostIs(host, service.doc_host) ||
                     UnderDomain(host, service.content_domain));
  if (!https || !ours || next.has_userinfo()) {
    return base::Fail(base::ErrorKind::kIo,
                      "refusing redirect off Google (" +
                          std::string(next.encoded_host_and_port()) + ")");
  }
  // Returned as a string of its own, because Get assigns it to the very string that `from` views.
  return std::string(next.buffer());
}

base::Result<Export> FetchNamed(net::HttpClient& client, const Service& service,
                                std::string_view id, std::string_view gid,
                                const base::CancelToken& cancel) {
  ORVANE_RETURN_IF_ERROR(CheckIDs(service, id, gid));
  // An HTML response is turned down at its head, so its body is not read; the same test further
  // down turns it into ErrNotShared.
  auto a = Get(client, service, ExportURL(service, id, gid), cancel,
               "the tab's CSV export", [](const net::ClientResponse& r) {
                 return r.headers.GetOr("Content-Type").find("html") ==
                        std::string_view::npos;
               });
  if (!a) return base::Fail(Transport(std::move(a).error()));
  if (auto e = CommonStatus(a->status)) return base::Fail(std::move(*e));
  // Blamed on the tab only if one was named; a 400 without a gid falls through to the general
  // refusal.
  if (a->status == 400 && !gid.empty()) {
    return base::Fail(ErrNoSuchTab(gid));
  }
  if (a->status == 429 || a->status >= 500) {
    return base::Fail(base::ErrorKind::kUnavailable,
                      "Google Sheets answered " + std::to_string(a->status) +
                          " for the export \xE2\x80\x94 try again in a minute");
  }
  if (a->status != 200) {
    return base::Fail(
        base::ErrorKind::kIo,
        "Google Sheets refused the export (HTTP " + std::to_string(a->status) +
            ") \xE2\x80\x94 check that the link opens in a private browser "
            "window, then paste it again");
  }
  if (a->headers.GetOr("Content-Type").find("html") != std::string_view::npos) {
    return base::Fail(ErrNotShared());
  }
  return Export{std::move(a->body),
                ExportName(a->headers.GetOr("Content-Disposition"))};
}

base::Result<std::vector<Tab>> Tabs(net::HttpClient& client,
                                    const Service& service, std::string_view id,
                                    const base::CancelToken& cancel) {
  if (!IsSpreadsheetID(id))
    return base::Fail(ErrNotSheetLink(service.doc_host));
  auto a = Get(client, service, TabListURL(service, id), cancel,
               "the spreadsheet's page of tabs", AnyBody);
  if (!a) return base::Fail(Transport(std::move(a).error()));
  if (auto e = CommonStatus(a->status)) return base::Fail(std::move(*e));
  if (a->status != 200) return base::Fail(ErrTabList());
  std::vector<Tab> tabs = ParseTabList(a->body);
  // After a success callers can count on at least one tab.
  if (tabs.empty()) return base::Fail(ErrTabList());
  return tabs;
}

base::Result<std::vector<CellLink>> TabLinks(net::HttpClient& client,
                                             const Service& service,
                                             std::string_view id,
                                             std::string_view gid,
                                             const base::CancelToken& cancel) {
  ORVANE_RETURN_IF_ERROR(CheckIDs(service, id, gid));
  auto a = Get(client, service, CellViewURL(service, id, gid), cancel,
               "the tab's page of cells", AnyBody);
  if (!a) return base::Fail(Transport(std::move(a).error()));
  if (auto e = CommonStatus(a->status)) return base::Fail(std::move(*e));
  if (a->status != 200) return base::Fail(ErrTabList());
  // A tab without links is a success with an empty list, unlike an empty result in Tabs.
  return ParseCellLinks(a->body, service);
}

std::vector<Tab> ParseTabList(std::string_view page) {
  // The name group takes a backslash together with the character after it, so an escaped quote
  // does not end the name. Barring braces between name and gid keeps a match from running into the
  // next entry and pairing a name with another tab's gid.
  static const RE2 kEntry(
      R"re(items\.push\(\{name: "((?:[^"\\]|\\.)*)"[^{}]*?gid: "([0-9]+)")re");
  std::vector<Tab> tabs;
  std::set<std::string> seen;
  re2::StringPiece in(page.data(), page.size());
  std::string name, gid;
  while (RE2::FindAndConsume(&in, kEntry, &name, &gid)) {
    // The first entry for a gid wins; later ones are dropped, even under another name.
    if (!seen.insert(gid).second) continue;
    // Unescaping goes first, so that spaces written as escapes, such as \x20, are trimmed at the
    // ends too.
    tabs.push_back({gid, std::string(csvload::Trim(UnescapeJS(name)))});
  }
  return tabs;
}

std::string UnescapeJS(std::string_view s) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  auto code_of = [&](std::string_view digits, char32_t& out) {
    out = 0;
    for (char c : digits) {
      int h = hex(c);
      if (h < 0) return false;
      out = out * 16 + static_cast<char32_t>(h);
    }
    return true;
  };
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // A backslash at the very end, or before a newline, escapes nothing here and is copied as it
    // stands.
    if (s[i] != '\\' || i + 1 >= s.size() || s[i + 1] == '\n') {
      out.push_back(s[i++]);
      continue;
    }
    char e = s[i + 1];
    char32_t code = 0;
    // The length test ensures that both digits are there: \x41 gives 4 * 16 + 1 = 65, the letter
    // A, and uses up four bytes.
    if (e == 'x' && i + 4 <= s.size() && code_of(s.substr(i + 2, 2), code)) {
      csvload::AppendUtf8(out, code);
      i += 4;
    } else if (e == 'u' && i + 6 <= s.size() &&
               code_of(s.substr(i + 2, 4), code)) {
      // Surrogate codes have no valid UTF-8 form, so the replacement character stands in for them.
      csvload::AppendUtf8(out,
                          code >= 0xD800 && code <= 0xDFFF ? 0xFFFD : code);
      i += 6;
    } else if (e == 'x' || e == 'u') {
      // Too few digits, or ones that are not hex, leave the escape as written: \x4 comes out
      // unchanged, its 4 copied on the next round.
      out.append(s.substr(i, 2));
      i += 2;
    } else if (e == 'n' || e == 'r' || e == 't') {
      out.push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : '\t');
      i += 2;
    } else {
      // A backslash before any other character gives that character (a whole
      // UTF-8 sequence when it starts one).
      size_t j = i + 1;
      csvload::NextRune(s, j);
      out.append(s.substr(i + 1, j - (i + 1)));
      i = j;
    }
  }
  return out;
}

std::string UnwrapRedirect(std::string_view link, const Service& service) {
  auto u = boost::urls::parse_uri_reference(link);
  // Text that does not parse as a URL is passed through, not dropped; whether to keep it is left
  // to the caller.
  if (!u) return std::string(link);
  if (!csvload::EqualFoldAscii(u->encoded_host(), service.redirect_host) ||
      u->encoded_path() != "/url") {
    return std::string(link);
  }
  for (auto p : u->params()) {
    // The parameters come back percent-decoded, so %3A in the wrapped target is already a colon.
    // Only the first q counts; if it is empty the wrapper itself is returned.
    if (p.key != "q") continue;
    if (p.has_value && !p.value.empty()) return p.value;
    break;
  }
  return std::string(link);
}

std::vector<CellLink> ParseCellLinks(std::string_view html,
                                     const Service& service) {
  std::vector<CellLink> links;
  // Both start at -1 because the start tags count up before the cell is used, which makes the
  // first row and the first cell 0. AlignLinks relies on these positions when it shifts them onto
  // the CSV grid.
  int row = -1, col = -1;
  bool in_cell = false;
  std::string text, link;
  Tokenize(html, [&](const HtmlToken& t) {
    switch (t.type) {
      case HtmlToken::Type::kStartTag:
        if (t.name == "tr") {
          // A cell left open by its row ends with it.
          ++row;
          col = -1;
          in_cell = false;
        } else if (t.name == "td" || t.name == "th") {
          ++col;
          in_cell = true;
          // Clearing at the start tag also drops what an unclosed cell before this one had
          // gathered.
          text.clear();
          link.clear();
        } else if (t.name == "a" && in_cell && !t.attributes.empty()) {
          for (const auto& [k, v] : t.attributes) {
            if (k != "href") continue;
            std::string target = UnwrapRedirect(v, service);
            // Tested after unwrapping, so that the scheme judged is the target's own and not the
            // wrapper's. A later anchor in the same cell replaces an earlier one if its target is
            // kept; a refused target leaves the earlier link in place.
            if (KeptLink(target)) link = std::move(target);
            break;
          }
        }
        break;
      case HtmlToken::Type::kText:
        // Text is gathered from the whole cell, not just the anchor, since AlignLinks compares it
        // with a full CSV cell.
        if (in_cell) text += t.text;
        break;
      case HtmlToken::Type::kEndTag:
        if (t.name == "td" || t.name == "th") {
          // Cells without a link are not stored but were still counted in col. Testing in_cell
          // keeps a stray end tag from storing the same link twice.
          if (in_cell && !link.empty()) {
            links.push_back({row, col, std::string(csvload::Trim(text)), link});
          }
          in_cell = false;
        }
        break;
    }
    return true;
  });
  return links;
}

}  // namespace orvane::sheetcsv
