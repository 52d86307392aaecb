/*
 * Reads a document in a separate process, so that a crash or runaway parse ends the child and not
 * the program. In the parent, ReadInChild passes the document as the child's standard input, and
 * Collect gathers its answer, its complaint and its exit status. In the child, ReaderChildMain
 * sets its limits, reads the input, converts it and writes one flag byte followed by the text. The
 * exit statuses and the argument order are the contract between the two sides, so both must change
 * together. SetReaderCommand has to be called before the first read.
 */
#include "doctext/reader_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <semaphore>
#include <thread>

#include "base/ascii.h"
#include "doctext/email.h"
#include "doctext/html.h"
#include "doctext/pdf.h"

namespace orvane::doctext {
namespace {

using Clock = std::chrono::steady_clock;

// The most bytes the child reads from its input: the largest upload and
// then some.
constexpr size_t kMaxInput = size_t{27} << 20;
// The child's answer: one byte for the cut, then at most the text's cap.
constexpr size_t kMaxAnswer = 1 + kMaxTextBytes;
// The most of standard error that is kept; more is read and dropped without counting as an
// overflow.
constexpr size_t kMaxReason = 4096;

// Exit statuses of the child.
constexpr int kExitRefused = 1;      // the reason is on standard error
constexpr int kExitOutOfMemory = 2;  // an allocation failed under the limit
// ReadInChild has no case for this status, so it ends in the general failure sentence.
constexpr int kExitUsage = 64;

// Lets at most two children run at once in this process; further callers wait in ReadInChild until
// their deadline.
std::counting_semaphore<2>& Readers() {
  static std::counting_semaphore<2> s(2);
  return s;
}

// Guards Command(), which hands out a reference, so the lock must be held for as long as that
// reference is used.
std::mutex& CommandMu() {
  static std::mutex mu;
  return mu;
}
std::vector<std::string>& Command() {
  static std::vector<std::string> argv;
  return argv;
}

// These words travel on the child's command line and must match the ones Convert compares with.
std::string_view KindName(ChildKind kind) {
  switch (kind) {
    case ChildKind::kPdf:
      return "pdf";
    case ChildKind::kHtml:
      return "html";
    case ChildKind::kEmail:
      return "eml";
  }
  return "";
}

std::string_view Prefix(ChildKind kind) {
  switch (kind) {
    case ChildKind::kPdf:
      return "that PDF could not be read: ";
    case ChildKind::kHtml:
      return "that web page could not be read: ";
    case ChildKind::kEmail:
      return "that e-mail could not be read: ";
  }
  return "";
}

// Builds the sentence shown to the person; the error kind is passed only where it differs, as for
// a missed deadline.
base::Error Failure(ChildKind kind, std::string_view why,
                    base::ErrorKind ek = base::ErrorKind::kInvalidArgument) {
  return base::Error(ek, std::string(Prefix(kind)) + std::string(why));
}

// Sole owner of a descriptor, with -1 for none. It moves but does not copy, since a second owner
// would close a number that may by then belong to another file.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Close();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { Close(); }
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A write may take only some of the bytes or be interrupted by a signal, so it goes on until
// nothing is left.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The document as a file without a name: an in-memory file, sealed, or an
// unlinked temporary file readable by the owner only.
Fd DocumentFile(std::string_view bytes) {
  Fd fd(static_cast<int>(::syscall(SYS_memfd_create, "document",
                                   MFD_CLOEXEC | MFD_ALLOW_SEALING)));
  // Falls back to a file on disk. It takes no seals, so the sealing below fails there and its
  // result is ignored.
  if (fd.get() < 0) {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir != nullptr && *dir ? dir : "/tmp") +
                       "/orvane-document-XXXXXX";
    // The call writes the chosen name over the X's, so the path has to be a writable string.
    fd = Fd(::mkostemp(path.data(), O_CLOEXEC));  // mode 0600
    if (fd.get() < 0) return fd;
    ::unlink(path.c_str());
  }
  // The child shares this descriptor's position, so without the seek it would start at the end and
  // read nothing. Writing must also come before sealing, which forbids it.
  if (!WriteAll(fd.get(), bytes) || ::lseek(fd.get(), 0, SEEK_SET) != 0)
    return Fd();
  (void)::fcntl(fd.get(), F_ADD_SEALS,
                F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
  return fd;
}

// Holds the parent's ends of the pipes. The process still has to be reaped, which Collect does.
struct Spawned {
  pid_t pid = -1;
  Fd out, err;
};

// Starts the command with the document as standard input and pipes for its output and errors.
base::Result<Spawned> Spawn(const std::vector<std::string>& argv_s, int input) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0)
    return base::Fail(base::ErrorKind::kIo, std::strerror(errno));
  // Wrapped at once, so that a failure further down closes them. The write ends must also close in
  // the parent when this returns; otherwise the pipes would never report their end to Collect.
  Fd out_r(out[0]), out_w(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0)
    return base::Fail(base::ErrorKind::kIo, std::strerror(errno));
  Fd err_r(err[0]), err_w(err[1]);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, input, STDIN_FILENO);
  // The copies made here lose the close-on-exec flag that the pipes carry, so they stay open in
  // the child.
  posix_spawn_file_actions_adddup2(&fa, out_w.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, err_w.get(), STDERR_FILENO);
  // The child keeps its three standard streams and no other open file of the program.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked signals pass on to a new program, so the mask is emptied.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Ignored signals are inherited as well; back at their defaults, SIGXCPU can end the child,
  // which Collect relies on.
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // A group of its own, so a time-out ends the child and anything it began.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF |
                                      POSIX_SPAWN_SETPGROUP);
  // These pointers refer to the strings of the caller's vector, which outlives the call.
  std::vector<char*> argv;
  for (const std::string& a : argv_s)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // No environment: the child needs none, and the program's (keys of model
  // services among it) is no business of a process reading hostile input.
  char* envp[] = {nullptr};
  Spawned s;
  // The first argument is used as a path, without a search through PATH. Errors come back as the
  // result, not in errno.
  int rc = posix_spawn(&s.pid, argv[0], &fa, &attr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return base::Fail(base::ErrorKind::kIo, std::strerror(rc));
  s.out = std::move(out_r);
  s.err = std::move(err_r);
  return s;
}

