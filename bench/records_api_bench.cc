// The record API over HTTP on apps of 10,000, 100,000 and 1,000,000
// records: saving a record (POST), reading an order's record page (five
// reference fields labelled, three related lists) and the first page of a
// search, each as the median, 90th and 99th percentile of sequential
// requests over one keep-alive connection, through the whole local server.
//
// The apps are built once with the store's batch write path (every record
// through the full pipeline: validators, stampers, references, full-text
// index) and kept under $ORVANE_BENCH_CACHE (default
// /tmp/orvane-records-bench), one profile folder per size, so reruns start
// at once. Remove the folder to build again. The POST benchmark adds a few
// hundred records to the kept app on every run.
//
//   build/bench/records_api_bench --benchmark_filter='/10000$'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/json.h"
#include "crypto/file_store.h"
#include "design/application.h"
#include "design/bundle.h"
#include "documents/store.h"
#include "runtime/api/api_apps.h"
#include "runtime/api/api_records.h"
#include "runtime/runtime.h"
#include "runtime/server.h"
#include "smoke.h"

namespace {

namespace fs = std::filesystem;
using namespace orvane;

// Load turns away a bench.json with another number, which makes ServedApp build the folder again.
// Raise it when Build's records or the keys of bench.json change, or old folders will go on being
// used.
constexpr int kCacheFormat = 1;
// Requests timed per benchmark, and those sent before them untimed; the second argument is the
// smoke run's count.
const int kRequests = orvane::bench::Sized(300, 3);
const int kWarmUp = orvane::bench::Sized(30, 1);

// A variable that is set but empty counts as unset, so the profile folders don't land in the
// working directory.
fs::path CacheDir() {
  const char* env = std::getenv("ORVANE_BENCH_CACHE");
  return env != nullptr && *env ? fs::path(env)
                                : fs::path("/tmp/orvane-records-bench");
}

// Aborts at once without unwinding, so a failed build leaves its folder behind. Build writes
// bench.json last, so the next run finds none there and starts over.
void Die(const std::string& what) {
  std::fprintf(stderr, "records bench: %s\n", what.c_str());
  std::abort();
}

template <typename T>
T Must(base::Result<T> r, const char* what) {
  if (!r) Die(std::string(what) + ": " + r.error().message());
  return std::move(*r);
}

// The overload for calls that carry no value; both end the program through Die on failure.
void Must(base::Status s, const char* what) {
  if (!s) Die(std::string(what) + ": " + s.error().message());
}

json::Value J(std::string_view text) {
  return Must(json::Parse(text), "parse");
}

// Words for names and notes: made-up syllables, so every word has a known
// frequency.
class Words {
 public:
  // The vocabulary is the same for every seed; the seed decides just what Pick and Sentence draw.
  // That lets the POST benchmark, with its own seed, write words the built app already knows.
  explicit Words(uint32_t seed) : rng_(seed) {
    static const char* kSyl[] = {"ka",  "lo", "mar", "ven", "tri", "sol",
                                 "dra", "nu", "pel", "qui", "ros", "ta",
                                 "bex", "fi", "gor", "han"};
    // Each word spells i in base 16, lowest digit first, one syllable a digit, and adds a syllable
    // chosen by i * 7. For i = 42 the digits are 10 and 2 and the last index is 294 % 16 = 6,
    // giving "rosmardra". The do loop gives i = 0 a digit too: "kaka".
    for (int i = 0; i < 2000; ++i) {
      std::string w;
      int n = i;
      do {
        w += kSyl[n % 16];
        n /= 16;
      } while (n > 0);
      w += kSyl[(i * 7) % 16];
      vocab_.push_back(w);
    }
  }
  const std::string& Pick() { return vocab_[rng_() % vocab_.size()]; }
  // Picks by position without touching the generator, and wraps past the end, so callers may pass
  // any record number.
  const std::string& At(size_t i) const { return vocab_[i % vocab_.size()]; }
  std::string Sentence(int words) {
    std::string s;
    for (int i = 0; i < words; ++i) {
      if (i) s += ' ';
      s += Pick();
    }
    return s;
  }
  uint32_t Next() { return rng_(); }

