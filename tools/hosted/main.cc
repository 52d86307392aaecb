// orvane-hosted: the local account server. Serves the account endpoints the
// program signs in with, on a loopback address, with its data in one folder.
//
//   orvane-hosted --dir DIR [--addr 127.0.0.1:47301] [--access-ttl SECONDS]
//                 [--refresh-ttl SECONDS] [--test-faults]
//   orvane-hosted --dir DIR --set-password EMAIL
//
// Its assistant relay answers with a language model when this server has a
// key of its own: ORVANE_HOSTED_ANTHROPIC_API_KEY or
// ORVANE_HOSTED_OPENROUTER_API_KEY in its environment.
//
// The second form gives an account a new password, read from the terminal
// (or one line of standard input), and ends: this server sends no e-mail.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "account_server.h"
#include "assistant/claude.h"
#include "assistant/openrouter.h"
#include "assistant/settings.h"

namespace {

constexpr char kUsage[] =
    "usage: orvane-hosted --dir DIR [--addr HOST:PORT] [--access-ttl SECONDS] "
    "[--refresh-ttl SECONDS] [--test-faults]\n"
    "       orvane-hosted --dir DIR --set-password EMAIL\n";

// One line of standard input; on a terminal, asked with `prompt` and not
// echoed.
std::string ReadSecretLine(const char* prompt) {
  const bool tty = ::isatty(STDIN_FILENO) == 1;
  termios saved{};
  if (tty) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
  }
  std::string line;
  std::getline(std::cin, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (tty) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fputs("\n", stderr);
  }
  return line;
}

int SetPasswordFromInput(const std::string& dir, const std::string& email) {
  std::string password = ReadSecretLine("New password: ");
  if (::isatty(STDIN_FILENO) == 1 &&
      ReadSecretLine("The same again: ") != password) {
    std::fputs("orvane-hosted: the two passwords differ; nothing changed\n",
               stderr);
    return 1;
  }
  if (auto st = orvane::hosted::SetPassword(dir, email, password); !st) {
    std::fprintf(stderr, "orvane-hosted: %s\n", st.error().message().c_str());
    return 1;
  }
  std::printf("The password of %s is changed. Sign in with it now.\n",
              email.c_str());
  return 0;
}

// The model behind the assistant relay: a key of this server's own, apart
// from the program's (ORVANE_HOSTED_OPENROUTER_API_KEY, else
// ORVANE_HOSTED_ANTHROPIC_API_KEY), so a program started beside it with a
// key of its own does not hand that key to the server. The services' base
// addresses and the router's model are the program's settings. Null without
// a key: the relay then answers that no model stands behind it. The key is
// never printed.
std::shared_ptr<orvane::assistant::Backend> RelayModel() {
  using orvane::assistant::Env;
  if (std::string key = Env("ORVANE_HOSTED_OPENROUTER_API_KEY"); !key.empty()) {
    auto b = std::make_shared<orvane::assistant::OpenRouterBackend>();
    b->api_key = std::move(key);
    return b;
  }
  if (std::string key = Env("ORVANE_HOSTED_ANTHROPIC_API_KEY"); !key.empty()) {
    auto b = std::make_shared<orvane::assistant::ClaudeBackend>();
    b->api_key = std::move(key);
    return b;
  }
  return nullptr;
}

bool ParseSeconds(std::string_view text, int64_t* ms) {
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  *ms = std::stoll(std::string(text)) * 1000;
  return *ms > 0;
}

bool ParseAddr(std::string_view addr, orvane::hosted::ServerOptions* o) {
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = addr.substr(0, colon), port = addr.substr(colon + 1);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  int n = std::stoi(std::string(port));
  if (n > 65535) return false;
  o->ip = host.empty() || host == "localhost" ? "127.0.0.1" : std::string(host);
  o->port = static_cast<uint16_t>(n);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  orvane::hosted::ServerOptions o;
  o.port = 47301;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string set_password;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    } else if (name != "--test-faults" && i + 1 < args.size()) {
      value = args[++i];
    }
    bool ok = true;
    if (name == "--dir") {
      o.dir = value;
      ok = !value.empty();
    } else if (name == "--addr") {
      ok = ParseAddr(value, &o);
    } else if (name == "--access-ttl") {
      ok = ParseSeconds(value, &o.access_ttl_ms);
    } else if (name == "--refresh-ttl") {
      ok = ParseSeconds(value, &o.refresh_ttl_ms);
    } else if (name == "--test-faults") {
      o.scriptable_faults = true;
    } else if (name == "--set-password") {
      set_password = value;
      ok = !value.empty();
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "orvane-hosted: bad argument %s\n%s",
                   args[i].c_str(), kUsage);
      return 2;
    }
  }
  if (o.dir.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  o.assistant = RelayModel();
  if (!set_password.empty()) return SetPasswordFromInput(o.dir, set_password);
  // Blocked before the server's threads start, so only the wait below takes
  // the stop signals.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  auto server = orvane::hosted::HostedServer::Start(o);
  if (!server) {
    std::fprintf(stderr, "orvane-hosted: %s\n",
                 server.error().message().c_str());
    return 1;
  }
  std::printf("Local account server at %s (data in %s)\n",
              (*server)->Origin().c_str(), o.dir.c_str());
  std::fflush(stdout);
  int sig = 0;
  while (sigwait(&stop, &sig) != 0) {
  }
  (*server)->Shutdown(std::chrono::seconds(2));
  return 0;
}
