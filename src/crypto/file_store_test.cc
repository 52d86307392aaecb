/*
 * Runs the file store on real files in temporary folders. The first tests pin the format by
 * opening the store's files with two other AES-GCM readers. Later ones damage files between a
 * writing store and a fresh reading one, provoke key and folder failures, and check the exact
 * error texts. The last two cover publishing the master key once, first with the helper alone and
 * then with processes racing on an empty folder.
 */
#include "crypto/file_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crypto/owner_files.h"
#include "crypto/test_support.h"

namespace orvane::crypto {
namespace {

using testing::Exists;
using ::testing::HasSubstr;
using testing::Mode;
using testing::ReadFile;
using ::testing::StartsWith;
using testing::TempDir;
using testing::WriteFile;

// AES-256-GCM opening written here on its own, so that the file format is
// checked against OpenSSL directly rather than against the store's own sealing
// code.
std::optional<std::string> IndependentOpen(const std::string& key,
                                           const std::string& file,
                                           const std::string& aad) {
  // The smallest valid file is 28 bytes, a 12-byte nonce and a 16-byte tag around an empty value.
  // The check also keeps the subtraction below from wrapping around.
  if (key.size() != 32 || file.size() < 28) return std::nullopt;
  auto u = [](const std::string& s, size_t off = 0) {
    return reinterpret_cast<const unsigned char*>(s.data()) + off;
  };
  size_t text_len = file.size() - 12 - 16;
  std::string out(text_len, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  // The order is what OpenSSL's GCM interface needs. The cipher is chosen without a key so that
  // the nonce length can be set before key and nonce go in; the additional data follows with a
  // null output, then the ciphertext. The tag has to be set before the final call, which verifies
  // it. The first failing step ends the chain with ok false, so the context is freed in one place.
  bool ok =
      EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) ==
          1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx, nullptr, nullptr, u(key), u(file)) == 1 &&
      EVP_DecryptUpdate(ctx, nullptr, &len, u(aad),
                        static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                        u(file, 12), static_cast<int>(text_len)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16,
                          const_cast<unsigned char*>(u(file, 12 + text_len))) ==
          1 &&
      EVP_DecryptFinal_ex(
          ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // The update step has already put plaintext in out before the tag was checked, so a failure must
  // discard it.
  if (!ok) return std::nullopt;
  return out;
}

TEST(FileStoreTest, WritesTheDocumentedLayoutOwnerOnly) {
  TempDir tmp;
  const std::string dir = tmp / "profile/nested";  // missing folders are made
  FileStore store(dir);
  const std::string value = "0190a5e2-7b3c-7d4e-8f00-1a2b3c4d5e6f";
  ASSERT_TRUE(store.Set("device-uuid", value));

  const std::string key_path = dir + "/master.key";
  // The digits are the bytes of "device-uuid": 64 is 'd', 65 is 'e', 2d is the dash.
  const std::string secret_path = dir + "/6465766963652d75756964.secret";
  ASSERT_TRUE(Exists(secret_path));
  EXPECT_EQ(ReadFile(key_path).size(), 32u);
  // With a 36-character value this is 12 + 36 + 16 = 64 bytes.
  EXPECT_EQ(ReadFile(secret_path).size(), 12 + value.size() + 16);
  EXPECT_EQ(Mode(key_path), 0600u);
  EXPECT_EQ(Mode(secret_path), 0600u);
  EXPECT_EQ(Mode(dir), 0700u);
  // The intermediate folder was created by the store too, so it must be just as private as the
  // last one.
  EXPECT_EQ(Mode(tmp / "profile"), 0700u);

  // Nothing else is left behind (no temporary files).
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_THAT(names, ::testing::UnorderedElementsAre(
                         "master.key", "6465766963652d75756964.secret"));

  auto got = store.Get("device-uuid");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, value);