// The negative number addresses the child's group, which has the child's own id. Call it before
// Reap, after which the id may belong to another process.
void Kill(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// Blocks until the child has ended, so a child that must be stopped has to be killed first.
int Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The status is the raw value from waitpid, to be read with the W... macros.
struct Outcome {
  std::string out, err;
  bool overflow = false;  // the child wrote more than an answer holds
  bool timed_out = false;
  int status = 0;
};

// Reads both pipes until the child has closed them and ended, or the
// deadline passes (the child is then killed).
Outcome Collect(Spawned& s, Clock::time_point deadline) {
  Outcome o;
  // Lets poll also wait for the child's end. Where the system does not offer it, the loop ends
  // when both pipes have closed.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, s.pid, 0)));
  bool out_open = true, err_open = true, exited = false;
  char buf[16384];
  while (out_open || err_open || (!exited && pidfd.get() >= 0)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left.count() <= 0) {
      o.timed_out = true;
      break;
    }
    // The list is rebuilt each round from what is still open; an index of -1 marks an entry left
    // out.
    pollfd fds[3];
    int n = 0;
    int at_out = -1, at_err = -1, at_pid = -1;
    if (out_open) fds[at_out = n++] = {s.out.get(), POLLIN, 0};
    if (err_open) fds[at_err = n++] = {s.err.get(), POLLIN, 0};
    if (!exited && pidfd.get() >= 0)
      fds[at_pid = n++] = {pidfd.get(), POLLIN, 0};
    // Waits a second at most, then checks the deadline again: with 2500 ms left it waits up to
    // 1000, with 300 left up to 300.
    int r = ::poll(fds, static_cast<nfds_t>(n),
                   static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    auto drain = [&](int at, Fd& fd, std::string& into, size_t cap,
                     bool& open) {
      // Any event leads to a read, a hang-up included, since only the read that returns nothing
      // tells that the pipe is finished.
      if (at < 0 || fds[at].revents == 0) return;
      ssize_t got = ::read(fd.get(), buf, sizeof buf);
      if (got < 0 && errno == EINTR) return;
      if (got <= 0) {
        open = false;
        return;
      }
      // Keeps what fits and drops the rest, while reading on so that the child does not block on a
      // full pipe. With 4000 bytes of reason held and 200 more read, the room is 96 and 104 are
      // dropped.
      size_t room = cap > into.size() ? cap - into.size() : 0;
      into.append(buf, std::min(room, static_cast<size_t>(got)));
      if (static_cast<size_t>(got) > room && &into == &o.out) o.overflow = true;
    };
    drain(at_out, s.out, o.out, kMaxAnswer, out_open);
    drain(at_err, s.err, o.err, kMaxReason, err_open);
    if (o.overflow) break;
    if (at_pid >= 0 && fds[at_pid].revents != 0) exited = true;
  }
  // The kill comes before the reaping, which would otherwise wait for a child that is still
  // running.
  if (o.timed_out || o.overflow || pidfd.get() < 0) {
    if (o.timed_out || o.overflow) Kill(s.pid);
  }
  o.status = Reap(s.pid);
  // A child that ran out its own processor time ended on SIGXCPU.
  if (WIFSIGNALED(o.status) && WTERMSIG(o.status) == SIGXCPU)
    o.timed_out = true;
  return o;
}

// ---- the child's side ----

void SetLimit(int resource, rlim_t value) {
  // The hard limit is set along with the soft one, so an unprivileged child cannot raise it again.
  rlimit lim{value, value};
  (void)::setrlimit(resource, &lim);
}

// Reads to the end of standard input. Input over the cap is refused as a whole, not cut, since a
// shortened document could read as something else.
bool ReadInput(std::string& into) {
  char buf[65536];
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (into.size() + static_cast<size_t>(n) > kMaxInput) return false;
    into.append(buf, static_cast<size_t>(n));
  }
}

