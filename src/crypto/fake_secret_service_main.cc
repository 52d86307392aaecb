// A scripted stand-in for a desktop keyring, serving the Secret Service calls
// the key store makes, for tests on a private session bus. Started as
//   fake_secret_service CONFIG
// under dbus-run-session, it takes the bus name, prints the bus address on a
// line of its own, serves until its standard input closes, and writes its state
// to a file after every call (before answering), so a test can look at what the
// keyring holds.
//
// CONFIG holds lines "key value":
//   alias collection|slash|error   what ReadAlias("default") answers (default:
//   collection) alias-object yes|no            whether the alias path itself
//   serves the collection locked yes|no                  whether the collection
//   starts locked prompt complete|dismiss|never  how every prompt ends
//   signal-first yes|no            Completed is sent before the answer to
//   Prompt (default yes) create-prompt yes|no           CreateItem asks through
//   a prompt delete-prompt yes|no           Item.Delete asks through a prompt
//   item ACCOUNT VALUE             an item of this program's service held from
//   the start state PATH                     where the state is written
#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/sd_bus_util.h"
#include "crypto/secret_service_names.h"

namespace {

using orvane::crypto::secret_service_names::kBusName;
using orvane::crypto::secret_service_names::kCollectionIface;
using orvane::crypto::secret_service_names::kDefaultAliasPath;
using orvane::crypto::secret_service_names::kItemIface;
using orvane::crypto::secret_service_names::kPromptIface;
using orvane::crypto::secret_service_names::kServiceIface;
using orvane::crypto::secret_service_names::kServicePath;

// The one collection served. Item paths are built below it, and ReadAlias answers with it.
constexpr char kCollectionPath[] = "/org/freedesktop/secrets/collection/login";

// A stored secret. Calls address it by `path`, while searching and replacing compare `attributes`;
// the label plays no part in either.
struct Item {
  std::string path;
  std::map<std::string, std::string> attributes;
  std::string label;
  std::string value;
  std::string content_type;
};

enum class PromptKind { kUnlock, kCreate, kDelete };

// The work a prompt stands for, held back until the prompt is completed. It keeps its own copies,
// so it does not depend on the message that asked for it.
struct PendingPrompt {
  PromptKind kind;
  Item item;           // kCreate: the item to store
  bool replace;        // kCreate
  std::string target;  // kDelete: the item's path
};

// The whole state of the keyring, made in `main` and handed to OnMessage as its user data. Calls
// are handled one at a time from the loop in `main`, so there is no locking between threads.
struct Fake {
  std::map<std::string, std::string> config;
  std::string state_path;
  // One lock for the whole collection, not one per item. The configuration sets it, and only a
  // completed unlock prompt clears it.
  bool locked = false;
  // Counts Prompt calls on known prompts, including dismissed and never-ending ones, not the
  // prompts that were merely created.
  int prompts_shown = 0;
  // Shared by items, sessions and prompts, so a number is not reused between them and the numbers
  // of one kind may have gaps.
  int next_id = 1;
  std::vector<Item> items;
  std::set<std::string> sessions;
  std::map<std::string, PendingPrompt> prompts;
  sd_bus* bus = nullptr;