  // Nonce, then ciphertext and tag, under the raw master key with the name as
  // additional data.
  auto opened =
      IndependentOpen(ReadFile(key_path), ReadFile(secret_path), "device-uuid");
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, value);
  // Opening with the hexadecimal form must fail, which shows that the sealing binds the secret's
  // real name and not its file name.
  EXPECT_FALSE(IndependentOpen(ReadFile(key_path), ReadFile(secret_path),
                               "6465766963652d75756964"));
}

// A second, unrelated implementation (Python's cryptography package) reads the
// files too, naming the file itself from the secret's name. Skipped where that
// package is missing.
TEST(FileStoreTest, FilesOpenWithAnotherAesGcmImplementation) {
  TempDir tmp;
  FileStore store(tmp.path());
  // The length is given because the literal contains a zero byte, where the plain constructor
  // would stop after "bin".
  const std::string value("bin\0ary \xff value", 15);
  ASSERT_TRUE(store.Set("dbkey-app-1", value));
  const std::string script = tmp / "open.py";
  // Exit status 3 is reserved for a missing package, so that it can be told from a failed
  // decryption. The script takes the first 12 bytes as nonce and passes the rest whole, since this
  // library expects the tag at the end of the ciphertext. It prints hexadecimal digits because the
  // value holds bytes that would not survive as text output.
  WriteFile(
      script,
      "import sys\n"
      "try:\n"
      "    from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
      "except Exception:\n"
      "    sys.exit(3)\n"
      "d, name = sys.argv[1], sys.argv[2].encode()\n"
      "key = open(d + '/master.key', 'rb').read()\n"
      "blob = open(d + '/' + name.hex() + '.secret', 'rb').read()\n"
      "sys.stdout.write(AESGCM(key).decrypt(blob[:12], blob[12:], "
      "name).hex())\n");
  std::string cmd =
      "python3 " + script + " " + tmp.path() + " dbkey-app-1 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = ::pclose(p);
  // Status 127 is the shell's answer when python3 is not found. Any other nonzero status, such as
  // an uncaught decryption exception, goes on to fail the assertion below.
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 3 ||
      WEXITSTATUS(status) == 127) {
    GTEST_SKIP() << "python3 with the cryptography package is not available";
  }
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // These are the 15 bytes of the value, with 00 after "bin" and ff between the two spaces.
  EXPECT_EQ(out, "62696e0061727920ff2076616c7565");
}

// Name, value and key stay the same across both writes, so only the nonce can make the files
// differ. Repeating a nonce under one GCM key would expose relations between plaintexts and
// undermine the tag.
TEST(FileStoreTest, EveryWriteTakesAFreshNonce) {
  TempDir tmp;
  FileStore store(tmp.path());
  const std::string path = tmp / FileStore::SecretFileName("token");
  ASSERT_TRUE(store.Set("token", "same"));
  std::string first = ReadFile(path);
  ASSERT_TRUE(store.Set("token", "same"));
  std::string second = ReadFile(path);
  EXPECT_NE(first.substr(0, 12), second.substr(0, 12));
  EXPECT_NE(first, second);
}

TEST(FileStoreTest, ValuesRoundTripAndReplace) {
  TempDir tmp;
  FileStore store(tmp.path());
  // The empty value gives a file of nonce and tag alone, which must still read back as present and
  // empty. The binary case has zero and high bytes, and the last name would climb out of the
  // folder if it were used as a path.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"binary", std::string("\0\x01\xfe\xff", 4)},
      {"long", std::string(100000, 'k')},
      {"../escape", "names never leave the folder"},
  };
  for (const auto& [name, value] : cases) {
    ASSERT_TRUE(store.Set(name, value)) << name;
    auto got = store.Get(name);
    ASSERT_TRUE(got) << name << ": " << got.error().message();
    EXPECT_EQ(*got, value) << name;
  }
  // "../escape" in digits: 2e 2e 2f for the dots and the slash, then the letters.
  EXPECT_TRUE(Exists(tmp / "2e2e2f657363617065.secret"));
  ASSERT_TRUE(store.Set("empty", "now set"));
  EXPECT_EQ(store.Get("empty").value_or("?"), "now set");
  // A second store on the same folder reads what the first wrote.
  FileStore again(tmp.path());
  EXPECT_EQ(again.Get("binary").value_or("?"),
            std::string("\0\x01\xfe\xff", 4));
}