 private:
  std::mt19937 rng_;
  std::vector<std::string> vocab_;
};

// The type names here must match the documentType of the forms below and the names Build passes to
// write_type. Each titleField, bodyField and authorField names a field of that type's form.
constexpr char kApplication[] = R"({"name":"Bench","documentTypes":[
  {"name":"customer","label":"Customer","titleField":"name"},
  {"name":"product","label":"Product","titleField":"name"},
  {"name":"warehouse","label":"Warehouse","titleField":"name"},
  {"name":"staff","label":"Staff","titleField":"name"},
  {"name":"region","label":"Region","titleField":"name"},
  {"name":"order","label":"Order","titleField":"number"},
  {"name":"line","label":"Order line","kind":"line_item","titleField":"item"},
  {"name":"note","label":"Note","kind":"comment","bodyField":"text",
   "authorField":"by"},
  {"name":"shipment","label":"Shipment","titleField":"tracking"}]})";

// The order form holds the five references that an order's page labels, and line, note and
// shipment each point back to an order, which gives the page its three related lists.
const char* kForms[] = {
    R"({"documentType":"customer","fields":[{"name":"name","type":"text"},
      {"name":"city","type":"text"},{"name":"about","type":"textarea"}]})",
    R"({"documentType":"product","fields":[{"name":"name","type":"text"},
      {"name":"price","type":"currency"}]})",
    R"({"documentType":"warehouse","fields":[{"name":"name","type":"text"}]})",
    R"({"documentType":"staff","fields":[{"name":"name","type":"text"}]})",
    R"({"documentType":"region","fields":[{"name":"name","type":"text"}]})",
    R"({"documentType":"order","fields":[{"name":"number","type":"text"},
      {"name":"customer","type":"reference","reference":{"targetType":"customer"}},
      {"name":"product","type":"reference","reference":{"targetType":"product"}},
      {"name":"warehouse","type":"reference","reference":{"targetType":"warehouse"}},
      {"name":"rep","type":"reference","reference":{"targetType":"staff"}},
      {"name":"region","type":"reference","reference":{"targetType":"region"}},
      {"name":"status","type":"select","options":["open","paid","sent"]},
      {"name":"total","type":"currency"},
      {"name":"notes","type":"textarea"}]})",
    R"({"documentType":"line","fields":[{"name":"item","type":"text"},
      {"name":"order","type":"reference","reference":{"targetType":"order"}},
      {"name":"qty","type":"number"},{"name":"price","type":"currency"},
      {"name":"line_total","type":"currency"}]})",
    R"({"documentType":"note","fields":[{"name":"text","type":"textarea"},
      {"name":"by","type":"person"},
      {"name":"order","type":"reference","reference":{"targetType":"order"}}]})",
    R"({"documentType":"shipment","fields":[{"name":"tracking","type":"text"},
      {"name":"order","type":"reference","reference":{"targetType":"order"}},
      {"name":"sent","type":"date"}]})",
};

// How the records of an app of `n` divide among the types.
struct Mix {
  int64_t small = 10;  // each of warehouse, staff, region
  int64_t products, customers, orders, lines, notes, shipments;
  // Lines take what the other types leave, so the counts add up to n despite the rounding. For n =
  // 10,000: 30 small records, 100 products, 500 customers, 2,000 orders, 1,000 shipments, 2,000
  // notes and 4,370 lines. Below n = 100 there would be no product for an order to refer to.
  explicit Mix(int64_t n) {
    products = n / 100;
    customers = n / 20;
    orders = n / 5;
    shipments = n / 10;
    notes = n / 5;
    lines = n - 3 * small - products - customers - orders - shipments - notes;
  }
};

// What the benchmarks need to know about a built app. Build fills it and saves it as bench.json;
// Load reads it back on later runs.
struct Kept {
  std::string app;
  std::vector<std::string> orders;  // a sample, each with children
  std::string rare_word;            // in one customer's name
  std::string mid_word;             // in about one record in 300
};

fs::path ProfileDir(int64_t n) {
  return CacheDir() / ("n" + std::to_string(n));
}

