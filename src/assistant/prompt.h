// What the language model is told when a person chats about an app: fixed
// instructions, today's date, and the app's current design with the
// request's facts as one JSON object inside an app-context block. The
// today paragraph, the public-form paragraph and the app-context block are
// shared with the new-app prompt and the workflow writer; the offline rule
// backend reads the block back out of the prompt.
#ifndef ORVANE_ASSISTANT_PROMPT_H_
#define ORVANE_ASSISTANT_PROMPT_H_

#include <chrono>
#include <functional>
#include <string>

#include "assistant/context.h"
#include "base/json.h"

namespace orvane::assistant {

// The chat system prompt for one message.
std::string ProposeSystemPrompt(const AssistantContext& ctx);

// "<app-context>\n{...}\n</app-context>". Stored text inside it is written
// with "<", ">" and "&" escaped, so no record title can close the block and
// speak as the instructions.
std::string AppContextBlock(const AssistantContext& ctx);

// The JSON object inside the block.
json::Object BuildPromptContext(const AssistantContext& ctx);

// One {name, label?, prompt?, enabled} per workflow of the bundle.
json::Array WorkflowsForContext(const design::Bundle* bundle);

// Today's date in the computer's local zone with the ask to keep invented
// dates near it.
std::string TodayBlock();
// Replaces the clock TodayBlock reads (tests); null restores the real one.
void SetPromptClockForTesting(
    std::function<std::chrono::system_clock::time_point()> now);

std::string PublicFormBlock();

// The chat and new-app instructions with their placeholders filled, built
// once.
const std::string& ChatInstructions();
const std::string& NewAppInstructions();

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_PROMPT_H_
