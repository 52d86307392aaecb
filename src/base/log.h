// The process-wide logger. Every line goes to standard error as
//   YYYY/MM/DD HH:MM:SS area: message
// in local time. Areas are short lower-case names ("runtime", "adoption",
// "claude backend"). Keys, tokens and passwords never belong in a log line: log
// what failed, not the secret.
#ifndef ORVANE_BASE_LOG_H_
#define ORVANE_BASE_LOG_H_

#include <fmt/format.h>

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvane::base {

// Writes one line. A trailing line feed in `message` is not doubled.
void Log(std::string_view area, std::string_view message);

// Log with an fmt format: Logf("runtime", "open app {}: {}", uuid,
// err.message()).
template <typename... Args>
void Logf(std::string_view area, fmt::format_string<Args...> format,
          Args&&... args) {
  Log(area, fmt::format(format, std::forward<Args>(args)...));
}

// The line for a secondary step that failed while the operation goes on:
//   area: step failed (continuing): error
void LogStepFailed(std::string_view area, std::string_view step,
                   const Error& err);

// While alive, every log line of the process (from any thread) is kept here
// instead of being written to standard error. Captures nest: the newest one
// receives the lines.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The captured lines, each with its time prefix and without the line feed.
  std::vector<std::string> Lines() const;
  // The captured lines with the "YYYY/MM/DD HH:MM:SS " prefix removed.
  std::vector<std::string> Messages() const;

 private:
  friend void Log(std::string_view, std::string_view);
  void Add(std::string line);

  LogCapture* previous_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace orvane::base

#endif  // ORVANE_BASE_LOG_H_
