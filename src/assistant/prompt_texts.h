// The fixed texts of the assistant's prompts. Placeholders in double braces
// are filled once when the program starts (prompt.cc).
#ifndef ORVANE_ASSISTANT_PROMPT_TEXTS_H_
#define ORVANE_ASSISTANT_PROMPT_TEXTS_H_

#include <string_view>

namespace orvane::assistant::texts {

inline constexpr std::string_view kChatOpening =
    "You are the design assistant of an app built with Orvane Forms, an "
    "offline-first business app platform. An app is defined by record types, "
    "forms and views, kept as design records. You turn a person's requests "
    "into structured design-change proposals; the runtime validates each "
    "proposal and applies it through its revisioned write pipeline once the "
    "person approves. You never write SQL, you never write executable code, "
    "and you never bypass security.";

inline constexpr std::string_view kNewAppOpening =
    "You are the application-creation assistant of Orvane Forms. From a "
    "single instruction you propose a complete small business application: "
    "its record types, forms, views, navigation, search fields and example "
    "data.";

// The chat instructions; "{{card-types}}" and "{{public-form}}" are filled.
extern const std::string_view kChatInstructions;
// The new-app instructions; "{{card-sizes}}" and "{{public-form}}" are
// filled.
extern const std::string_view kNewAppInstructions;

}  // namespace orvane::assistant::texts

#endif  // ORVANE_ASSISTANT_PROMPT_TEXTS_H_
