#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "runtime/test_util.h"

namespace orvane::runtime {
namespace {

using testing::MemoryKeyStore;
using testing::TempDir;

base::Result<std::shared_ptr<Runtime>> NewOver(const std::string& dir) {
  return Runtime::New(
      {.dir = dir, .keystore = std::make_shared<MemoryKeyStore>()});
}

// A profile folder belongs to one runtime at a time, until it closes.
TEST(RuntimeNewTest, HoldsTheProfileUntilClosed) {
  TempDir tmp;
  const std::string dir = tmp.path() + "/profile";
  auto first = NewOver(dir);
  ASSERT_TRUE(first.has_value()) << first.error().message();

  auto second = NewOver(dir);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().Is(base::ErrorKind::kProfileInUse));
  EXPECT_TRUE(second.error().message().starts_with(
      "runtime: Orvane Forms is already running with this profile"))
      << second.error().message();
  // The refused runtime touched nothing: the first one still works.
  EXPECT_TRUE((*first)->Profile().LocalUser().has_value());

  ASSERT_TRUE((*first)->Close().has_value());
  auto third = NewOver(dir);
  ASSERT_TRUE(third.has_value()) << third.error().message();
  ASSERT_TRUE((*third)->Close().has_value());
}

// A profile that cannot be opened is an error, not a crash while the
// half-built runtime is taken down.
TEST(RuntimeNewTest, UnusableProfileIsAnError) {
  TempDir tmp;
  std::ofstream(tmp.path() + "/file") << "x";
  std::filesystem::create_directory(tmp.path() + "/damaged");
  std::ofstream(tmp.path() + "/damaged/profile.db") << std::string(8192, 'z');
  for (std::string dir :
       {tmp.path() + "/file/profile", tmp.path() + "/damaged"}) {
    SCOPED_TRACE(dir);
    auto rt = NewOver(dir);
    ASSERT_FALSE(rt.has_value());
    EXPECT_TRUE(rt.error().message().starts_with("runtime: "))
        << rt.error().message();
  }
  // Nothing stays held: the damaged folder, once mended, opens.
  std::filesystem::remove(tmp.path() + "/damaged/profile.db");
  auto rt = NewOver(tmp.path() + "/damaged");
  ASSERT_TRUE(rt.has_value()) << rt.error().message();
}

}  // namespace
}  // namespace orvane::runtime
