/*
 * Builds each log line outside the process-wide lock, then under it hands the line to the newest
 * capture or writes it to standard error. Captures form a linked stack through previous_ with
 * g_capture on top, and the sink mutex guards those links. Logging takes a capture's mu_ while
 * holding the sink mutex, so code that holds mu_ must not log.
 */
#include "base/log.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace orvane::base {
namespace {

// Guards the capture stack; stderr itself is written with one call per line.
std::mutex& SinkMutex() {
  static std::mutex mu;
  return mu;
}
LogCapture* g_capture = nullptr;

constexpr size_t kPrefixLength = 20;  // "YYYY/MM/DD HH:MM:SS "

std::string TimePrefix() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return buf;
}

}  // namespace

void Log(std::string_view area, std::string_view message) {
  // Drops one line feed at most: a message ending in two keeps the first.
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  std::string line = TimePrefix();
  line.reserve(line.size() + area.size() + 2 + message.size() + 1);
  line.append(area);
  line.append(": ");
  line.append(message);
  std::lock_guard lock(SinkMutex());
  // The lock is held through Add, because the destructor needs it too and so cannot end the
  // capture midway.
  if (g_capture != nullptr) {
    g_capture->Add(std::move(line));
    return;
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void LogStepFailed(std::string_view area, std::string_view step,
                   const Error& err) {
  Logf(area, "{} failed (continuing): {}", step, err.message());
}

LogCapture::LogCapture() {
  std::lock_guard lock(SinkMutex());
  previous_ = g_capture;
  g_capture = this;
}

LogCapture::~LogCapture() {
  std::lock_guard lock(SinkMutex());
  // Captures are scoped, so this one is normally on top; if not, unlink it
  // where it stands.
  if (g_capture == this) {
    g_capture = previous_;
    return;
  }
  // With A, B and C stacked and B destroyed first, C's link moves from B to A.
  for (LogCapture* c = g_capture; c != nullptr; c = c->previous_) {
    if (c->previous_ == this) {
      c->previous_ = previous_;
      return;
    }
  }
}

void LogCapture::Add(std::string line) {
  std::lock_guard lock(mu_);
  lines_.push_back(std::move(line));
}

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::vector<std::string> LogCapture::Messages() const {
  std::vector<std::string> out = Lines();
  for (auto& l : out) l.erase(0, std::min(l.size(), kPrefixLength));
  return out;
}

}  // namespace orvane::base
