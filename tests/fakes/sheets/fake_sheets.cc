#include "fake_sheets.h"

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "base/html.h"
#include "test_cert.h"

namespace orvane::fakes {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using base::HtmlEscape;

namespace {

// Folds ASCII letters only, whatever the locale; other bytes pass unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Keeps letters, digits and "-._~" and writes each other byte as % and two hex digits, so a space
// gives %20 and "é" gives %C3%A9. The loop variable is unsigned because a negative char shifted
// right by 4 would index outside kHex.
std::string PercentEncode(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// A name as the tab list's script writes it: quotes and backslashes escaped,
// characters beyond ASCII as \u escapes.
std::string JsString(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (c == '\n') {
      out += "\\n";
      ++i;
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else {
      // Decode one UTF-8 sequence (the stand-in's own names are valid).
      uint32_t cp = 0;
      int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
      cp = c & (0x3F >> extra);
      for (int k = 1; k <= extra && i + k < s.size(); ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      }
      i += static_cast<size_t>(extra) + 1;
      auto unit = [&](uint32_t u) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u%04x", u);
        out += buf;
      };
      if (cp >= 0x10000) {
        cp -= 0x10000;
        unit(0xD800 + (cp >> 10));
        unit(0xDC00 + (cp & 0x3FF));
      } else {
        unit(cp);
      }
    }
  }
  return out;
}

// Returns the first value of the key as it stands in the query, without percent-decoding. A
// missing key and an empty value both give "", so callers can't tell them apart. With
// "format=csv&gid=1001" the key "gid" gives "1001".
std::string QueryValue(std::string_view query, std::string_view key) {
  size_t i = 0;
  while (i <= query.size()) {
    size_t amp = query.find('&', i);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view part = query.substr(i, amp - i);
    size_t eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == key) {
      return std::string(part.substr(eq + 1));
    }
    i = amp + 1;
  }
  return "";
}

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool drop = false;  // send the head and half the body, then close
};

// An empty body is replaced by a small HTML page showing the status number, so these answers have
// HTML content even where the client asked for CSV.
Reply Status(int status, std::string body = "") {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  r.body = body.empty()
               ? "<html><body>" + std::to_string(status) + "</body></html>"
               : std::move(body);
  return r;
}

Reply Redirect(int status, std::string location) {
  Reply r = Status(status);
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

}  // namespace

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a,"b" becomes "a,""b""". Each row ends in CRLF, the last one too, and a row without
// cells gives an empty line. Links are not part of the output.
std::string SheetCSV(const std::vector<std::vector<SheetCell>>& rows) {
  std::string out;
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) out.push_back(',');
      const std::string& t = row[i].text;
      if (t.find_first_of(",\"\r\n") != std::string::npos) {
        out.push_back('"');
        for (char c : t) {
          if (c == '"') out.push_back('"');
          out.push_back(c);
        }
        out.push_back('"');
      } else {
        out += t;
      }
    }
    out += "\r\n";
  }
  return out;
}

std::vector<std::vector<SheetCell>> SheetRows(
    const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::vector<SheetCell>> out;
  for (const auto& r : rows) {
    std::vector<SheetCell> cells;
    for (const auto& c : r) cells.emplace_back(c);
    out.push_back(std::move(cells));
  }
  return out;
}

// Holds the state shared by the accepting thread, the connection threads and the test's own calls.
// The acceptor, port, folder and CA path are set before the accepting thread starts and are then
// only read until it has been joined, so they need no lock.
struct FakeSheets::Impl {
  // Never run: every socket operation here is a blocking call. It is declared before the acceptor
  // so that it outlives it on destruction.
  asio::io_context io;
  ssl::context tls{ssl::context::tls_server};
  std::unique_ptr<tcp::acceptor> acceptor;
  uint16_t port = 0;
  std::filesystem::path dir;
  std::string ca_file;
  std::thread accepter;
  // Atomic because the accept and request loops read it without holding the mutex.
  std::atomic<bool> stopping{false};

  // Guards the members below it. It is not recursive, so Handle, which locks it, must be called
  // without it held.
  mutable std::mutex mu;
  std::map<std::string, Spreadsheet, std::less<>> sheets;
  std::map<std::string, Fault> faults;  // id|page|gid
  bool direct_exports = false;
  std::vector<SeenRequest> seen;
  std::vector<std::thread> connections;
  std::set<int> open_fds;

