#include "base/uuid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orvane::base {
namespace {

bool IsCanonicalForm(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen != (s[i] == '-')) return false;
    if (!hyphen &&
        !((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f')))
      return false;
  }
  return true;
}

// Expected values from an independent implementation (Python's uuid.uuid5 with
// the namespace 6f9619ff-8b86-d011-b42d-00c04fc964ff over the UTF-8 bytes of
// the name).
TEST(DeterministicUUID, MatchesIndependentVersion5) {
  struct Case {
    std::string name;
    std::string want;
  };
  const Case cases[] = {
      {"", "301418b3-65d9-52ef-bafc-6e73d563d6b1"},
      {"a", "1c1572f0-caf4-5cb8-8332-531b7efff6c6"},
      {"A", "319fc018-e8be-5641-8840-ef319b772861"},
      {"hello", "9a8aee8f-a178-5fa8-9afa-adcef0b51981"},
      {"workflow:step:1", "b9fef39b-0381-5b8b-b4a3-6bd547678a44"},
      {"Grüße €", "381063d6-7fb2-5de7-abca-569f2cef8368"},
      {std::string(100, 'x'), "cc2f189c-8e4a-5e4c-bc76-1be567516eb4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeterministicUUID(c.name), c.want) << "name: " << c.name;
    EXPECT_EQ(DeterministicUUID(c.name), DeterministicUUID(c.name));
  }
  // Names that differ only in case give different identifiers.
  EXPECT_NE(DeterministicUUID("Invoice"), DeterministicUUID("invoice"));
}

// Identifiers of one name sort as their indexes do, across every byte the
// index carries into; the index is in the last seven bytes and the name's
// digest before it, so other names differ in the prefix.
TEST(DeterministicSequenceUUID, SortsByIndexWithinAName) {
  const uint64_t indexes[] = {0,          1,          2,
                              255,        256,        65535,
                              65536,      1000000,    (1ull << 32) - 1,
                              1ull << 32, 1ull << 48, (1ull << 56) - 1};
  std::string last;
  for (uint64_t i : indexes) {
    std::string id = DeterministicSequenceUUID("import/a/b/person", i);
    EXPECT_TRUE(IsCanonicalForm(id)) << id;
    EXPECT_EQ(id[14], '8') << id;  // version 8
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_EQ(id, DeterministicSequenceUUID("import/a/b/person", i));
    EXPECT_LT(last, id) << "index " << i;
    last = id;
  }
  const std::string id = DeterministicSequenceUUID("n", 0x01020304050607ull);
  EXPECT_EQ(id.substr(21), "01-020304050607");
  // The same digest as the version 5 identifier of the name.
  EXPECT_EQ(id.substr(0, 13), DeterministicUUID("n").substr(0, 13));
  std::set<std::string> prefixes;
  for (const char* name :
       {"import/a/b/person", "import/a/c/person", "import/a/b/people"}) {
    prefixes.insert(DeterministicSequenceUUID(name, 7).substr(0, 21));
  }
  EXPECT_EQ(prefixes.size(), 3u);
  // A sequence of one name gives each index the same identifier.
  const UUIDSequence seq("import/a/b/person");
  for (uint64_t i : indexes) {
    EXPECT_EQ(seq.At(i), DeterministicSequenceUUID("import/a/b/person", i));
  }
}

TEST(NewUUID, Version7LayoutAndTime) {
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  std::string id = NewUUID();
  auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  ASSERT_TRUE(IsCanonicalForm(id)) << id;
  EXPECT_EQ(id[14], '7');  // version
  EXPECT_THAT(std::string("89ab"),
              testing::HasSubstr(std::string(1, id[19])));  // variant
  std::string hex = id.substr(0, 8) + id.substr(9, 4);
  int64_t ms = std::stoll(hex, nullptr, 16);
  // The timestamp is the creation time (the generator may run ahead by a
  // millisecond only after thousands of identifiers in one millisecond).
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after + 1);
}

TEST(NewUUID, UniqueAndOrderedAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 5000;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&got, t] {
      for (int i = 0; i < kPerThread; ++i) got[t].push_back(NewUUID());
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& list : got) {
    // Within one thread each identifier sorts after the previous one, even
    // inside a millisecond.
    for (size_t i = 1; i < list.size(); ++i) ASSERT_LT(list[i - 1], list[i]);
    all.insert(list.begin(), list.end());
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
}

// Random bits are drawn from the system ahead of use; a forked child must not
// hand out the ones its parent drew, or both would make the same identifiers.
TEST(NewUUID, ForkedChildDrawsItsOwnRandomBits) {
  (void)NewUUID();  // the parent now holds drawn bytes
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string id = NewUUID();
    ssize_t n = write(fds[1], id.data(), id.size());
    _exit(n == static_cast<ssize_t>(id.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string parent = NewUUID();
  std::string child(36, '\0');
  ssize_t n = read(fds[0], child.data(), child.size());
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(n, 36);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The last 62 bits are random in both; equal only if the bytes were shared.
  EXPECT_NE(parent.substr(20), child.substr(20)) << parent << " " << child;
}

TEST(ValidUUID, TextForms) {
  struct Case {
    std::string text;
    bool valid;
    std::string normalized;  // when valid
  };
  const std::string want = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
  const Case cases[] = {
      {"6f9619ff-8b86-d011-b42d-00c04fc964ff", true, want},
      {"6F9619FF-8B86-D011-B42D-00C04FC964FF", true, want},
      {"urn:uuid:6f9619ff-8b86-d011-b42d-00c04fc964ff", true, want},
      {"URN:UUID:6f9619ff-8b86-d011-b42d-00c04fc964ff", true, want},
      {"{6f9619ff-8b86-d011-b42d-00c04fc964FF}", true, want},
      {"6f9619ff8b86d011b42d00c04fc964ff", true, want},
      {"", false, ""},
      {"6f9619ff-8b86-d011-b42d-00c04fc964f", false, ""},    // one digit short
      {"6f9619ff-8b86-d011-b42d-00c04fc964fff", false, ""},  // one digit long
      {"6f9619ff-8b86-d011-b42d-00c04fc964fg", false, ""},   // not hexadecimal
      {"6f9619ff8-b86-d011-b42d-00c04fc964ff", false, ""},   // hyphen misplaced
      {"6f9619ff-8b86-d011-b42d_00c04fc964ff", false, ""},
      {"{6f9619ff-8b86-d011-b42d-00c04fc964ff", false, ""},  // unbalanced brace
      {"(6f9619ff-8b86-d011-b42d-00c04fc964ff)", false, ""},
      {"urn:uuid:6f9619ff8b86d011b42d00c04fc964ff", false, ""},
      {"urx:uuid:6f9619ff-8b86-d011-b42d-00c04fc964ff", false, ""},
      {"{6f9619ff8b86d011b42d00c04fc964ff}", false, ""},
      {" 6f9619ff-8b86-d011-b42d-00c04fc964ff", false, ""},
      {"6f9619ff-8b86-d011-b42d-00c04fc964f\xff", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidUUID(c.text), c.valid) << c.text;
    auto n = NormalizeUUID(c.text);
    if (c.valid) {
      EXPECT_EQ(n, c.normalized) << c.text;
    } else {
      EXPECT_EQ(n, std::nullopt) << c.text;
    }
    EXPECT_EQ(CanonicalUUID(c.text), c.valid ? c.normalized : c.text);
  }
  EXPECT_TRUE(ValidUUID(NewUUID()));
  EXPECT_TRUE(ValidUUID(DeterministicUUID("x")));
}

}  // namespace
}  // namespace orvane::base