  // False for a key the configuration lacks, so it suits settings whose default is "no"; those
  // with another default go through Get.
  bool Is(const std::string& key, const std::string& value) const {
    auto it = config.find(key);
    return it != config.end() && it->second == value;
  }
  std::string Get(const std::string& key, const std::string& fallback) const {
    auto it = config.find(key);
    return it == config.end() ? fallback : it->second;
  }
};

// Keeps a state line in one piece whatever bytes a secret holds: a tab or newline in the value
// would otherwise split it. "A" followed by a newline becomes "410a".
std::string Hex(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Rewrites the whole state under a temporary name and then renames it over the old file. The
// rename replaces the file in one step, so a test reading at any moment finds a complete state,
// old or new. Without a configured path nothing is written.
void WriteState(const Fake& f) {
  if (f.state_path.empty()) return;
  std::string tmp = f.state_path + ".tmp";
  {
    // The block ends the stream's life before the rename, so the buffered text is in the file by
    // the time it gets its final name.
    std::ofstream out(tmp, std::ios::trunc);
    out << "locked " << (f.locked ? "yes" : "no") << "\n";
    out << "prompts " << f.prompts_shown << "\n";
    out << "sessions " << f.sessions.size() << "\n";
    for (const Item& item : f.items) {
      out << "item\t" << item.label;
      // The map iterates in key order, so attributes appear sorted whatever order the client sent
      // them in.
      for (const auto& [k, v] : item.attributes) out << "\t" << k << "=" << v;
      out << "\tvalue=" << Hex(item.value) << "\ttype=" << item.content_type
          << "\n";
    }
  }
  std::rename(tmp.c_str(), f.state_path.c_str());
}

// The alias path counts as the collection only when the configuration says so; otherwise calls on
// it are answered as unknown.
bool IsCollectionPath(const Fake& f, const char* path) {
  return std::strcmp(path, kCollectionPath) == 0 ||
         (f.Is("alias-object", "yes") &&
          std::strcmp(path, kDefaultAliasPath) == 0);
}

// The pointer goes into the `items` vector, so it holds only until an item is added or erased.
// Null when no item has the path.
Item* FindItem(Fake& f, const char* path) {
  for (Item& item : f.items) {
    if (item.path == path) return &item;
  }
  return nullptr;
}

// Uses up a number with each call: with base "/p" and `next_id` 7 it returns "/p/7" and leaves 8.
std::string NewPath(Fake& f, const std::string& base) {
  return base + "/" + std::to_string(f.next_id++);
}

// The text goes through "%s" so that a percent sign in it is not read as a format. The state file
// is not rewritten: the calls refused this way have changed nothing.
int ReplyError(sd_bus_message* m, const char* name, const char* text) {
  return sd_bus_reply_method_errorf(m, name, "%s", text);
}

// With `replace`, an item whose attributes are exactly equal, not merely a superset, is updated in
// place and keeps its path. If there is none, or without `replace`, a new item is appended, so
// several items may share the same attributes.
void StoreItem(Fake& f, Item item, bool replace) {
  if (replace) {
    for (Item& existing : f.items) {
      if (existing.attributes == item.attributes) {
        existing.label = item.label;
        existing.value = item.value;
        existing.content_type = item.content_type;
        return;
      }
    }
  }
  item.path = NewPath(f, kCollectionPath);
  f.items.push_back(std::move(item));
}

// Only registers the work and returns the path for the client; nothing happens until Prompt is
// called on that path.
std::string NewPrompt(Fake& f, PendingPrompt p) {
  std::string path = NewPath(f, "/org/freedesktop/secrets/prompt");
  f.prompts.emplace(path, std::move(p));
  return path;
}

// The answer goes out after the state is written, so the test sees the state of
// the answer.
template <typename... Args>
int ReplyOk(Fake& f, sd_bus_message* call, const char* types, Args... args) {
  WriteState(f);
  return sd_bus_reply_method_return(call, types, args...);
}

// Reads an a{ss} array at the message's current position and leaves the position just behind it.
// The strings belong to the message, so they are copied into `out`; a key sent twice keeps its
// later value. Returns a negative errno on malformed input.
int ReadAttributes(sd_bus_message* m, std::map<std::string, std::string>* out) {
  int r = sd_bus_message_enter_container(m, 'a', "{ss}");
  if (r < 0) return r;
  for (;;) {
    const char* k = nullptr;
    const char* v = nullptr;
    r = sd_bus_message_read(m, "{ss}", &k, &v);
    if (r < 0) return r;
    // Zero means the end of the array, not a failure.
    if (r == 0) break;
    (*out)[k] = v;
  }
  return sd_bus_message_exit_container(m);
}

// Like the other handlers, returns 0 for a member it does not serve and a negative errno for
// arguments it cannot read; OnMessage turns both into error replies.
int HandleService(Fake& f, sd_bus_message* m, const char* member) {
  if (std::strcmp(member, "OpenSession") == 0) {
    const char* algorithm = nullptr;
    int r = sd_bus_message_read(m, "s", &algorithm);
    if (r < 0) return r;
    char type = 0;
    const char* contents = nullptr;
    r = sd_bus_message_peek_type(m, &type, &contents);
    if (r < 0) return r;
    const char* input = nullptr;
    // The order of the tests matters: `contents` is compared only once the type is known to be a
    // variant, and `input` is looked at only after it has been read.
    if (type != 'v' || std::strcmp(contents, "s") != 0 ||
        sd_bus_message_read(m, "v", "s", &input) < 0 ||
        std::strcmp(algorithm, "plain") != 0 || input[0] != '\0') {
      return ReplyError(m, "org.freedesktop.DBus.Error.NotSupported",
                        "only plain sessions");
    }
    std::string path = NewPath(f, "/org/freedesktop/secrets/session");
    f.sessions.insert(path);
    return ReplyOk(f, m, "vo", "s", "", path.c_str());
  }
  if (std::strcmp(member, "ReadAlias") == 0) {
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "s", &name);
    if (r < 0) return r;
    std::string mode = f.Get("alias", "collection");
    if (mode == "error")
      return ReplyError(m, "org.freedesktop.DBus.Error.Failed", "no alias");
    // "/" is how the Secret Service says that an alias has no collection, since an object path
    // cannot be empty. Names other than "default" get it in every mode but "error".
    const char* answer = (mode == "slash" || std::strcmp(name, "default") != 0)
                             ? "/"
                             : kCollectionPath;
    return ReplyOk(f, m, "o", answer);
  }
  if (std::strcmp(member, "SearchItems") == 0) {
    std::map<std::string, std::string> wanted;
    int r = ReadAttributes(m, &wanted);
    if (r < 0) return r;
    std::vector<std::string> found;
    // An item matches when it has every wanted attribute with the same value; further attributes
    // do not matter, and an empty request matches all items.
    for (const Item& item : f.items) {
      bool match = true;
      for (const auto& [k, v] : wanted) {
        auto it = item.attributes.find(k);
        if (it == item.attributes.end() || it->second != v) match = false;
      }
      if (match) found.push_back(item.path);
    }
    sd_bus_message* reply_raw = nullptr;
    r = sd_bus_message_new_method_return(m, &reply_raw);
    if (r < 0) return r;
    orvane::crypto::internal::BusMessagePtr reply(reply_raw);
    std::vector<std::string> none;
    // The answer has two arrays, unlocked items first and locked ones second. With a single lock
    // one of them is empty: two matches in a locked collection give none and two.
    r = orvane::crypto::internal::AppendObjectPaths(reply.get(),
                                                    f.locked ? none : found);
    if (r >= 0) {
      r = orvane::crypto::internal::AppendObjectPaths(reply.get(),
                                                      f.locked ? found : none);
    }
    if (r < 0) return r;
    // The reply is built by hand because of its arrays, so ReplyOk's order is repeated here: state
    // first, then the answer.
    WriteState(f);
    // With a null bus, sd_bus_send uses the bus the message belongs to.
    return sd_bus_send(nullptr, reply.get(), nullptr);
  }
  if (std::strcmp(member, "Unlock") == 0) {
    std::vector<std::string> paths;
    int r = orvane::crypto::internal::ReadObjectPaths(m, &paths);
    if (r < 0) return r;
    sd_bus_message* reply_raw = nullptr;
    r = sd_bus_message_new_method_return(m, &reply_raw);
    if (r < 0) return r;
    orvane::crypto::internal::BusMessagePtr reply(reply_raw);
    // "/" tells the client that no prompt is needed. In that case the requested paths are returned
    // as they came, without a look at whether they exist.
    std::string prompt = "/";
    if (f.locked) {
      prompt = NewPrompt(f, PendingPrompt{PromptKind::kUnlock, {}, false, {}});
      // Nothing is unlocked yet, so the list goes back empty and the client has to run the prompt.
      paths.clear();
    }
    r = orvane::crypto::internal::AppendObjectPaths(reply.get(), paths);
    if (r >= 0) r = sd_bus_message_append(reply.get(), "o", prompt.c_str());
    if (r < 0) return r;
    WriteState(f);
    return sd_bus_send(nullptr, reply.get(), nullptr);
  }
  return 0;
}

// Reads the arguments in the order they stand in the message: the property dictionary, the secret
// as a structure, then the replace flag. The session and the lock are checked only after
// everything has been read, so a malformed call is reported as such even on a locked collection.
int HandleCreateItem(Fake& f, sd_bus_message* m) {
  Item item;
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  for (;;) {
    r = sd_bus_message_enter_container(m, 'e', "sv");
    if (r < 0) return r;
    if (r == 0) break;
    const char* key = nullptr;
    r = sd_bus_message_read(m, "s", &key);
    if (r < 0) return r;
    char type = 0;
    const char* contents = nullptr;
    // Peeking leaves the position alone, so the variant's content type can be checked before
    // choosing how to read it.
    r = sd_bus_message_peek_type(m, &type, &contents);
    if (r < 0) return r;
    if (std::strcmp(key, "org.freedesktop.Secret.Item.Label") == 0 &&
        std::strcmp(contents, "s") == 0) {
      const char* label = nullptr;
      r = sd_bus_message_read(m, "v", "s", &label);
      if (r < 0) return r;
      item.label = label;
    } else if (std::strcmp(key, "org.freedesktop.Secret.Item.Attributes") ==
                   0 &&
               std::strcmp(contents, "a{ss}") == 0) {
      r = sd_bus_message_enter_container(m, 'v', "a{ss}");
      if (r >= 0) r = ReadAttributes(m, &item.attributes);
      if (r >= 0) r = sd_bus_message_exit_container(m);
      if (r < 0) return r;
    } else {
      // An unknown property, or a known one of another type, still has to be consumed: leaving the
      // dictionary entry with unread data in it fails.
      r = sd_bus_message_skip(m, "v");
      if (r < 0) return r;
    }
    r = sd_bus_message_exit_container(m);
    if (r < 0) return r;
  }
  r = sd_bus_message_exit_container(m);
  if (r < 0) return r;
  const char* session = nullptr;
  const void* params = nullptr;
  const void* value = nullptr;
  size_t params_size = 0;
  size_t value_size = 0;
  const char* content_type = nullptr;
  int replace = 0;
  // The structure holds the session, the parameters, the value and the content type. The
  // parameters are read only to move past them. After the first failure `r` stays negative and the
  // remaining steps are skipped.
  r = sd_bus_message_enter_container(m, 'r', "oayays");
  if (r >= 0) r = sd_bus_message_read(m, "o", &session);
  if (r >= 0) r = sd_bus_message_read_array(m, 'y', &params, &params_size);
  if (r >= 0) r = sd_bus_message_read_array(m, 'y', &value, &value_size);
  if (r >= 0) r = sd_bus_message_read(m, "s", &content_type);
  if (r >= 0) r = sd_bus_message_exit_container(m);
  if (r >= 0) r = sd_bus_message_read(m, "b", &replace);
  if (r < 0) return r;
  if (f.sessions.count(session) == 0) {
    return ReplyError(m, "org.freedesktop.Secret.Error.NoSession",
                      "unknown session");
  }
  if (f.locked)
    return ReplyError(m, "org.freedesktop.Secret.Error.IsLocked", "locked");
  // An empty array may come with a null pointer, so `assign` is left out and the value stays
  // empty.
  if (value_size > 0)
    item.value.assign(static_cast<const char*>(value), value_size);
  item.content_type = content_type;
  if (f.Is("create-prompt", "yes")) {
    // The item waits in the prompt and gets a path only when stored, so the answer has "/" for the
    // item beside the prompt's path.
    std::string prompt = NewPrompt(
        f, PendingPrompt{PromptKind::kCreate, item, replace != 0, {}});
    return ReplyOk(f, m, "oo", "/", prompt.c_str());
  }
  StoreItem(f, std::move(item), replace != 0);
  return ReplyOk(f, m, "oo", f.items.back().path.c_str(), "/");
}

int HandleItem(Fake& f, sd_bus_message* m, const char* path,
               const char* member) {
  // Looked up before the member is examined, so an unknown path is answered with NoSuchObject even
  // for a member that is not served.
  Item* item = FindItem(f, path);
  if (item == nullptr)
    return ReplyError(m, "org.freedesktop.Secret.Error.NoSuchObject", "none");
  if (std::strcmp(member, "GetSecret") == 0) {
    const char* session = nullptr;
    int r = sd_bus_message_read(m, "o", &session);
    if (r < 0) return r;
    if (f.sessions.count(session) == 0) {
      return ReplyError(m, "org.freedesktop.Secret.Error.NoSession",
                        "unknown session");
    }
    if (f.locked)
      return ReplyError(m, "org.freedesktop.Secret.Error.IsLocked", "locked");
    sd_bus_message* reply_raw = nullptr;
    r = sd_bus_message_new_method_return(m, &reply_raw);
    if (r < 0) return r;
    orvane::crypto::internal::BusMessagePtr reply(reply_raw);
    r = sd_bus_message_open_container(reply.get(), 'r', "oayays");
    if (r >= 0) r = sd_bus_message_append(reply.get(), "o", session);
    // The parameters stay empty because OpenSession accepts only the plain algorithm, which has
    // none.
    if (r >= 0) r = sd_bus_message_append_array(reply.get(), 'y', "", 0);
    if (r >= 0) {
      r = sd_bus_message_append_array(reply.get(), 'y', item->value.data(),
                                      item->value.size());
    }
    if (r >= 0)
      r = sd_bus_message_append(reply.get(), "s", item->content_type.c_str());
    if (r >= 0) r = sd_bus_message_close_container(reply.get());
    if (r < 0) return r;
    WriteState(f);
    return sd_bus_send(nullptr, reply.get(), nullptr);
  }
  if (std::strcmp(member, "Delete") == 0) {
    if (f.Is("delete-prompt", "yes")) {
      // The prompt remembers the path, not the item pointer, which other calls could invalidate
      // before the prompt is run.
      std::string prompt =
          NewPrompt(f, PendingPrompt{PromptKind::kDelete, {}, false, path});
      return ReplyOk(f, m, "o", prompt.c_str());
    }
    // `path` belongs to the message and not to the item, so it stays valid while the item is being
    // erased.
    std::erase_if(f.items, [&](const Item& i) { return i.path == path; });
    return ReplyOk(f, m, "o", "/");
  }
  return 0;
}

// Carries out the work of a completed prompt. Deleting an item that has meanwhile gone does
// nothing, and unlocking an unlocked collection changes nothing.
void CompletePrompt(Fake& f, const PendingPrompt& p) {
  switch (p.kind) {
    case PromptKind::kUnlock:
      f.locked = false;
      break;
    case PromptKind::kCreate:
      StoreItem(f, p.item, p.replace);
      break;
    case PromptKind::kDelete:
      std::erase_if(f.items, [&](const Item& i) { return i.path == p.target; });
      break;
  }
}

// Runs a prompt in the configured mode: "complete" does the held-back work, "dismiss" drops it,
// and "never" answers the call but sends no Completed signal, so a client's own timeout can be
// tested.
int HandlePrompt(Fake& f, sd_bus_message* m, const char* path) {
  auto it = f.prompts.find(path);
  if (it == f.prompts.end())
    return ReplyError(m, "org.freedesktop.Secret.Error.NoSuchObject", "none");
  const char* window = nullptr;
  int r = sd_bus_message_read(m, "s", &window);
  if (r < 0) return r;
  f.prompts_shown++;
  std::string mode = f.Get("prompt", "complete");
  // Copied because the erase below destroys the map entry. In "never" mode the entry stays, and
  // calling Prompt again counts again.
  PendingPrompt pending = it->second;
  if (mode != "never") f.prompts.erase(it);
  bool dismissed = mode == "dismiss";
  // Done before both the signal and the answer, so a client that reacts to either one already
  // finds the result.
  if (mode == "complete") CompletePrompt(f, pending);
  auto emit = [&] {
    if (mode == "never") return 0;
    return sd_bus_emit_signal(f.bus, path, kPromptIface, "Completed", "bv",
                              dismissed ? 1 : 0, "s", "");
  };
  // With the signal first, a client that starts listening only after Prompt has returned misses
  // it; the setting lets tests cover both orders.
  bool signal_first = f.Get("signal-first", "yes") == "yes";
  if (signal_first && (r = emit()) < 0) return r;
  r = ReplyOk(f, m, "");
  if (r < 0) return r;
  if (!signal_first && (r = emit()) < 0) return r;
  return 1;
}

// Serves a single property, the collection's Label. Other members and paths return 0 and end as an
// unknown method, while another property of the collection gets UnknownProperty.
int HandleProperties(Fake& f, sd_bus_message* m, const char* path,
                     const char* member) {
  if (std::strcmp(member, "Get") != 0 || !IsCollectionPath(f, path)) return 0;
  const char* iface = nullptr;
  const char* property = nullptr;
  int r = sd_bus_message_read(m, "ss", &iface, &property);
  if (r < 0) return r;
  if (std::strcmp(iface, kCollectionIface) != 0 ||
      std::strcmp(property, "Label") != 0) {
    return ReplyError(m, "org.freedesktop.DBus.Error.UnknownProperty",
                      "unknown property");
  }
  return ReplyOk(f, m, "v", "s", "Login");
}

// Sees every message arriving on the connection and passes method calls to the handler for their
// path and interface. Returning 0 leaves a message to sd-bus, as for signals and replies; once a
// handler has answered, 1 ends its processing.
int OnMessage(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& f = *static_cast<Fake*>(userdata);
  uint8_t type = 0;
  if (sd_bus_message_get_type(m, &type) < 0 ||
      type != SD_BUS_MESSAGE_METHOD_CALL)
    return 0;
  const char* path = sd_bus_message_get_path(m);
  const char* iface = sd_bus_message_get_interface(m);
  const char* member = sd_bus_message_get_member(m);
  if (path == nullptr || iface == nullptr || member == nullptr) return 0;
  int r = 0;
  // Tested first because this interface is shared by all objects, so the interface alone does not
  // say which object is meant; HandleProperties checks the path itself.
  if (std::strcmp(iface, "org.freedesktop.DBus.Properties") == 0) {
    r = HandleProperties(f, m, path, member);
  } else if (std::strcmp(path, kServicePath) == 0 &&
             std::strcmp(iface, kServiceIface) == 0) {
    r = HandleService(f, m, member);
  } else if (IsCollectionPath(f, path) &&
             std::strcmp(iface, kCollectionIface) == 0 &&
             std::strcmp(member, "CreateItem") == 0) {
    r = HandleCreateItem(f, m);
  } else if (std::strcmp(iface, kItemIface) == 0) {
    r = HandleItem(f, m, path, member);
  } else if (std::strcmp(iface, kPromptIface) == 0 &&
             std::strcmp(member, "Prompt") == 0) {
    r = HandlePrompt(f, m, path);
  }
  if (r == 0) {
    // Anything this stand-in does not serve gets an answer at once, as from a
    // real service.
    return sd_bus_reply_method_errorf(
        m, "org.freedesktop.DBus.Error.UnknownMethod", "no %s.%s at %s", iface,
        member, path);
  }
  // sd-bus reports failures as negative errno values, so a badly formed call becomes an error
  // reply and does not end the program.
  if (r < 0) {
    return sd_bus_reply_method_errorf(m,
                                      "org.freedesktop.DBus.Error.InvalidArgs",
                                      "bad call: %s", std::strerror(-r));
  }
  return 1;
}

// Reads whitespace-separated words, so a value cannot contain spaces and words beyond those
// expected are ignored. Blank lines are skipped, a repeated key keeps its last value, and each
// "item" line adds another item. False only when the file cannot be opened.
bool LoadConfig(const char* path, Fake* f) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    if (!(words >> key)) continue;
    if (key == "item") {
      std::string account;
      std::string value;
      words >> account >> value;
      Item item;
      // Seeded items draw from the same counter in file order, so the first one's path ends in
      // "/1".
      item.path = NewPath(*f, kCollectionPath);
      item.attributes = {{"service", "com.orvaneforms.desktop"},
                         {"account", account}};
      item.label = "seeded " + account;
      item.value = value;
      item.content_type = "text/plain";
      f->items.push_back(std::move(item));
      continue;
    }
    std::string value;
    words >> value;
    if (key == "state") f->state_path = value;
    f->config[key] = value;
  }
  // Taken after the whole file is read, so the last "locked" line decides, wherever it stands.
  f->locked = f->Is("locked", "yes");
  return true;
}