  // Page::kExport of sheet "abc" and tab 1001 gives "abc|0|1001"; an empty gid leaves the last
  // part empty and stands for the whole page.
  static std::string FaultKey(std::string_view id, Page page,
                              std::string_view gid) {
    return std::string(id) + "|" + std::to_string(static_cast<int>(page)) +
           "|" + std::string(gid);
  }

  // A fault for the exact tab wins over one for the whole page, even when it is kNone. With
  // kBusy503 scripted for all exports and kNone for tab 1001, that tab is served while the others
  // answer 503.
  Fault FaultFor(std::string_view id, Page page, std::string_view gid) const {
    auto it = faults.find(FaultKey(id, page, gid));
    if (it == faults.end()) it = faults.find(FaultKey(id, page, ""));
    return it == faults.end() ? Fault::kNone : it->second;
  }

  std::string Self(std::string_view target) const {
    return "https://" + std::string(kDocHost) + std::string(target);
  }

  // What a fault answers instead of the page; nothing for kNone and for the
  // faults that serve the page after all.
  std::optional<Reply> FaultReply(Fault f, std::string_view target,
                                  std::string_view body_for_drop) const {
    switch (f) {
      case Fault::kNone:
      case Fault::kRedirectThree:
        return std::nullopt;
      case Fault::kNotFound:
        return Status(404);
      case Fault::kBadRequest:
        return Status(400);
      case Fault::kBusy429:
        return Status(429);
      case Fault::kBusy503:
        return Status(503);
      case Fault::kForbidden:
        return Status(403);
      case Fault::kHtml:
        return Status(200, "<html><body>Sign in to continue</body></html>");
      case Fault::kMultipleChoices:
        return Status(300);
      case Fault::kDrop: {
        Reply r;
        r.headers.emplace_back("Content-Type", "text/csv; charset=utf-8");
        // The drop needs a body to cut in half, so 4096 filler bytes stand in when there are no
        // rows to send.
        r.body = body_for_drop.empty() ? std::string(4096, 'x')
                                       : std::string(body_for_drop);
        r.drop = true;
        return r;
      }
      case Fault::kRedirectOff:
        return Redirect(302, "https://outside.example/steal");
      case Fault::kRedirectHttp:
        return Redirect(
            302, "http://" + std::string(kDocHost) + std::string(target));
      case Fault::kRedirectIP:
        return Redirect(302, "https://127.0.0.1/spreadsheets");
      case Fault::kRedirectSignIn:
        return Redirect(
            302, "https://" + std::string(kSignInHost) + "/ServiceLogin");
      // Adds a parameter at each turn, so the address grows instead of repeating exactly. The
      // path, format and gid stay the same, which makes the next request hit the same fault again.
      case Fault::kRedirectLoop: {
        std::string t(target);
        return Redirect(
            302, Self(t + (t.find('?') == std::string::npos ? "?again=1"
                                                            : "&again=1")));
      }
    }
    return std::nullopt;
  }

  // Builds the CSV answer for both the content host and direct exports. An unset export_name falls
  // back to the title and tab name, while one set to an empty text leaves the name empty and so
  // skips the header.
  Reply ExportBody(const Spreadsheet& s, const SheetTab& tab) const {
    Reply r;
    r.headers.emplace_back("Content-Type", "text/csv; charset=utf-8");
    std::string name =
        tab.export_name.value_or(s.title + " - " + tab.name + ".csv");
    r.body = tab.csv ? *tab.csv : SheetCSV(tab.rows);
    if (name.empty()) return r;
    // The quoted filename takes ASCII only, and a quote or backslash would end or escape the
    // quoted text, so such bytes become "_". The two bytes of "é" turn "cafés" into "caf__s"; the
    // exact name travels in filename*, as caf%C3%A9s.
    std::string plain;
    for (char c : name) {
      plain.push_back(
          static_cast<unsigned char>(c) < 0x80 && c != '"' && c != '\\' ? c
                                                                        : '_');
    }
    r.headers.emplace_back("Content-Disposition",
                           "attachment; filename=\"" + plain +
                               "\"; filename*=UTF-8''" + PercentEncode(name));
    return r;
  }

