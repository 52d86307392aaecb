/*
 * Runs each HTTP exchange on a fresh libcurl easy handle, while a share object owned by the client
 * carries connections and DNS answers from call to call. Stream sets the options and blocks in
 * curl_easy_perform; the callbacks work on one Transfer on its stack and note there why they
 * stopped. Stream then turns these notes and curl's code into a Status, testing the receiver's
 * stop and the stall first. Fetch is Stream with receivers that gather the body under a cap.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <mutex>

namespace orvane::net {
namespace {

// libcurl must be initialised before its other calls; call_once makes clients built on several
// threads wait for the one run.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What the callbacks of one transfer share with Stream. The pointers refer to the caller's
// objects, which outlive the blocking call.
struct Transfer {
  const ClientRequest* req;
  const std::function<bool(const ClientResponse&)>* on_head;
  const std::function<bool(std::string_view)>* on_data;
  ClientResponse resp;
  bool head_done = false;
  bool stopped_by_receiver = false;
  bool body_failed = false;
  std::optional<base::Error> body_error;
  // The stall limit: when the bytes moved last changed, and how many.
  std::chrono::milliseconds stall{0};
  // Starts when the Transfer is built, so the time spent connecting counts towards the stall limit
  // too.
  std::chrono::steady_clock::time_point moved_at =
      std::chrono::steady_clock::now();
  curl_off_t moved = 0;
  bool stalled = false;
};

// libcurl passes one complete header line per call, line end included and without a closing null.
// Returning anything but size * n makes the transfer fail.
size_t HeaderCallback(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new status line: after a 1xx answer or a redirect hop the headers start
    // again.
    t->resp.headers.clear();
    size_t sp = line.find(' ');
    // "HTTP/1.1 204 No Content" gives the three characters "204" and so 204; a line without a
    // blank gives 0.
    t->resp.status =
        sp == std::string_view::npos
            ? 0
            : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return size * n;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  // The blank line ends a header block. A 1xx block is passed over, and head_done keeps on_head to
  // one call.
  if (line.empty()) {
    if (t->resp.status >= 200 && !t->head_done) {
      t->head_done = true;
      if (*t->on_head && !(*t->on_head)(t->resp)) {
        t->stopped_by_receiver = true;
        return 0;
      }
    }
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  // Blanks before the value go, and the name is made canonical: "content-type:  text/html" is
  // stored as "Content-Type" with "text/html".
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
    value.remove_prefix(1);
  t->resp.headers.Add(CanonicalHeaderName(line.substr(0, colon)), value);
  return size * n;
}

size_t WriteCallback(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!(*t->on_data)(std::string_view(data, size * n))) {
    t->stopped_by_receiver = true;
    return 0;
  }
  return size * n;
}

// A 0 from the source passes through and tells libcurl that the body has ended.
size_t ReadCallback(char* buf, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  auto got = t->req->body->Read(buf, size * n);
  if (!got) {
    t->body_error = got.error();
    return CURL_READFUNC_ABORT;
  }
  return *got;
}

// A nonzero return makes curl_easy_perform fail with CURLE_ABORTED_BY_CALLBACK; this is how a
// token that fires during the transfer takes effect.
int ProgressCallback(void* user, curl_off_t, curl_off_t dlnow, curl_off_t,
                     curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->req->cancel.Cancelled()) return 1;
  if (t->stall.count() > 0) {
    // libcurl calls this at least once a second, data or not.
    const auto now = std::chrono::steady_clock::now();
    // Both directions are added up, so a long upload keeps the transfer alive while nothing is
    // received. With a limit of 30000 ms, a sum stuck at 4096 ends it at the first call 30 s or
    // more after the last change was seen.
    if (dlnow + ulnow != t->moved) {
      t->moved = dlnow + ulnow;
      t->moved_at = now;
    } else if (now - t->moved_at >= t->stall) {
      t->stalled = true;
      return 1;
    }
  }
  return 0;
}

}  // namespace

// The connection cache shared by every request of one client.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, picked by libcurl's curl_lock_data index.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Shared() {
    share = curl_share_init();
    // The unary plus turns the lambda into a plain function pointer, which a variadic function
    // needs.
    curl_share_setopt(
        share, CURLSHOPT_LOCKFUNC,
        +[](CURL*, curl_lock_data d, curl_lock_access, void* u) {
          static_cast<Shared*>(u)->locks[d].lock();
        });
    curl_share_setopt(
        share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void* u) {
          static_cast<Shared*>(u)->locks[d].unlock();
        });
    // The lock callbacks get this address back as u, so a Shared must not move; the client holds
    // it by unique_ptr.
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  // curl_share_cleanup fails while an easy handle still uses the share, so no Stream may be
  // running when the client is destroyed.
  ~Shared() { curl_share_cleanup(share); }
};

HttpClient::HttpClient() : HttpClient(Options{}) {}

HttpClient::HttpClient(Options options) : options_(options) {
  // Must come before Shared is built, whose constructor already calls libcurl.
  GlobalInit();
  shared_ = std::make_unique<Shared>();
}

// Defined here, where Shared is complete, because unique_ptr needs the full type to delete it.
HttpClient::~HttpClient() = default;

base::Status HttpClient::Stream(
    const ClientRequest& req,
    const std::function<bool(const ClientResponse&)>& on_head,
    const std::function<bool(std::string_view)>& on_data) {
  if (req.cancel.Cancelled()) return req.cancel.Check();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy)
    return base::Fail(base::ErrorKind::kInternal,
                      "http client: curl_easy_init failed");
  CURL* c = easy.get();
  // The initializers follow the order of Transfer's fields; the stall fields after them keep their
  // defaults.
  Transfer t{&req, &on_head, &on_data, {}, false, false, false, std::nullopt};
  t.stall = options_.stall_timeout;

  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_SHARE, shared_->share);
  // Keeps libcurl from using signals for its time-outs, which do not work well with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_.connect_timeout.count()));
  if (options_.timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(options_.timeout.count()));
  }
  if (!req.ca_file.empty())
    curl_easy_setopt(c, CURLOPT_CAINFO, req.ca_file.c_str());
  // libcurl does not copy the list, so it must live until curl_easy_perform has returned.
  std::unique_ptr<curl_slist, SlistDeleter> connect_to;
  if (!req.connect_to.empty()) {
    // The empty host and port in front match every connection: "localhost:8080" becomes
    // "::localhost:8080".
    connect_to.reset(
        curl_slist_append(nullptr, ("::" + req.connect_to).c_str()));
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
  }
  if (!req.protocols.empty())
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, req.protocols.c_str());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION,
                   options_.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL,
                   options_.keepalive_interval_seconds);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE,
                   options_.keepalive_interval_seconds);
  curl_easy_setopt(c, CURLOPT_MAXCONNECTS, options_.max_idle_connections);
  curl_easy_setopt(c, CURLOPT_EXPECT_100_TIMEOUT_MS,
                   static_cast<long>(options_.expect_continue_timeout.count()));
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, HeaderCallback);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteCallback);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // libcurl calls the progress callback only with this at 0; cancellation and the stall limit
  // depend on it.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  // An unknown length counts as 1, so such a body is still sent; a stated length of 0 means no
  // body.
  const bool has_body =
      req.body != nullptr && req.content_length.value_or(1) > 0;
  if (req.method == "GET" && !has_body) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    // Also tells libcurl to expect no body in the answer, which setting the method word alone
    // would not do.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    // Changes only the method word; the upload or the empty post below decides how the request is
    // framed.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (has_body) {
      curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadCallback);
      curl_easy_setopt(c, CURLOPT_READDATA, &t);
      if (req.content_length) {
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE,
                         static_cast<curl_off_t>(*req.content_length));
      }
    } else if (req.method == "POST" || req.method == "PUT" ||
               req.method == "PATCH") {
      // An empty post makes libcurl send "Content-Length: 0" for these methods.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
    }
  }

  curl_slist* list = nullptr;
  bool has_accept = false;
  for (const auto& [k, v] : req.headers.fields()) {
    // libcurl derives these from the address and the body; a copy from the caller could contradict
    // them.
    if (EqualFold(k, "Host") || EqualFold(k, "Content-Length") ||
        EqualFold(k, "Transfer-Encoding")) {
      continue;
    }
    if (EqualFold(k, "Accept")) has_accept = true;
    std::string line = k + ":" + (v.empty() ? std::string() : " " + v);
    // curl drops a header given as "Name:"; an empty value needs "Name;".
    if (v.empty()) line = k + ";";
    list = curl_slist_append(list, line.c_str());
  }
  if (!has_accept) list = curl_slist_append(list, "Accept:");
  std::unique_ptr<curl_slist, SlistDeleter> headers(list);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) {
    if (!t.head_done) {
      // An answer without any header line after its status (rare): report it.
      long code = 0;
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
      t.resp.status = static_cast<int>(code);
      t.head_done = true;
      if (on_head && !on_head(t.resp))
        return base::Fail(base::ErrorKind::kCancelled, "http client: stopped");
    }
    return base::Ok();
  }
  // A refusing receiver shows up in curl's code as a mere write error, which would end as kIo
  // below.
  if (t.stopped_by_receiver)
    return base::Fail(base::ErrorKind::kCancelled, "http client: stopped");
  // Tested before the abort case, because a stall also ends in CURLE_ABORTED_BY_CALLBACK and would
  // pass for a cancellation.
  if (t.stalled) {
    return base::Fail(base::ErrorKind::kDeadline,
                      "http client: nothing received for " +
                          std::to_string(t.stall.count()) + " ms");
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK || req.cancel.Cancelled()) {
    if (auto st = req.cancel.Check(); !st) return st;
    return base::Fail(base::ErrorKind::kCancelled, "http client: aborted");
  }
  if (t.body_error)
    return base::Fail(t.body_error->Wrap("http client: read request body"));
  // The connect limit and the limit for the whole request both end in this code.
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    return base::Fail(base::ErrorKind::kDeadline,
                      std::string("http client: ") + curl_easy_strerror(rc));
  }
  return base::Fail(base::ErrorKind::kIo,
                    std::string("http client: ") + curl_easy_strerror(rc));
}

base::Result<std::pair<ClientResponse, std::string>> HttpClient::Fetch(
    const ClientRequest& req, size_t max_body) {
  ClientResponse head;
  std::string body;
  bool too_large = false;
  auto st = Stream(
      req,
      [&](const ClientResponse& r) {
        head = r;
        return true;
      },
      [&](std::string_view data) {
        // Tested before appending, so body never exceeds the cap: with a cap of 10 and 8 bytes
        // held, a piece of 2 fits and one of 3 stops the transfer.
        if (body.size() + data.size() > max_body) {
          too_large = true;
          return false;
        }
        body.append(data);
        return true;
      });
  // Tested before st, which here holds only the kCancelled caused by the refusing receiver.
  if (too_large) {
    return base::Fail(base::ErrorKind::kTooLarge,
                      "http client: answer larger than " +
                          std::to_string(max_body) + " bytes");
  }
  if (!st) return std::unexpected(st.error());
  return std::make_pair(std::move(head), std::move(body));
}

}  // namespace orvane::net
