// Where the two language-model services are reached and which keys open them.
// Everything comes from the environment and is read at each call, so a
// person's own gateway (or a test's stand-in) can take the services' place:
//
//   ANTHROPIC_API_KEY            key of the messages service
//   ORVANE_ANTHROPIC_BASE_URL    its base address (default the public service)
//   OPENROUTER_API_KEY           key of the chat-completions router
//   OPENROUTER_MODEL             the router's model (default below)
//   OPENROUTER_LIGHT_MODEL       a cheaper model for chat proposals
//   ORVANE_OPENROUTER_BASE_URL   the router's base address, ending in its API
//                                path (default the public service)
//   ORVANE_SUPPORT_EMAIL         the support address a reply may hand over to
//
// Keys are never logged, never written into errors and never stored.
#ifndef ORVANE_ASSISTANT_SETTINGS_H_
#define ORVANE_ASSISTANT_SETTINGS_H_

#include <string>
#include <string_view>

namespace orvane::assistant {

inline constexpr std::string_view kDefaultAnthropicBaseURL =
    "https://api.anthropic.com";
inline constexpr std::string_view kDefaultOpenRouterBaseURL =
    "https://openrouter.ai/api/v1";
inline constexpr std::string_view kDefaultSupportEmail =
    "support@orvaneforms.com";

// The variable's value, or "" when it is unset.
std::string Env(const char* name);

std::string AnthropicBaseURL();
std::string OpenRouterBaseURL();
std::string SupportEmail();

// `base` with one trailing "/" removed, then `path`.
std::string JoinURL(std::string_view base, std::string_view path);

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_SETTINGS_H_