  std::string TabList(const Spreadsheet& s) const {
    if (s.tab_list) return *s.tab_list;
    std::string page = "<!DOCTYPE html><html><head><title>" +
                       HtmlEscape(s.title) +
                       "</title></head><body><div id=\"sheet-menu\"></div>"
                       "<script>var items = [];\n";
    for (const SheetTab& t : s.tabs) {
      // The address is written with JavaScript escapes, \/ for a slash and \x3d for "=", so a
      // reader has to undo them before the URL can be used. The first tab is recognised by its
      // address in the vector, which works because the loop goes by reference.
      page += "items.push({name: \"" + JsString(t.name) +
              "\", pageUrl: \"https:\\/\\/" + std::string(kDocHost) +
              "\\/spreadsheets\\/d\\/" + s.id +
              "\\/htmlview\\/sheet?headers\\x3dtrue&gid\\x3d" + t.gid +
              "\", gid: \"" + t.gid +
              "\",initialSheet: " + (&t == &s.tabs.front() ? "true" : "false") +
              "});\n";
    }
    page += "</script></body></html>";
    return page;
  }

  std::string CellView(const SheetTab& tab) const {
    if (tab.cell_view) return *tab.cell_view;
    // The widest row sets the number of columns; shorter rows are filled up with empty cells so
    // that every table row has the same width.
    size_t width = 0;
    for (const auto& r : tab.rows) width = std::max(width, r.size());
    // The script holds a table row inside a string. It is script text to an HTML parser, but a
    // reader that merely searches for tags would count it as an extra row.
    std::string page =
        "<html><head><style>.s0{color:#000}</style>"
        "<script>var hidden = \"<tr><td><a href='x'>not a cell</a></td></tr>\";"
        "</script></head><body><div class=\"ritz grid-container\">"
        "<table class=\"waffle\" cellspacing=\"0\" "
        "cellpadding=\"0\"><thead><tr>"
        "<th class=\"row-header freezebar-origin-ltr\"></th>";
    // Column letters start again at A after 26 columns.
    for (size_t c = 0; c < width; ++c) {
      page += "<th id=\"0C" + std::to_string(c) +
              "\" class=\"column-headers-background\">" +
              std::string(1, static_cast<char>('A' + c % 26)) + "</th>";
    }
    page += "</tr></thead><tbody>";
    for (size_t r = 0; r < tab.rows.size(); ++r) {
      page +=
          "<tr style=\"height: 20px\"><th class=\"row-headers-background\">"
          "<div class=\"row-header-wrapper\">" +
          std::to_string(r + 1) + "</div></th>";
      for (size_t c = 0; c < width; ++c) {
        page += "<td class=\"s0\" dir=\"ltr\">";
        if (c < tab.rows[r].size()) {
          const SheetCell& cell = tab.rows[r][c];
          if (!cell.link.empty()) {
            // The link is percent-encoded because its own "&" or "=" would otherwise run into the
            // parameters of the redirect address.
            page += "<a target=\"_blank\" href=\"https://" +
                    std::string(kRedirectHost) +
                    "/url?q=" + HtmlEscape(PercentEncode(cell.link)) +
                    "&amp;sa=D&amp;source=editors\">" + HtmlEscape(cell.text) +
                    "</a>";
          } else {
            page += HtmlEscape(cell.text);
          }
        }
        page += "</td>";
      }
      page += "</tr>";
    }
    page += "</tbody></table></div></body></html>";
    return page;
  }