// On the parent's side the reason is trimmed and shown with no prefix added, so it must be a full
// sentence.
int Refuse(std::string_view reason) {
  (void)WriteAll(STDERR_FILENO, reason);
  return kExitRefused;
}

// Returns 0 on success and -1 otherwise. The whole string must be a number: "10s" is refused
// because reading stops at the s.
int ParseInt(const char* s, int64_t& out) {
  std::string_view v(s);
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  return ec == std::errc() && p == v.data() + v.size() ? 0 : -1;
}

// A web page goes through CleanText before parsing, while an e-mail arrives raw because its parts
// may each name their own character set.
base::Result<std::string> Convert(std::string_view kind,
                                  std::string_view input) {
  if (kind == "pdf") return PdfText(input);
  if (kind == "html") return HtmlToText(CleanText(input));
  if (kind == "eml") return EmailText(input);
  return base::Fail(base::ErrorKind::kInvalidArgument, "unknown kind");
}

}  // namespace

void SetReaderCommand(std::vector<std::string> argv) {
  std::lock_guard lock(CommandMu());
  Command() = std::move(argv);
}

base::Result<Extracted> ReadInChild(ChildKind kind, std::string_view bytes,
                                    const ChildLimits& limits) {
  // Counted from here, so waiting for a free reader uses up the same time as the reading itself.
  const Clock::time_point deadline = Clock::now() + limits.wall;
  std::vector<std::string> argv;
  {
    // Copied under the lock and used without it, so a slow read does not hold up SetReaderCommand.
    std::lock_guard lock(CommandMu());
    argv = Command();
  }
  if (argv.empty())
    return base::Fail(Failure(kind, "the document reader is not available"));
  // ReaderChildMain expects this order: flag, kind, processor seconds, memory in bytes.
  argv.emplace_back(kReaderChildFlag);
  argv.emplace_back(KindName(kind));
  argv.push_back(std::to_string(limits.cpu_seconds));
  argv.push_back(std::to_string(limits.memory_bytes));

  const std::string too_long =
      "it took too long to read, so reading it was stopped - if it opens "
      "elsewhere, export the list as text or a Word file and bring that";
  if (!Readers().try_acquire_until(deadline))
    return base::Fail(Failure(kind, too_long, base::ErrorKind::kDeadline));
  // Gives the slot back on every return below. It must stand after the acquire, or a wait that
  // failed would release a slot it never had.
  struct Release {
    ~Release() { Readers().release(); }
  } release;

  Fd input = DocumentFile(bytes);
  if (input.get() < 0)
    return base::Fail(Failure(kind, "the document could not be handed over"));
  auto spawned = Spawn(argv, input.get());
  if (!spawned) {
    return base::Fail(
        Failure(kind, "the document reader could not be started"));
  }
  input.Close();
  Outcome o = Collect(*spawned, deadline);
  // Looked at before the status, because a child killed by Collect shows only a signal there.
  if (o.timed_out)
    return base::Fail(Failure(kind, too_long, base::ErrorKind::kDeadline));
  if (o.overflow)
    return base::Fail(Failure(kind, "the reader answered more than it may"));
  if (WIFEXITED(o.status)) {
    switch (WEXITSTATUS(o.status)) {
      case 0:
        // The flag byte is checked and taken off: "1Hello" gives the text "Hello", marked as cut.
        // An answer without it falls to the general failure.
        if (o.out.empty() || (o.out[0] != '0' && o.out[0] != '1')) break;
        return Extracted{o.out.substr(1), o.out[0] == '1'};
      case kExitRefused: {
        std::string reason(base::TrimAsciiSpace(o.err));
        if (!reason.empty())
          return base::Fail(base::ErrorKind::kInvalidArgument, reason);
        break;
      }
      case kExitOutOfMemory:
        return base::Fail(
            Failure(kind, "it needs more memory than a document may use"));
      default:
        break;
    }
  }
  // Reached when a signal such as a crash ended the child, and for statuses or answers that none
  // of the cases above accept.
  return base::Fail(Failure(kind, "the reader failed on a damaged part of it"));
}