TEST(FileStoreTest, AbsentSecrets) {
  TempDir tmp;
  FileStore store(tmp.path());
  auto got = store.Get("never-stored");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(base::ErrorKind::kSecretNotFound));
  EXPECT_EQ(got.error().message(), "crypto: secret not found");
  // Deleting what was not stored succeeds, so callers need not check first.
  EXPECT_TRUE(store.Delete("never-stored"));

  ASSERT_TRUE(store.Set("gone", "v"));
  ASSERT_TRUE(store.Delete("gone"));
  EXPECT_FALSE(Exists(tmp / FileStore::SecretFileName("gone")));
  EXPECT_TRUE(store.Get("gone").error().Is(base::ErrorKind::kSecretNotFound));
}

// A changed byte anywhere, or a file put in place of another secret's file,
// never opens.
TEST(FileStoreTest, TamperedOrRenamedFilesFailToDecrypt) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> damage;
  };
  const std::string a_path = FileStore::SecretFileName("alpha");
  const std::string b_path = FileStore::SecretFileName("beta");
  // Changes a single bit, the smallest damage possible, and leaves the file length alone.
  auto flip = [](const std::string& path, size_t at) {
    std::string bytes = ReadFile(path);
    bytes[at] ^= 0x01;
    WriteFile(path, bytes);
  };
  // Each file is 36 bytes: nonce at 0 to 11, the eight bytes of "secret-b" at 12 to 19, tag at 20
  // to 35. Offset 13 therefore hits the second ciphertext byte, and the last byte belongs to the
  // tag. The copied file is intact and sealed under the same key, so only the name bound as
  // additional data gives it away. The replaced master key has a valid length and so gets past the
  // size check to the decryption.
  const std::vector<Case> cases = {
      {"nonce", [&](const TempDir& t) { flip(t / b_path, 0); }},
      {"ciphertext", [&](const TempDir& t) { flip(t / b_path, 13); }},
      {"tag",
       [&](const TempDir& t) {
         flip(t / b_path, ReadFile(t / b_path).size() - 1);
       }},
      {"copied over",
       [&](const TempDir& t) { WriteFile(t / b_path, ReadFile(t / a_path)); }},
      {"other master key",
       [&](const TempDir& t) {
         WriteFile(t / "master.key", std::string(32, 'x'));
       }},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    {
      FileStore writer(tmp.path());
      ASSERT_TRUE(writer.Set("alpha", "secret-a"));
      ASSERT_TRUE(writer.Set("beta", "secret-b"));
    }
    c.damage(tmp);
    // A new store has to load the master key from disk. The writer's cached copy would hide the
    // case where that file was replaced.
    FileStore reader(tmp.path());
    auto got = reader.Get("beta");
    ASSERT_FALSE(got) << c.what;
    EXPECT_TRUE(got.error().Is(base::ErrorKind::kKeyVerification)) << c.what;
    EXPECT_THAT(got.error().message(), StartsWith("decrypt secret \"beta\": "))
        << c.what;
    // Both values begin with "secret-", so this catches either one leaking. The message's own word
    // "secret" is followed by a space and does not match.
    EXPECT_THAT(got.error().message(), ::testing::Not(HasSubstr("secret-")))
        << c.what;
  }
}

TEST(FileStoreTest, ShortFile) {
  TempDir tmp;
  FileStore store(tmp.path());
  ASSERT_TRUE(store.Set("x", "v"));
  // Eleven bytes is one less than the nonce, the longest file that must be refused for its length.
  WriteFile(tmp / FileStore::SecretFileName("x"), std::string(11, 'n'));
  auto got = store.Get("x");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "secret \"x\": file too short");
}