  // Checks in a fixed order: host, path, scripted fault, unknown spreadsheet, sharing, then tab.
  // The lock is held throughout because the sheet and tab are used by reference, and a Reset or
  // Add from a test could destroy them midway.
  Reply Handle(std::string_view host, std::string_view target) const {
    std::lock_guard lock(mu);
    std::string_view path = target.substr(0, target.find('?'));
    std::string_view query = target.find('?') == std::string_view::npos
                                 ? std::string_view()
                                 : target.substr(target.find('?') + 1);
    // Needs at least one character before the dot: "doc-0.content.sheets.test" matches, while the
    // bare content domain falls through to 421.
    const bool content =
        host.size() > kContentDomain.size() + 1 &&
        host.ends_with(std::string(".") + std::string(kContentDomain));
    if (content) {
      // /export/<id>/<gid>, served after the document host's redirect; hops
      // of a scripted chain carry ?hop=N.
      std::string hop = QueryValue(query, "hop");
      // Counts the chain down one host at a time: hop=2 redirects to doc-1 with hop=1, that one to
      // doc-0 with hop=0, and hop=0 or no hop is served. Faults and sharing are not looked at on
      // these hosts, as they apply on the document host.
      if (!hop.empty() && hop != "0") {
        int n = std::atoi(hop.c_str()) - 1;
        return Redirect(302, "https://doc-" + std::to_string(n) + "." +
                                 std::string(kContentDomain) +
                                 std::string(path) +
                                 "?hop=" + std::to_string(n));
      }
      std::string_view rest = path;
      if (!rest.starts_with("/export/")) return Status(404);
      rest.remove_prefix(8);
      std::string id(rest.substr(0, rest.find('/')));
      std::string gid(rest.find('/') == std::string_view::npos
                          ? ""
                          : rest.substr(rest.find('/') + 1));
      auto it = sheets.find(id);
      if (it == sheets.end()) return Status(404);
      for (const SheetTab& t : it->second.tabs) {
        if (t.gid == gid) return ExportBody(it->second, t);
      }
      return Status(400);
    }
    // Other hosts get 421, the sign-in host among them. A client that follows a sign-in redirect
    // therefore ends here, and its request is still found in the list of seen ones.
    if (host != kDocHost) return Status(421);
    constexpr std::string_view kPrefix = "/spreadsheets/d/";
    if (!path.starts_with(kPrefix)) return Status(404);
    std::string_view rest = path.substr(kPrefix.size());
    std::string id(rest.substr(0, rest.find('/')));
    std::string_view page_path = rest.find('/') == std::string_view::npos
                                     ? ""
                                     : rest.substr(rest.find('/'));
    Page page;
    // An export without format=csv is not a known page and answers 404.
    if (page_path == "/export" && QueryValue(query, "format") == "csv") {
      page = Page::kExport;
    } else if (page_path == "/htmlview") {
      page = Page::kTabList;
    } else if (page_path == "/htmlview/sheet") {
      page = Page::kCellView;
    } else {
      return Status(404);
    }
    std::string gid = QueryValue(query, "gid");
    const Fault fault = FaultFor(id, page, gid);
    auto it = sheets.find(id);
    // A dropped answer is cut from the first tab's rows, whichever page or tab was asked for.
    std::string drop_body;
    if (it != sheets.end() && !it->second.tabs.empty()) {
      drop_body = SheetCSV(it->second.tabs.front().rows);
    }
    // Comes before the lookup result is checked, so a fault also works for a spreadsheet that was
    // never added, and wins over its sharing mode.
    if (auto r = FaultReply(fault, target, drop_body)) return *r;
    if (it == sheets.end()) return Status(404);
    const Spreadsheet& s = it->second;
    if (s.sharing == Sharing::kSignIn) {
      // The full address is encoded so that its own query stays inside the continue parameter.
      return Redirect(
          302, "https://" + std::string(kSignInHost) +
                   "/ServiceLogin?continue=" + PercentEncode(Self(target)));
    }
    if (s.sharing == Sharing::kHtmlPage) {
      return Status(200,
                    "<html><body>Sign in to open this "
                    "spreadsheet</body></html>");
    }
    if (page == Page::kTabList) {
      Reply r;
      r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
      r.body = TabList(s);
      return r;
    }
    const SheetTab* tab = nullptr;
    for (const SheetTab& t : s.tabs) {
      // Without a gid the first tab is taken. The redirect below then carries that tab's own gid,
      // since the content host accepts only an exact match.
      if (gid.empty() || t.gid == gid) {
        tab = &t;
        break;
      }
    }
    if (tab == nullptr) return Status(400);
    if (page == Page::kCellView) {
      Reply r;
      r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
      r.body = CellView(*tab);
      return r;
    }
    // One redirect goes to doc-0 with hop=0, which serves at once. Three start at doc-2 with hop=2
    // and pass through doc-1 to doc-0. This fault only affects exports; the other pages have been
    // answered by now.
    const int hops = fault == Fault::kRedirectThree ? 3 : 1;
    // The three-redirect fault still redirects when exports are served directly.
    if (direct_exports && fault != Fault::kRedirectThree) {
      return ExportBody(s, *tab);
    }
    return Redirect(307, "https://doc-" + std::to_string(hops - 1) + "." +
                             std::string(kContentDomain) + "/export/" + s.id +
                             "/" + tab->gid +
                             "?hop=" + std::to_string(hops - 1));
  }