// The keystore is given the profile folder as well, so Build and a later ServedApp work with the
// same keys and the folder can be reused on its own.
std::shared_ptr<runtime::Runtime> NewRuntime(const fs::path& dir) {
  runtime::RuntimeOptions o;
  o.dir = dir.string();
  o.keystore = std::make_shared<crypto::FileStore>(dir.string());
  o.skip_local_auth = true;
  return Must(runtime::Runtime::New(o), "runtime");
}

// Must run before any record is written, because Build derives the titles from the app's bundle.
void WriteDesign(runtime::App& app) {
  documents::Store& store = *app.store;
  auto doc = Must(store.Get(app.Bundle()->AppDocUUID()), "application");
  doc.payload = J(kApplication).as_object();
  // The update passes the revision just read, as the one it replaces.
  Must(store.Update(doc, doc.revision_id), "write application");
  for (const char* f : kForms) {
    model::Document form;
    form.app_uuid = app.uuid;
    form.type = std::string(design::kTypeForm);
    form.payload = J(f).as_object();
    form.title = form.payload->Find("documentType")->as_string();
    Must(store.Create(form), "write form");
  }
}

// Writes the app's records in batches through the pipeline.
Kept Build(int64_t n, const fs::path& dir) {
  std::fprintf(stderr, "building an app of %lld records in %s\n",
               static_cast<long long>(n), dir.c_str());
  // Clears whatever an unfinished build or one of another format left, so the new app starts from
  // an empty folder.
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto rt = NewRuntime(dir);
  runtime::CreateOptions co;
  co.name = "Bench";
  co.seed_application = true;
  auto app = Must(rt->CreateApp(co), "create app");
  WriteDesign(*app);
  const std::string me = "user:" + app->CurrentIdentity().user_uuid;

  Mix mix(n);
  // A fixed seed, so that a rebuilt app gets the same text.
  Words words(7);
  Kept kept;
  kept.app = app->uuid;
  kept.mid_word = words.At(42);
  std::map<std::string, std::vector<std::string>> ids;
  const auto start = std::chrono::steady_clock::now();
  int64_t written = 0;

  // Creates `count` records of one type, asking `payload` for each by its number and collecting
  // the new uuids in `ids` for later references. The types are written in order of dependence: a
  // type must be complete before another refers to it.
  auto write_type = [&](const std::string& type, int64_t count,
                        const std::function<json::Object(int64_t)>& payload) {
    constexpr int64_t kBatch = 5000;
    for (int64_t from = 0; from < count; from += kBatch) {
      // The last batch may be short: 4,370 lines go in one batch, 20,000 orders in four.
      int64_t to = std::min(count, from + kBatch);
      Must(app->store->RunBatch([&](documents::Batch& b) -> base::Status {
        for (int64_t i = from; i < to; ++i) {
          model::Document d;
          d.app_uuid = app->uuid;
          d.type = type;
          d.payload = payload(i);
          d.title = app->Bundle()->DeriveTitle(type, *d.payload);
          ORVANE_RETURN_IF_ERROR(b.Create(d));
          // The uuid is there to read once Create has returned. Ids of a batch that fails are of
          // no concern, since Must then ends the program.
          ids[type].push_back(d.uuid);
        }
        return base::Ok();
      }),
           "batch");
      written += to - from;
      // Reports when the running total is less than one batch above a multiple of 100,000: 102,000
      // prints, 97,000 does not. Zero counts as a multiple, so the first small types print too.
      if (written % 100000 < kBatch) {
        double s = std::chrono::duration<double>(
                       std::chrono::steady_clock::now() - start)
                       .count();
        std::fprintf(stderr, "  %lld records, %.0f s\n",
                     static_cast<long long>(written), s);
      }
    }
  };
  // Wraps around the target's list, so `i` may exceed its length. An empty list would mean a
  // division by zero, which is why the targets are written first.
  auto ref = [&](const std::string& type, int64_t i) {
    const auto& list = ids[type];
    return json::Value(list[static_cast<size_t>(i) % list.size()]);
  };
  for (const char* type : {"warehouse", "staff", "region"}) {
    write_type(type, mix.small, [&](int64_t i) {
      return json::Object{
          {"name", json::Value(std::string(type) + " " + words.At(i + 7))}};
    });
  }
  write_type("product", mix.products, [&](int64_t i) {
    // Product 15 is named from words 15 and 2, "hanqui margor". Prices run from 1.50 to 900.50 and
    // are parsed from text so that they are stored as JSON numbers.
    return json::Object{
        {"name", json::Value(words.At(i) + " " + words.At(i / 7))},
        {"price", J(std::to_string(i % 900 + 1) + ".50")}};
  });
  write_type("customer", mix.customers, [&](int64_t i) {
    // The number at the end keeps each customer's name distinct even where the words repeat.
    std::string name =
        words.At(i) + " " + words.At(i * 31 + 5) + " " + std::to_string(i);
    // One customer in the middle of the list gets a word that the syllables cannot form, as none
    // has a z or y, so the rare search has a single match in the built records.
    if (i == mix.customers / 2) {
      kept.rare_word = "zyqhollow";
      name += " zyqhollow";
    }
    return json::Object{{"name", json::Value(name)},
                        {"city", json::Value(words.At(i % 97))},
                        {"about", json::Value(words.Sentence(12))}};
  });
  write_type("order", mix.orders, [&](int64_t i) {
    // The steps 7 and 13 spread the references. With 500 customers, order 100 goes to customer 700
    // % 500 = 200, and 2,000 orders give each customer four. The leading "order" in the notes is
    // what the common-word search looks for.
    return json::Object{
        {"number", json::Value("SO-" + std::to_string(100000 + i))},
        {"customer", ref("customer", i * 7)},
        {"product", ref("product", i * 13)},
        {"warehouse", ref("warehouse", i)},
        {"rep", ref("staff", i)},
        {"region", ref("region", i)},
        {"status", json::Value(i % 3 == 0 ? "open" : "paid")},
        {"total", J(std::to_string(i % 5000) + ".25")},
        {"notes", json::Value("order " + words.Sentence(10))}};
  });
  write_type("line", mix.lines, [&](int64_t i) {
    return json::Object{{"item", json::Value(words.At(i * 3))},
                        {"order", ref("order", i)},
                        {"qty", J(std::to_string(i % 9 + 1))},
                        {"price", J("4.75")},
                        {"line_total", J(std::to_string((i % 9 + 1) * 4.75))}};
  });
  write_type("note", mix.notes, [&](int64_t i) {
    // There are as many notes as orders, so each order gets one. The author is the identity that
    // created the app.
    return json::Object{{"text", json::Value(words.Sentence(20))},
                        {"by", json::Value(me)},
                        {"order", ref("order", i)}};
  });
  write_type("shipment", mix.shipments, [&](int64_t i) {
    // Shipments number half the orders, so just the first half of the orders have one.
    return json::Object{{"tracking", json::Value("TR" + std::to_string(i))},
                        {"order", ref("order", i)},
                        {"sent", json::Value("2024-03-01")}};
  });
  // Orders at the front of the list have lines, a note and a shipment.
  for (int64_t i = 0; i < 200 && i < mix.shipments; ++i) {
    // Shipment i belongs to order i, so the bound on shipments keeps orders without one out of the
    // sample.
    kept.orders.push_back(ids["order"][static_cast<size_t>(i)]);
  }
  std::fprintf(
      stderr, "  built in %.0f s\n",
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count());
  (void)rt->Close();
  json::Array orders;
  for (const auto& o : kept.orders) orders.push_back(json::Value(o));
  // Written last, after the runtime is closed, so its presence marks a finished build: a run cut
  // short leaves no such file and is built again.
  std::ofstream(dir / "bench.json")
      << json::WriteCompact(json::Object{{"format", json::Value(kCacheFormat)},
                                         {"app", json::Value(kept.app)},
                                         {"orders", json::Value(orders)},
                                         {"rare", json::Value(kept.rare_word)},
                                         {"mid", json::Value(kept.mid_word)}});
  return kept;
}

