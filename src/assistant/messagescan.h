// Reads the "message" text out of a new-app reply while the model is still
// writing it, so the page can show it as it comes. The reply is scanned
// once, piece by piece: the scanner keeps only its state (where it is in the
// JSON, a half escape held back), never rescans what it has read, and stops
// passing text on at the message's closing quote or at kMaxCompletionBytes
// of decoded text.
#ifndef ORVANE_ASSISTANT_MESSAGESCAN_H_
#define ORVANE_ASSISTANT_MESSAGESCAN_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::assistant {

class MessageScanner {
 public:
  // The new message text this piece completes (possibly empty).
  std::string Write(std::string_view piece);
  bool done() const { return state_ == State::kDone; }
  // The decoded bytes passed on so far.
  size_t emitted() const { return emitted_; }

 private:
  enum class State {
    kSeekKey,      // outside any string, looking for "message"
    kKeyCheck,     // at a quote: waiting for the bytes that tell
    kOtherString,  // inside another string literal
    kColon,        // after the key, before the colon
    kValue,        // after the colon, before the value
    kText,         // inside the message literal
    kDone,         // the message ended, or is not a text
    kDead,         // the reply cannot give a message (nothing more is passed)
  };

  void Step(char c, std::string& out);
  // Decodes a completed escape in esc_; false when it is not valid JSON.
  bool FlushEscape(std::string& out, bool final);
  void Emit(std::string& out, std::string_view text);

  State state_ = State::kSeekKey;
  std::string lookahead_;  // bytes after a quote while checking for the key
  bool other_escape_ = false;
  std::string esc_;              // a half escape held back
  char32_t high_surrogate_ = 0;  // a \uD8xx waiting for its pair
  std::string pending_utf8_;     // the start of a character still to come
  size_t emitted_ = 0;
};

// The literal so far closed so that it decodes: a trailing half escape and an
// unfinished \u escape removed, then a closing quote.
std::string ClosePartialJSONString(std::string_view literal);

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_MESSAGESCAN_H_