  // Runs one connection from handshake to close, answering requests in turn for as long as the
  // client keeps it alive.
  void Serve(tcp::socket socket) {
    // Taken before the socket is moved into the stream; the destructor uses the number to break a
    // blocking read.
    int fd = socket.native_handle();
    {
      // The check and the insertion share one lock with the destructor's shutdown loop. A
      // connection is thus either in the set when that loop runs or sees stopping here and leaves;
      // otherwise the destructor could wait forever on an idle client.
      std::lock_guard lock(mu);
      if (stopping) return;
      open_fds.insert(fd);
    }
    boost::system::error_code ec;
    {
      boost::beast::ssl_stream<tcp::socket> stream(std::move(socket), tls);
      stream.handshake(ssl::stream_base::server, ec);
      // Lives across requests because a read may take in bytes that belong to the next one.
      boost::beast::flat_buffer buffer;
      // A failed handshake, such as from a client that rejects the certificate, skips the loop
      // through ec.
      while (!ec && !stopping) {
        http::request<http::string_body> req;
        http::read(stream, buffer, req, ec);
        if (ec) break;
        std::string host = Lower(std::string(req[http::field::host]));
        // Cuts the port, so "docs.sheets.test:8443" compares equal to the document host. A
        // bracketed IPv6 literal has colons of its own and is left whole.
        if (size_t colon = host.rfind(':');
            colon != std::string::npos && host.find(']') == std::string::npos) {
          host.resize(colon);
        }
        std::string target(req.target());
        {
          // Noted before the answer is chosen, so refused requests are listed too. The lock ends
          // with this block because Handle takes it again.
          std::lock_guard lock(mu);
          seen.push_back({host, target});
        }
        Reply reply = Handle(host, target);
        if (reply.drop) {
          std::string head = "HTTP/1.1 200 OK\r\n";
          for (const auto& [k, v] : reply.headers)
            head += k + ": " + v + "\r\n";
          // Promises twice the body and sends half of it: 4096 bytes are announced as 8192 and
          // 2048 go out. The length can therefore never be met, even by a body of one byte.
          head += "Content-Length: " + std::to_string(reply.body.size() * 2) +
                  "\r\n\r\n";
          asio::write(stream, asio::buffer(head), ec);
          asio::write(stream,
                      asio::buffer(reply.body.data(), reply.body.size() / 2),
                      ec);
          // Shuts down the TCP socket under the TLS layer, so the client sees the connection break
          // without a TLS close message.
          stream.next_layer().shutdown(tcp::socket::shutdown_both, ec);
          break;
        }
        http::response<http::string_body> res{
            static_cast<http::status>(reply.status), req.version()};
        for (const auto& [k, v] : reply.headers) res.set(k, v);
        res.body() = std::move(reply.body);
        res.keep_alive(req.keep_alive());
        res.prepare_payload();
        http::write(stream, res, ec);
        if (!res.keep_alive()) break;
      }
      stream.next_layer().close(ec);
    }
    std::lock_guard lock(mu);
    open_fds.erase(fd);
  }

  void Accept() {
    while (!stopping) {
      tcp::socket socket(io);
      boost::system::error_code ec;
      acceptor->accept(socket, ec);
      // The destructor sets stopping before it connects, so the connection that wakes this call is
      // discarded here rather than served.
      if (stopping) break;
      if (ec) continue;
      std::lock_guard lock(mu);
      connections.emplace_back(
          [this, s = std::move(socket)]() mutable { Serve(std::move(s)); });
    }
  }
};

// Returns with the socket already listening, so a client may connect at once; such connections
// wait in the queue until the accepting thread takes them.
base::Result<std::unique_ptr<FakeSheets>> FakeSheets::Start(uint16_t port) {
  // The wildcard covers a single label, which is enough for the doc-N hosts. The host of the
  // wrapped cell links is not among the names.
  auto cert = MakeTestCertificate({std::string(kDocHost),
                                   "*." + std::string(kContentDomain),
                                   std::string(kSignInHost)});
  if (!cert) return base::Fail(cert.error());
  auto impl = std::make_unique<Impl>();
  boost::system::error_code ec;
  impl->tls.use_certificate_chain(asio::buffer(cert->cert_pem), ec);
  if (!ec) {
    impl->tls.use_private_key(asio::buffer(cert->key_pem), ssl::context::pem,
                              ec);
  }
  if (ec) {
    return base::Fail(base::ErrorKind::kInternal,
                      "fake sheets: certificate: " + ec.message());
  }
  // A writable array, because mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/orvane-fake-sheets-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    return base::Fail(base::ErrorKind::kIo, "fake sheets: temporary folder");
  }
  impl->dir = tmpl;
  impl->ca_file = (impl->dir / "ca.pem").string();
  {
    std::ofstream out(impl->ca_file);
    out << cert->ca_pem;
    if (!out) {
      return base::Fail(base::ErrorKind::kIo, "fake sheets: write the CA");
    }
  }
  impl->acceptor = std::make_unique<tcp::acceptor>(impl->io);
  tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
  impl->acceptor->open(at.protocol(), ec);
  // Each step runs only if the one before succeeded, so ec keeps the first error. The address
  // option has to be set before bind to have an effect.
  if (!ec) impl->acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor->bind(at, ec);
  if (!ec) impl->acceptor->listen(64, ec);
  if (ec) {
    return base::Fail(base::ErrorKind::kIo,
                      "fake sheets: listen: " + ec.message());
  }
  // Read back from the socket because port 0 lets the system choose one.
  impl->port = impl->acceptor->local_endpoint().port();
  // The Impl stays at the same address when its unique_ptr is moved, so the thread can keep this
  // pointer.
  Impl* raw = impl.get();
  impl->accepter = std::thread([raw] { raw->Accept(); });
  return std::unique_ptr<FakeSheets>(new FakeSheets(std::move(impl)));
}