// The same clock as sd_bus_get_timeout's deadlines, so the two can be subtracted. 2 s and 500000
// ns give 2000500.
uint64_t NowMonotonicUsec() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000 +
         static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

}  // namespace

// Sets up the keyring, announces it and serves calls until standard input ends. Exit status 2
// means a wrong command line or an unreadable configuration, 1 a failure of the bus or of `poll`,
// and 0 a normal end.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fake_secret_service CONFIG\n");
    return 2;
  }
  Fake f;
  if (!LoadConfig(argv[1], &f)) {
    std::fprintf(stderr, "fake_secret_service: cannot read %s\n", argv[1]);
    return 2;
  }
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  int r = sd_bus_open_user(&f.bus);
  // Installed before the name is requested, so a call that arrives as soon as the name is ours
  // already finds its handler. Flags of 0 make the request fail if another process owns the name.
  if (r >= 0) r = sd_bus_add_filter(f.bus, nullptr, OnMessage, &f);
  if (r >= 0) r = sd_bus_request_name(f.bus, kBusName, 0);
  if (r < 0 || address == nullptr) {
    std::fprintf(stderr, "fake_secret_service: bus: %s\n", std::strerror(-r));
    return 1;
  }
  // Written before the address is printed, so a test that waits for that line can read the
  // starting state at once.
  WriteState(f);
  std::printf("%s\n", address);
  // Standard output to a pipe is buffered, and the program now goes on to wait; without the flush
  // the test would not see the address.
  std::fflush(stdout);
  for (;;) {
    // Works until sd-bus has nothing left to do. Messages it has already read from the socket do
    // not wake `poll`, so waiting earlier could leave a call unanswered.
    for (;;) {
      r = sd_bus_process(f.bus, nullptr);
      if (r < 0) {
        std::fprintf(stderr, "fake_secret_service: process: %s\n",
                     std::strerror(-r));
        return 1;
      }
      if (r == 0) break;
    }
    pollfd fds[2] = {
        {sd_bus_get_fd(f.bus), static_cast<short>(sd_bus_get_events(f.bus)), 0},
        {STDIN_FILENO, POLLIN, 0}};
    uint64_t until = UINT64_MAX;
    // An absolute time in microseconds; UINT64_MAX means there is none, and -1 then lets `poll`
    // wait without limit.
    sd_bus_get_timeout(f.bus, &until);
    int timeout_ms = -1;
    if (until != UINT64_MAX) {
      uint64_t now = NowMonotonicUsec();
      // Rounded up to whole milliseconds: 1 µs left gives 1 and 1001 µs give 2. Rounding down
      // would give 0 and spin until the deadline.
      timeout_ms =
          until <= now ? 0 : static_cast<int>((until - now + 999) / 1000);
    }
    // A signal merely interrupts the wait. `fds` is built anew with zero `revents` on each turn,
    // so the check below then sees nothing and the loop goes on.
    if (poll(fds, 2, timeout_ms) < 0 && errno != EINTR) return 1;
    // Any event counts, since a closed pipe may report a hang-up without readable data. Input is
    // read and thrown away; only the end of input or a read error stops the loop.
    if (fds[1].revents != 0) {
      char buf[64];
      if (read(STDIN_FILENO, buf, sizeof buf) <= 0)
        break;  // the test is done with us
    }
  }
  // Sends the answers still queued before closing, so the last caller is not cut off.
  sd_bus_flush_close_unref(f.bus);
  return 0;
}