TEST(FileStoreTest, MasterKeyOfWrongLengthStopsReadsAndWritesButNotDeletes) {
  TempDir tmp;
  WriteFile(tmp / "master.key", std::string(31, 'k'));
  // Long enough to hold a nonce, so the errors below cannot come from the short-file check.
  WriteFile(tmp / FileStore::SecretFileName("x"), std::string(40, 'c'));
  FileStore store(tmp.path());
  for (int attempt = 0; attempt < 2;
       ++attempt) {  // the failure is not cached as a key
    auto got = store.Get("x");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "master key: got 31 bytes, want 32");
    auto set = store.Set("y", "v");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message(), "master key: got 31 bytes, want 32");
  }
  // Delete does not ask for the master key, so secrets can still be removed when it is unusable.
  EXPECT_TRUE(store.Delete("x"));
  EXPECT_FALSE(Exists(tmp / FileStore::SecretFileName("x")));
  EXPECT_EQ(ReadFile(tmp / "master.key").size(), 31u);  // never overwritten
}

// A regular file stands where a parent folder is needed. MasterKey makes the folder before
// anything else, so Set fails there and no key is generated.
TEST(FileStoreTest, FolderThatCannotBeMade) {
  TempDir tmp;
  WriteFile(tmp / "file", "not a folder");
  FileStore store(tmp / "file/profile");
  auto set = store.Set("x", "v");
  ASSERT_FALSE(set);
  EXPECT_THAT(set.error().message(), StartsWith("create keystore dir: "));
}

// Publishing a file only when none exists: the first writer wins and the
// loser's content is dropped, with no temporary file left over.
TEST(OwnerFilesTest, CreateFileOnceNeverReplaces) {
  TempDir tmp;
  const std::string path = tmp / "master.key";
  auto first = internal::CreateFileOnce(path, "first");
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);
  // Losing is a successful result holding false, not an error; MasterKey relies on this difference
  // to decide whether to read the winner's key.
  auto second = internal::CreateFileOnce(path, "second");
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  EXPECT_EQ(ReadFile(path), "first");
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()),
                          std::filesystem::directory_iterator()),
            1);
}

// Processes that start on a fresh profile at once must all end up with one
// master key: a secret written by any of them opens for every other.
TEST(FileStoreTest, RacingProcessesShareOneMasterKey) {
  constexpr int kProcs = 8;
  // Each round needs a new folder, because the race exists only until the first master key has
  // been published.
  for (int round = 0; round < 5; ++round) {
    TempDir tmp;
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcs; ++i) {
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      // The child drops its inherited write end first. The read returns at end of file, which
      // comes once no process holds a write end, so a copy kept open here would leave the children
      // waiting.
      if (pid == 0) {
        ::close(pipefd[1]);
        char go;
        (void)::read(pipefd[0], &go,
                     1);  // start together when the parent closes the pipe
        FileStore store(tmp.path());
        // The outcome goes back as the exit status. Leaving through _exit skips destructors and
        // exit handlers, so the child does not run the cleanup of objects it shares with the
        // parent's test, such as tmp.
        bool ok =
            store.Set("s" + std::to_string(i), "value " + std::to_string(i))
                .has_value();
        ::_exit(ok ? 0 : 1);
      }
      children.push_back(pid);
    }
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    // Every child must have finished before the reader starts, or a secret might not be written
    // yet.
    for (pid_t pid : children) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The reader uses the key that ended up on disk. A child that had sealed its value under a
    // losing key would show up here as a failed decryption.
    FileStore reader(tmp.path());
    for (int i = 0; i < kProcs; ++i) {
      auto got = reader.Get("s" + std::to_string(i));
      ASSERT_TRUE(got) << "round " << round << ": " << got.error().message();
      EXPECT_EQ(*got, "value " + std::to_string(i));
    }
  }
}

}  // namespace
}  // namespace orvane::crypto
