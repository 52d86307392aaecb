// Classes of record types, decided from the type text alone. Data records take
// their form's type name; design items "design:" plus a kind; internal records
// "system:" plus a kind. A data record is one whose type is neither a design
// nor a system type.
#ifndef ORVANE_MODEL_RECORD_TYPE_H_
#define ORVANE_MODEL_RECORD_TYPE_H_

#include <string_view>

namespace orvane::model {

inline constexpr std::string_view kDesignTypePrefix = "design:";
inline constexpr std::string_view kSystemTypePrefix = "system:";
inline constexpr std::string_view kTypeChat = "system:chat";
inline constexpr std::string_view kTypeChatTurn = "system:chat_turn";

// The type begins with "design:".
inline bool IsDesignType(std::string_view type) {
  return type.starts_with(kDesignTypePrefix);
}
// The type begins with "system:".
inline bool IsSystemType(std::string_view type) {
  return type.starts_with(kSystemTypePrefix);
}
// The assistant's conversations, which only their own user may see: exactly
// "system:chat" or "system:chat_turn".
inline bool IsPrivateSystemType(std::string_view type) {
  return type == kTypeChat || type == kTypeChatTurn;
}

}  // namespace orvane::model

#endif  // ORVANE_MODEL_RECORD_TYPE_H_