// Gives nothing when the file is absent, doesn't parse or has another format, and ServedApp then
// builds. The remaining keys are read without checks, so they rest on the format number being
// right.
std::optional<Kept> Load(const fs::path& dir) {
  std::ifstream in(dir / "bench.json");
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto v = json::Parse(text);
  if (!v || !v->is_object() || v->Find("format") == nullptr ||
      v->Find("format")->GetInt64() != kCacheFormat) {
    return std::nullopt;
  }
  Kept k;
  k.app = v->Find("app")->as_string();
  for (const auto& o : v->Find("orders")->as_array())
    k.orders.push_back(o.as_string());
  k.rare_word = v->Find("rare")->as_string();
  k.mid_word = v->Find("mid")->as_string();
  return k;
}

// A served app of one size, kept for the whole run.
struct Served {
  Kept kept;
  std::shared_ptr<runtime::Runtime> rt;
  std::unique_ptr<runtime::Server> server;
  uint16_t port = 0;
};

// The first call for a size loads or builds the app and starts its server; later calls return the
// same one. Benchmarks call it before Measure, so a build, however long, stays out of the
// percentiles. The references stay valid because the map is static and nothing is removed from it.
Served& ServedApp(int64_t n) {
  static std::map<int64_t, std::unique_ptr<Served>> all;
  auto& slot = all[n];
  if (slot) return *slot;
  const fs::path dir = ProfileDir(n);
  auto kept = Load(dir);
  if (!kept) kept = Build(n, dir);
  slot = std::make_unique<Served>();
  slot->kept = *kept;
  slot->rt = NewRuntime(dir);
  runtime::ServeOptions so;
  runtime::RegisterAppHandlers(so.handlers);
  runtime::RegisterRecordHandlers(so.handlers);
  slot->server = Must(
      runtime::Server::Serve(slot->rt, "127.0.0.1:0", std::move(so)), "serve");
  const std::string addr = slot->server->Address();
  // Port 0 asked the system for a free port, so the real one is read from after the last colon of
  // the address.
  slot->port =
      static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
  // Opened here so that the first request doesn't pay for opening the app.
  Must(slot->rt->OpenApp(slot->kept.app), "open app");
  return *slot;
}

