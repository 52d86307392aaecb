/*
 * Checks the path functions with tables of inputs and expected texts, then checks folder creation
 * on a real temporary directory. The table cases need no files, because those functions work on
 * the text alone. One test runs StorePath and ResolvePath in sequence, since registry paths depend
 * on the two undoing each other.
 */
#include "profile/paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "profile/test_support.h"

namespace orvane::profile::internal {
namespace {

TEST(PathsTest, StorePathKeepsOnlyPathsInsideTheProfileRelative) {
  struct Case {
    std::string dir, path, want;
  };
  // "/home/u/profile2" begins with the same characters as the directory but is a different folder,
  // so comparison has to go by whole segments. Paths outside come back exactly as given, even with
  // ".." in them.
  const Case cases[] = {
      {"/home/u/prof", "/home/u/prof/apps/a.db", "apps/a.db"},
      {"/home/u/prof/", "/home/u/prof//apps/./a.db", "apps/a.db"},
      {"/home/u/prof", "/home/u/prof/../other/a.db",
       "/home/u/prof/../other/a.db"},
      {"/home/u/prof", "/home/u/profile2/a.db", "/home/u/profile2/a.db"},
      {"/home/u/prof", "/elsewhere/a.db", "/elsewhere/a.db"},
      {"/home/u/prof", "/home/u", "/home/u"},    // the parent itself: ".."
      {"/home/u/prof", "rel/a.db", "rel/a.db"},  // cannot be related
      {"rel/prof", "/abs/a.db", "/abs/a.db"},
      {"rel/prof", "rel/prof/apps/a.db", "apps/a.db"},
      {"", "/x/a.db", "/x/a.db"},
      {"/home/u/prof", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StorePath(c.dir, c.path), c.want) << c.dir << " " << c.path;
  }
}

TEST(PathsTest, ResolvePathJoinsOnlyRelativePaths) {
  struct Case {
    std::string dir, path, want;
  };
  // Absolute and empty paths pass through untouched; joined ones come out cleaned.
  const Case cases[] = {
      {"/home/u/prof", "apps/a.db", "/home/u/prof/apps/a.db"},
      {"/home/u/prof/", "./apps/a.db", "/home/u/prof/apps/a.db"},
      {"/home/u/prof", "/abs/a.db", "/abs/a.db"},
      {"/home/u/prof", "", ""},
      {"", "apps/a.db", "apps/a.db"},
      {"rel", "apps/a.db", "rel/apps/a.db"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolvePath(c.dir, c.path), c.want) << c.dir << " " << c.path;
  }
}

TEST(PathsTest, StoredPathResolvesToTheSamePlace) {
  for (const char* path :
       {"/p/apps/x.db", "/p/a/../b/x.db", "/q/x.db", "/p/x.db"}) {
    // Compared with the cleaned path because a path inside loses its dots on the way:
    // "/p/a/../b/x.db" is stored as "b/x.db" and resolves to "/p/b/x.db".
    EXPECT_EQ(ResolvePath("/p", StorePath("/p", path)), CleanPath(path));
  }
}

TEST(PathsTest, CleanPathFoldsDotsAndSlashes) {
  // In "a/../.." the first ".." cancels "a" and the second has nothing left to cancel, so it
  // stays.
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},           {"/", "/"},      {"a//b/", "a/b"},
      {"/a/./b/..", "/a"}, {"/../a", "/a"}, {"../../a", "../../a"},
      {"a/../..", ".."},   {"./", "."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(PathsTest, MakeDirsMakesOwnerOnlyFoldersAndRefusesFiles) {
  testing::TempDir tmp;
  ASSERT_TRUE(MakeDirs(tmp.Sub("x/y/z")).has_value());
  ASSERT_TRUE(MakeDirs(tmp.Sub("x/y/z")).has_value());  // already there
  for (const char* sub : {"x", "x/y", "x/y/z"}) {
    struct stat st {};
    ASSERT_EQ(::stat(tmp.Sub(sub).c_str(), &st), 0);
    // Parents made along the way must be as private as the last folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << sub;
  }
  // The temporary stream creates an empty file and closes it at the end of the statement.
  ASSERT_TRUE(std::ofstream(tmp.Sub("file")).good());
  // The failure comes at "file" itself, which exists but is no folder, before "sub" is tried.
  auto st = MakeDirs(tmp.Sub("file/sub"));
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(base::ErrorKind::kIo));
}

}  // namespace
}  // namespace orvane::profile::internal
