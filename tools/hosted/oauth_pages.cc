// The pages of the account server that people see in a browser: the browser
// sign-in's provider step, and how to choose a new password.
//
// The browser sign-in's provider step. A real service would send the person
// to Google or Apple; this server shows a page of its own where they type the
// address the provider would have vouched for, then sends the browser back to
// the program's loopback address with a one-time code (or an error reason)
// and the program's `state` unchanged. The code is bound to the device that
// started the flow and to that state.
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <filesystem>

#include "account_server.h"
#include "base/html.h"
#include "base/log.h"
#include "base/uuid.h"
#include "net/percent.h"
#include "request_checks.h"
#include "secrets.h"

namespace orvane::hosted {

using httpserver::Request;
using httpserver::ResponseWriter;
using internal::Text;
using internal::WriteError;

namespace {

// Compared whole, so nothing may follow it. Like the loopback form below, it ends without a query,
// which is why RedirectBack can open its own with "?".
constexpr std::string_view kSchemeRedirect = "orvaneforms://auth/callback";

// The label doubles as the test for a known provider: both browser routes refuse an empty one.
std::string ProviderLabel(std::string_view provider) {
  if (provider == "google") return "Google";
  if (provider == "apple") return "Apple";
  return "";
}

// Only the program's own callbacks: its loopback listener or its app scheme.
// Anything else would make this page an open redirect.
bool ValidRedirect(std::string_view r) {
  if (r == kSchemeRedirect) return true;
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  constexpr std::string_view kPath = "/oauth/callback";
  // The prefix ends in ":" and the path holds no ":", so the two cannot overlap and the length
  // worked out below cannot wrap. They take 17 and 15 characters, so a redirect of 36 leaves a
  // port of 4.
  if (!r.starts_with(kPrefix) || !r.ends_with(kPath)) return false;
  std::string_view port =
      r.substr(kPrefix.size(), r.size() - kPrefix.size() - kPath.size());
  // Digits alone keep out text such as "80@", which would turn the loopback address into a user
  // name before another host. At most five of them also means std::stoi cannot throw: the largest
  // value is 99999.
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  const int n = std::stoi(std::string(port));
  // "0" and "65536" get this far and are refused here.
  return n > 0 && n <= 65535;
}

// Leaves letters, digits and "-._~" as they are and escapes the rest, so that a value cannot add a
// parameter of its own: "a b&c" becomes "a%20b%26c".
std::string Encode(std::string_view s) {
  return boost::urls::encode(s, boost::urls::unreserved_chars);
}

// The fields of an application/x-www-form-urlencoded body or query.
std::map<std::string, std::string> ParseForm(std::string_view text) {
  // The first value of a repeated name wins: "a=1&a=2" gives "1". A pair that does not decode is
  // dropped without an error, so callers see it as absent and must check for empty texts.
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? "" : text.substr(amp + 1);
    size_t eq = pair.find('=');
    auto key = net::PercentDecode(pair.substr(0, eq), true);
    auto value = net::PercentDecode(
        eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (key && value && !out.contains(*key)) out.emplace(*key, *value);
  }
  return out;
}

// Escapes the title but puts the body in as it stands, so each caller must pass anything taken
// from a request through base::HtmlEscape first.
void WritePage(ResponseWriter& w, int status, std::string_view title,
               std::string_view body) {
  std::string page =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>" +
      base::HtmlEscape(title) +
      "</title><style>body{font:16px/1.6 system-ui,sans-serif;max-width:26rem;"
      "margin:12vh auto;padding:0 1rem;color:#1c1a17}h1{font-size:1.4rem}"
      "label{display:block;margin-top:.8rem}input{width:100%;font:inherit;"
      "padding:.4rem;box-sizing:border-box}button{font:inherit;margin:1rem "
      ".5rem 0 0;padding:.4rem 1rem}.note{color:#6b655c;font-size:.9rem}"
      "pre{white-space:pre-wrap;overflow-wrap:anywhere;background:#f3f1ed;"
      "padding:.6rem;border-radius:4px}"
      "</style></head><body>" +
      std::string(body) + "</body></html>";
  w.headers().Set("Content-Type", "text/html; charset=utf-8");
  // Scripts, images and other loads are blocked, with the inline style block as the exception. The
  // sign-in form can still post, since form-action does not fall back to default-src.
  w.headers().Set("Content-Security-Policy",
                  "default-src 'none'; style-src 'unsafe-inline'; "
                  "frame-ancestors 'none'");
  w.headers().Set("Cache-Control", "no-store");
  w.WriteHeader(status);
  (void)w.Write(page);
}

void WriteBadLink(ResponseWriter& w, std::string_view why) {
  WritePage(w, 400, "Sign-in link not valid",
            "<h1>This sign-in link is not valid</h1><p>" +
                base::HtmlEscape(why) +
                ". Go back to Orvane Forms and start again.</p>");
}

// Sends the browser back to the program with `params` and the flow's state.
void RedirectBack(ResponseWriter& w, std::string_view redirect,
                  std::vector<std::pair<std::string, std::string>> params,
                  std::string_view state) {
  // Parameters keep the order given, with the state last, as in "?error=cancelled&state=x1".
  std::string location(redirect);
  if (!state.empty()) params.emplace_back("state", std::string(state));
  char sep = '?';
  for (const auto& [k, v] : params) {
    location += sep + Encode(k) + "=" + Encode(v);
    sep = '&';
  }
  w.headers().Set("Location", location);
  w.headers().Set("Cache-Control", "no-store");
  // 303 makes the browser follow with a GET even after the form's POST, so the form's body is not
  // sent on.
  w.WriteHeader(303);
}

}  // namespace

namespace internal {
void WriteHtmlPage(ResponseWriter& w, int status, std::string_view title,
                   std::string_view body) {
  WritePage(w, status, title, body);
}
}  // namespace internal

// Registers the steps in the order a sign-in takes them: the start page puts the flow in hidden
// fields, the form post turns it into a code in the redirect, and the program trades that code for
// the sign-in answer.
base::Status HostedServer::AddOAuthRoutes() {
  auto& rt = router_;
  ORVANE_RETURN_IF_ERROR(rt.Handle(
      "GET /v1/oauth/{provider}/start", [this](ResponseWriter& w, Request& r) {
        if (!Begin("oauth-start", w, r)) return;
        const std::string label = ProviderLabel(r.PathValue("provider"));
        if (label.empty())
          return WriteBadLink(w, "That sign-in provider is unknown");
        auto q = ParseForm(r.raw_query());
        const std::string device = q["device"], name = q["name"],
                          key = q["pubkey"], redirect = q["redirect"],
                          state = q["state"];
        if (auto problem = internal::DeviceProblem(device, key, name);
            !problem.empty()) {
          return WriteBadLink(w, "The link does not name a device properly");
        }
        if (!ValidRedirect(redirect)) {
          return WriteBadLink(w, "The link does not lead back to Orvane Forms");
        }
        if (state.size() > 256) return WriteBadLink(w, "The link is too long");
        // The state is what ties the code to the program that asked for it.
        if (state.empty()) {
          return WriteBadLink(w, "The link does not carry its sign-in state");
        }
        // This handler stores nothing about the flow: what the next step needs travels in the
        // form. Escaping keeps a quote in a device name from ending the value attribute.
        std::string hidden;
        for (const auto& [k, v] : {std::pair{"device", device},
                                   {"name", name},
                                   {"pubkey", key},
                                   {"redirect", redirect},
                                   {"state", state}}) {
          hidden += "<input type=\"hidden\" name=\"" + std::string(k) +
                    "\" value=\"" + base::HtmlEscape(v) + "\">";
        }
        // Both buttons send "action"; "continue" comes first, so pressing Enter in a field picks
        // it. Cancel carries formnovalidate because the required address would otherwise stop the
        // browser from posting the form while it is blank.
        WritePage(
            w, 200, "Continue with " + label,
            "<h1>Continue with " + base::HtmlEscape(label) +
                "</h1><p class=\"note\">This is the local account server's "
                "stand-in for " +
                base::HtmlEscape(label) +
                ": no provider is asked. The address you type is taken as the "
                "one " +
                base::HtmlEscape(label) +
                " would confirm.</p><form method=\"post\" action=\"" +
                base::HtmlEscape(std::string("/v1/oauth/") +
                                 std::string(r.PathValue("provider")) +
                                 "/continue") +
                "\">" + hidden +
                "<label>Email<input name=\"email\" type=\"email\" "
                "autocomplete=\"email\" required autofocus></label>"
                "<label>Name<input name=\"fullName\" autocomplete=\"name\">"
                "</label><button type=\"submit\" name=\"action\" "
                "value=\"continue\">Continue</button><button type=\"submit\" "
                "name=\"action\" value=\"cancel\" "
                "formnovalidate>Cancel</button>"
                "</form><p class=\"note\">Signing in on " +
                base::HtmlEscape(name.empty() ? std::string("this device")
                                              : name) +
                ".</p>");
      }));

  ORVANE_RETURN_IF_ERROR(rt.Handle(
      "POST /v1/oauth/{provider}/continue",
      [this](ResponseWriter& w, Request& r) {
        if (!Begin("oauth-continue", w, r)) return;
        const std::string provider(r.PathValue("provider"));
        if (ProviderLabel(provider).empty()) {
          return WriteBadLink(w, "That sign-in provider is unknown");
        }
        // Only this server's own page may post the form: a page elsewhere
        // could otherwise sign a person in under an address of its choosing.
        if (!internal::FromOwnPage(r)) {
          return WritePage(w, 403, "Sign-in",
                           "<h1>This form did not come from this page</h1>"
                           "<p>Go back to Orvane Forms and start again.</p>");
        }
        auto body = r.ReadAll(16 * 1024);
        if (!body) return WriteBadLink(w, "The form could not be read");
        auto f = ParseForm(*body);
        const std::string device = f["device"], name = f["name"],
                          key = f["pubkey"], redirect = f["redirect"],
                          state = f["state"];
        // The hidden fields have been through the browser and may have changed, so the start
        // page's tests run again. Keep the two sets alike: a state of 256 bytes passes both, one
        // of 257 neither. Only after this may an outcome go to the redirect.
        if (!internal::DeviceProblem(device, key, name).empty() ||
            !ValidRedirect(redirect) || state.empty() || state.size() > 256) {
          return WriteBadLink(w, "The form does not come from a sign-in link");
        }
        // Tested before the address, which may be blank on cancel. Any other action, or none, goes
        // on as "continue".
        if (f["action"] == "cancel") {
          return RedirectBack(w, redirect, {{"error", "cancelled"}}, state);
        }
        const std::string email = internal::NormalEmail(f["email"]);
        if (email.empty()) {
          return WritePage(
              w, 422, "Sign-in",
              "<h1>That is not an email address</h1><p>Go back and "
              "type the address to sign in with.</p>");
        }
        // The result has two layers: an error means the store failed, while an empty value means
        // no account was found for the address.
        auto account = store_->AccountByEmail(email);
        if (!account) {
          base::Logf("hosted", "store: {}", account.error().message());
          return RedirectBack(w, redirect, {{"error", "failed"}}, state);
        }
        if (!*account) {
          std::string full = internal::Trim(f["fullName"]);
          if (full.size() > 200) full.resize(200);
          Account a{base::NewUUID(), email, full, "", provider, true, Now()};
          account = store_->CreateAccount(std::move(a));
          if (!account || !*account) {
            return RedirectBack(w, redirect, {{"error", "failed"}}, state);
          }
        } else if ((*account)->provider != provider) {
          // An account stays with the provider stored in it: an address first used with "google"
          // is answered "taken" when it comes through "apple", and no code is issued.
          return RedirectBack(w, redirect, {{"error", "taken"}}, state);
        }
        // The grant keeps the device, key and state beside the account, so that the exchange route
        // can compare them with what the program sends.
        auto code =
            store_->IssueCode({(*account)->uuid, device, key, name, state},
                              Now() + options_.code_ttl_ms);
        if (!code) {
          base::Logf("hosted", "store: {}", code.error().message());
          return RedirectBack(w, redirect, {{"error", "failed"}}, state);
        }
        RedirectBack(w, redirect, {{"code", *code}}, state);
      }));

  // The program calls this route itself, so problems are answered with WriteError rather than a
  // page or a redirect.
  return rt.Handle("POST /v1/sessions/oauth", [this](ResponseWriter& w,
                                                     Request& r) {
    if (!Begin("oauth-exchange", w, r)) return;
    auto body = internal::ReadObject(w, r);
    if (!body) return;
    const std::string device = Text(*body, "deviceUuid");
    const std::string key = Text(*body, "devicePublicKey");
    const std::string device_name = Text(*body, "deviceName");
    if (auto problem = internal::DeviceProblem(device, key, device_name);
        !problem.empty()) {
      return WriteError(w, 400, problem);
    }
    auto grant = store_->TakeCode(Text(*body, "code"), Now());
    if (!grant) {
      base::Logf("hosted", "store: {}", grant.error().message());
      return WriteError(w, 500, "the account server failed; try again");
    }
    // The code works once, for the device that started the flow, and only
    // with the state that flow sent: a code taken from an address alone is
    // worth nothing.
    const std::string state = Text(*body, "state");
    // The empty grant is tested first, since the other tests read through it. An empty state is
    // refused by itself because SecretEquals finds two empty texts equal. One answer covers each
    // cause, so the caller is not told which part was wrong.
    if (!*grant || (*grant)->device_uuid != device ||
        !SecretEquals((*grant)->public_key, key) || state.empty() ||
        !SecretEquals((*grant)->state, state)) {
      return WriteError(w, 401, "That sign-in code is not valid. Try again.");
    }
    auto account = store_->AccountByUUID((*grant)->account_uuid);
    if (!account || !*account) {
      return WriteError(w, 401, "That sign-in code is not valid. Try again.");
    }
    // Device and key equal the grant's by now, while the name is the one in this request, not the
    // one from the start link.
    AnswerSignIn(w, **account, device, key, device_name);
  });
}

// "Forgot password?" in the program leads here. This server sends no e-mail,
// so the page says how the person at this computer sets a new password.
base::Status HostedServer::AddForgotPage() {
  // An absolute path lets the printed command name the same folder wherever it is run. If it
  // cannot be worked out, the path from the options is shown as given.
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(options_.dir, ec);
  if (ec) dir = options_.dir;
  // Quoted for a POSIX shell, so spaces and "$" stay literal. A single quote closes the quotes,
  // adds an escaped one and opens them again: o'b becomes 'o'\''b'. HTML escaping comes later,
  // when the text goes into the page.
  std::string quoted = "'";
  for (char c : dir.string())
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  const std::string body =
      "<h1>Forgot your password?</h1>"
      "<p>This is the account server that runs on this computer beside "
      "Orvane Forms. It sends no e-mail, so it cannot send you a link to "
      "reset your password.</p>"
      "<p>To choose a new one, open a terminal in the folder you start Orvane "
      "Forms from (where <code>make run</code> works) and run:</p>"
      "<pre>build/orvane-hosted --dir " +
      base::HtmlEscape(quoted) +
      " --set-password <i>your email address</i></pre>"
      "<p>Type the new password when it asks, then go back to Orvane Forms "
      "and sign in with it. Both programs can keep running meanwhile.</p>"
      "<p class=\"note\">Signed up with Google or Apple? That account has no "
      "password here: use the same button again to sign in.</p>";
  return router_.Handle("GET /forgot", [body](ResponseWriter& w, Request&) {
    WritePage(w, 200, "Forgot your password?", body);
  });
}

// Cheap checks come first, so a bad address or length is refused before the store is opened or
// anything is hashed.
base::Status SetPassword(const std::string& dir, std::string_view email,
                         std::string_view password) {
  const std::string address = internal::NormalEmail(email);
  if (address.empty())
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "That is not an email address.");
  if (password.size() < kMinPasswordLength)
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "Use a password of at least 8 characters.");
  if (password.size() > kMaxPasswordLength)
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "That password is too long.");
  ORVANE_ASSIGN_OR_RETURN(auto store, Store::Open(dir));
  auto hash = HashPassword(password);
  if (!hash) {
    (void)store->Close();
    return base::Fail(std::move(hash).error());
  }
  // The store is closed before this result is looked at, so neither failure below leaves it open.
  // False without an error is reported as no account having the address.
  auto changed = store->SetPasswordHash(address, *hash);
  (void)store->Close();
  if (!changed) return base::Fail(std::move(changed).error());
  if (!*changed)
    return base::Fail(base::ErrorKind::kNotFound,
                      "No account here uses " + address + ".");
  return base::Ok();
}

}  // namespace orvane::hosted
