// Documents whose readers are too large to trust with hostile input (PDFs,
// web pages, e-mails with web-page parts) are read in a child process with
// a time limit, a memory limit and an empty environment. The document reaches
// the child on its standard input as an anonymous in-memory file (or, where
// the system has none, an unlinked temporary file of mode 0600); its name
// never appears on a command line. A file that makes the reader loop, eat
// memory or crash ends the child, and the caller gets a sentence saying so.
//
// The child is the program itself, started again with kReaderChildFlag as its
// first argument: main() hands such a start to ReaderChildMain before doing
// anything else. The program says how to start it once, at start-up
// (SetReaderCommand); until then every such document is refused.
#ifndef ORVANE_DOCTEXT_READER_CHILD_H_
#define ORVANE_DOCTEXT_READER_CHILD_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "doctext/text.h"

namespace orvane::doctext {

inline constexpr std::string_view kReaderChildFlag = "--read-document";

enum class ChildKind { kPdf, kHtml, kEmail };

struct ChildLimits {
  // From the start of the wait for a free reader to the child's end.
  std::chrono::milliseconds wall{std::chrono::seconds(20)};
  int cpu_seconds = 20;
  int64_t memory_bytes = int64_t{1} << 30;  // address space of the child
};

// The program and the arguments that start a reader child; the flag, the
// kind and the limits are added after them. Set once at start-up.
void SetReaderCommand(std::vector<std::string> argv);

// The text of the document as the child read it, trimmed and cut. Errors are
// the sentences shown to the person: the reader's own refusal (kind
// kInvalidArgument), a time-out (kDeadline), or a child that ran out of
// memory, crashed or could not be started (kInvalidArgument). At most two
// children run at once; a third waits within its own time limit.
base::Result<Extracted> ReadInChild(ChildKind kind, std::string_view bytes,
                                    const ChildLimits& limits = {});

// The child's side: argv[1] is kReaderChildFlag. Returns the exit status.
int ReaderChildMain(int argc, char** argv);

}  // namespace orvane::doctext

#endif  // ORVANE_DOCTEXT_READER_CHILD_H_