// One keep-alive connection sending requests one after the other.
class Client {
 public:
  explicit Client(const Served& s)
      : token_(s.server->token()), host_(s.server->Address()) {
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), s.port});
    // Turns off Nagle's algorithm, so that small requests aren't held back waiting for an
    // acknowledgement and the delay counted as server time.
    socket_.set_option(boost::asio::ip::tcp::no_delay(true));
  }

  // The status; the time goes to `micros`.
  int Send(const std::string& method, const std::string& target,
           const std::string& body, double* micros) {
    // HTTP/1.1 keeps the connection open unless told otherwise, so no Connection header is needed.
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + host_ +
                      "\r\nAuthorization: Bearer " + token_ + "\r\n";
    if (!body.empty()) {
      req += "Content-Type: application/json\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n";
    }
    // Head and body go out as one buffer. It is complete before the clock starts, so building it
    // isn't timed.
    req += "\r\n" + body;
    auto t0 = std::chrono::steady_clock::now();
    boost::asio::write(socket_, boost::asio::buffer(req));
    boost::beast::http::response<boost::beast::http::string_body> res;
    // Returns when the whole answer has arrived, so the time covers the body too. The read may
    // take in bytes past this message; buf_ is a member so that they are kept for the next call.
    boost::beast::http::read(socket_, buf_, res);
    auto t1 = std::chrono::steady_clock::now();
    *micros = std::chrono::duration<double, std::micro>(t1 - t0).count();
    last_ = std::move(res.body());
    return res.result_int();
  }
  const std::string& last() const { return last_; }

 private:
  std::string token_;
  std::string host_;
  // Must stay above socket_, which is constructed from it and has to be destroyed before it.
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket socket_{ioc_};
  boost::beast::flat_buffer buf_;
  std::string last_;
};

