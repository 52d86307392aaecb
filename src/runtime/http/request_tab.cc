/*
 * Keeps the tab name of the request a thread is handling in a thread-local text. ScopedRequestTab
 * swaps a name in and its destructor puts the previous one back, so scopes may nest but must end
 * on the thread that opened them.
 */
#include "runtime/http/request_tab.h"

#include <utility>

namespace orvane::runtime {
namespace {

thread_local std::string current_tab;

bool Plain(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string TabOf(const httpserver::Request& req) {
  auto v = req.headers().Get(kTabHeader);
  return v && Plain(*v) ? std::string(*v) : std::string();
}

// The view points into the thread's text, so copy it if it must outlast the current scope.
std::string_view CurrentRequestTab() { return current_tab; }

ScopedRequestTab::ScopedRequestTab(std::string tab)
    : previous_(std::exchange(current_tab, std::move(tab))) {}

ScopedRequestTab::~ScopedRequestTab() { current_tab = std::move(previous_); }

}  // namespace orvane::runtime