FakeSheets::FakeSheets(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FakeSheets::~FakeSheets() {
  // Must come before the wake-up connection; otherwise the accepting thread could serve it and
  // block in accept again.
  impl_->stopping = true;
  {
    // Wakes the accepting thread with a connection of its own.
    asio::io_context io;
    tcp::socket wake(io);
    boost::system::error_code ec;
    wake.connect({asio::ip::make_address("127.0.0.1"), impl_->port}, ec);
  }
  // Once this thread has ended, no further connection threads can be added.
  impl_->accepter.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(impl_->mu);
    // Ends reads that are waiting on idle clients, without which the joins below could hang.
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
    // Moved out so that the joins happen without the lock, which each connection thread needs once
    // more before it ends.
    connections.swap(impl_->connections);
  }
  for (auto& t : connections) t.join();
  boost::system::error_code ec;
  impl_->acceptor->close(ec);
  std::error_code fs_ec;
  std::filesystem::remove_all(impl_->dir, fs_ec);
}

uint16_t FakeSheets::port() const { return impl_->port; }

std::string FakeSheets::CAFile() const { return impl_->ca_file; }

std::vector<std::pair<std::string, std::string>> FakeSheets::Environment()
    const {
  return {
      {"ORVANE_SHEETS_HOST", std::string(kDocHost)},
      {"ORVANE_SHEETS_SIGNIN_HOST", std::string(kSignInHost)},
      {"ORVANE_SHEETS_CONTENT_DOMAIN", std::string(kContentDomain)},
      {"ORVANE_SHEETS_REDIRECT_HOST", std::string(kRedirectHost)},
      {"ORVANE_SHEETS_CA_FILE", impl_->ca_file},
      {"ORVANE_SHEETS_CONNECT", "127.0.0.1:" + std::to_string(impl_->port)}};
}

// The gid sits in the fragment, which HTTP clients do not send, so the program has to take it from
// the link itself.
std::string FakeSheets::Link(std::string_view id, std::string_view gid) {
  std::string u = "https://" + std::string(kDocHost) + "/spreadsheets/d/" +
                  std::string(id) + "/edit";
  if (!gid.empty()) u += "#gid=" + std::string(gid);
  return u;
}

// Replaces a spreadsheet of the same id. Faults are kept apart by id, so those already scripted
// stay in force.
void FakeSheets::Add(Spreadsheet sheet) {
  std::lock_guard lock(impl_->mu);
  std::string id = sheet.id;
  impl_->sheets[id] = std::move(sheet);
}

void FakeSheets::Script(std::string_view id, Page page, std::string_view gid,
                        Fault f) {
  std::lock_guard lock(impl_->mu);
  impl_->faults[Impl::FaultKey(id, page, gid)] = f;
}

void FakeSheets::ServeExportsDirectly(bool direct) {
  std::lock_guard lock(impl_->mu);
  impl_->direct_exports = direct;
}

// Leaves the port, the certificate and open connections alone; later requests on those connections
// see the emptied state.
void FakeSheets::Reset() {
  std::lock_guard lock(impl_->mu);
  impl_->sheets.clear();
  impl_->faults.clear();
  impl_->seen.clear();
  impl_->direct_exports = false;
}

// Returns a copy made under the lock, so the caller can read it while connections go on adding
// requests.
std::vector<SeenRequest> FakeSheets::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->seen;
}

void FakeSheets::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->seen.clear();
}

}  // namespace orvane::fakes