// Runs `kWarmUp + kRequests` requests made by `make(i)` and reports the
// percentiles of the measured ones in milliseconds.
void Measure(
    benchmark::State& state, Served& s,
    const std::function<std::tuple<std::string, std::string, std::string>(int)>&
        make,
    int want_status) {
  // Warm-up and measured requests share this connection, so connecting is in none of the times.
  Client client(s);
  std::vector<double> times;
  for (auto _ : state) {
    // `i` counts through the warm-up, so in a full run `make` sees 0 to 329 and the times kept
    // begin at 30.
    for (int i = 0; i < kWarmUp + kRequests; ++i) {
      auto [method, target, body] = make(i);
      double us = 0;
      int status = client.Send(method, target, body, &us);
      // One unexpected status ends the benchmark with the start of the answer as its error, so
      // that quick failures don't pass for fast requests.
      if (status != want_status) {
        state.SkipWithError(("status " + std::to_string(status) + ": " +
                             client.last().substr(0, 200))
                                .c_str());
        return;
      }
      if (i >= kWarmUp) times.push_back(us);
    }
  }
  std::sort(times.begin(), times.end());
  // Indexes into the sorted times: for 300 requests these are 150, 270 and 297, for the three of a
  // smoke run 1, 2 and 2. The division turns microseconds into milliseconds.
  state.counters["p50_ms"] = times[times.size() / 2] / 1000;
  state.counters["p90_ms"] = times[times.size() * 9 / 10] / 1000;
  state.counters["p99_ms"] = times[times.size() * 99 / 100] / 1000;
  // The size of the last answer alone, not a mean.
  state.counters["answer_bytes"] = static_cast<double>(client.last().size());
}

void BM_PostRecord(benchmark::State& state) {
  Served& s = ServedApp(state.range(0));
  const std::string path = "/api/apps/" + s.kept.app + "/docs";
  Words words(11);
  Measure(
      state, s,
      [&](int i) {
        // Notes go to the sampled orders in turn, so those orders gain related notes with every
        // run on a kept app, and their pages grow with them.
        json::Object payload{
            {"text", json::Value(words.Sentence(20))},
            {"order", json::Value(s.kept.orders[i % s.kept.orders.size()])}};
        json::Object body{{"type", json::Value("note")},
                          {"payload", json::Value(std::move(payload))}};
        return std::make_tuple(std::string("POST"), path,
                               json::WriteCompact(json::Value(body)));
      },
      201);
}

void BM_GetOrderPage(benchmark::State& state) {
  Served& s = ServedApp(state.range(0));
  Measure(
      state, s,
      [&](int i) {
        // Goes through the sample of up to 200 orders, so a full run comes back to the first ones:
        // request 200 reads order 0 again.
        return std::make_tuple(std::string("GET"),
                               "/api/apps/" + s.kept.app + "/docs/" +
                                   s.kept.orders[i % s.kept.orders.size()],
                               std::string());
      },
      200);
}

// Sends the same query each time, so the warm-up has already run it. The word goes into the
// address as it is and must need no escaping; the words used here are plain letters.
void Search(benchmark::State& state, const std::string& word) {
  Served& s = ServedApp(state.range(0));
  Measure(
      state, s,
      [&](int) {
        return std::make_tuple(std::string("GET"),
                               "/api/apps/" + s.kept.app + "/search?q=" + word,
                               std::string());
      },
      200);
}

void BM_SearchRareWord(benchmark::State& state) {
  // This call gets the word and may build the app; the one in Search then finds it ready.
  Search(state, ServedApp(state.range(0)).kept.rare_word);
}
void BM_SearchOneInThreeHundred(benchmark::State& state) {
  Search(state, ServedApp(state.range(0)).kept.mid_word);
}
// "order" starts the notes of every order: a fifth of the app matches.
void BM_SearchCommonWord(benchmark::State& state) { Search(state, "order"); }

// Apply takes a function of the benchmark alone, so this wrapper supplies the second argument.
void Sizes(benchmark::internal::Benchmark* b) {
  orvane::bench::AppSizes(b, 2'000);
}

// One iteration, because Measure repeats the requests itself. Real time, because the server works
// on other threads while this one waits, which CPU time would miss.
#define RECORDS_BENCH(fn)                                          \
  BENCHMARK(fn)->Apply(Sizes)->Iterations(1)->UseRealTime()->Unit( \
      benchmark::kMillisecond)

// Runs ahead of the reads when nothing is filtered out, so they see the notes it has added.
RECORDS_BENCH(BM_PostRecord);
RECORDS_BENCH(BM_GetOrderPage);
RECORDS_BENCH(BM_SearchRareWord);
RECORDS_BENCH(BM_SearchOneInThreeHundred);
RECORDS_BENCH(BM_SearchCommonWord);

}  // namespace