// Entry point of the child; its result is meant to be the exit status. Bad arguments end it before
// any limit is set or input read.
int ReaderChildMain(int argc, char** argv) {
  if (argc < 5 || std::string_view(argv[1]) != kReaderChildFlag)
    return kExitUsage;
  int64_t cpu = 0, memory = 0;
  if (ParseInt(argv[3], cpu) != 0 || ParseInt(argv[4], memory) != 0 ||
      cpu <= 0 || memory <= 0)
    return kExitUsage;
  // The limits come first: nothing of the document is read before they hold.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The signal asked for above comes only if the parent ends after the request; a parent already
  // gone shows as process 1.
  if (::getppid() == 1) return kExitUsage;
#if !defined(__SANITIZE_ADDRESS__)
  // (An address-sanitised build has reserved its shadow memory, far past any
  // such limit, before main; it runs without one.)
  SetLimit(RLIMIT_AS, static_cast<rlim_t>(memory));
#endif
  // The soft limit comes one second before the hard one: with 10 seconds, SIGXCPU arrives at 10,
  // which Collect reports as a time-out, and SIGKILL would follow at 11.
  rlimit cpu_lim{static_cast<rlim_t>(cpu), static_cast<rlim_t>(cpu + 1)};
  (void)::setrlimit(RLIMIT_CPU, &cpu_lim);
  // No core dump, which could leave the document's contents on disk.
  SetLimit(RLIMIT_CORE, 0);
  // No regular file can be written to; the pipes for the answer are not affected.
  SetLimit(RLIMIT_FSIZE, 0);
  // An ordinary user's child can start no further process or thread.
  SetLimit(RLIMIT_NPROC, 0);
  std::string input;
  try {
    if (!ReadInput(input)) return Refuse("the document could not be read in");
    auto text = Convert(argv[2], input);
    if (!text) return Refuse(text.error().message());
    // Frees the input before the answer is built, as both count against the memory limit; clearing
    // the string would keep its storage.
    std::string().swap(input);
    Extracted done = Finish(*text);
    std::string answer(1, done.truncated ? '1' : '0');
    answer += done.text;
    // A failed write leaves no reason on standard error, so the parent uses its general sentence.
    return WriteAll(STDOUT_FILENO, answer) ? 0 : kExitRefused;
  } catch (const std::bad_alloc&) {
    // This handler stands before the general one, which would catch the same exception and build a
    // message when memory has run out.
    return kExitOutOfMemory;
  } catch (const std::exception& e) {
    return Refuse(std::string("that document could not be read: ") + e.what());
  }
}

}  // namespace orvane::doctext
