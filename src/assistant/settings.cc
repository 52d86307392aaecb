/*
 * Reads the assistant's service addresses and support address from the environment, with built-in
 * defaults, and joins a base address with a path.
 */
#include "assistant/settings.h"

#include <cstdlib>

namespace orvane::assistant {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

namespace {

// A variable set to the empty string counts as unset, so the getters below give their default for
// it too.
std::string EnvOr(const char* name, std::string_view fallback) {
  std::string v = Env(name);
  return v.empty() ? std::string(fallback) : v;
}

}  // namespace

std::string AnthropicBaseURL() {
  return EnvOr("ORVANE_ANTHROPIC_BASE_URL", kDefaultAnthropicBaseURL);
}

std::string OpenRouterBaseURL() {
  return EnvOr("ORVANE_OPENROUTER_BASE_URL", kDefaultOpenRouterBaseURL);
}

std::string SupportEmail() {
  return EnvOr("ORVANE_SUPPORT_EMAIL", kDefaultSupportEmail);
}

std::string JoinURL(std::string_view base, std::string_view path) {
  if (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string out(base);
  out += path;
  return out;
}

}  // namespace orvane::assistant
