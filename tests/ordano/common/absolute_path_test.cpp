// Absolute paths: lexical resolution, reading from documents with and
// without a base, writing, comparison; and where a path really leads.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "common/codec/bson_codec.h"
#include "common/codec/json_value_codec.h"
#include "ordano/common/absolute_path.h"
#include "ordano/common/real_path.h"

namespace {

using ordano::AbsolutePathBase;
using ordano::AbsolutePathBuf;
namespace fs = std::filesystem;

// Resolution works on the text alone: ".." removes the name before it and has no effect at the
// root, so "/a/b/../../.." ends at "/". Three dots are an ordinary name, and letter case is kept.
TEST(AbsolutePathBuf, LexicalResolution) {
  const std::vector<std::pair<const char*, const char*>> absolute = {
      {"/a/./b/../c", "/a/c"}, {"/../x", "/x"},   {"//a//b/", "/a/b"}, {"/a/b/../../..", "/"},
      {"/a/b", "/a/b"},        {"/a/b/", "/a/b"}, {"/", "/"},          {"/a/.../b", "/a/.../b"},
      {"/A/B", "/A/B"},
  };
  for (const auto& [in, out] : absolute) EXPECT_EQ(AbsolutePathBuf::from_absolute_path(in).native(), out) << in;
  const AbsolutePathBuf base = AbsolutePathBuf::from_absolute_path("/w/v");
  // A tilde isn't expanded, and an empty path means the base itself. For "../../../a" two steps up
  // from "/w/v" reach the root, the third changes nothing, and "/a" remains.
  const std::vector<std::pair<const char*, const char*>> relative = {
      {"x/y", "/w/v/x/y"}, {"../z", "/w/z"}, {"./q", "/w/v/q"}, {"", "/w/v"}, {"~/x", "/w/v/~/x"}, {"../../../a", "/a"},
  };
  for (const auto& [in, out] : relative) {
    EXPECT_EQ(AbsolutePathBuf::resolve_path_against_base(in, base).native(), out) << in;
  }
  EXPECT_EQ(AbsolutePathBuf::resolve_path_against_base("../a", AbsolutePathBuf::from_absolute_path("/")).native(), "/a");
  EXPECT_EQ(AbsolutePathBuf::from_absolute_path("/a//b"), AbsolutePathBuf::from_absolute_path("/a/b"));
  EXPECT_EQ(AbsolutePathBuf::from_absolute_path("/w").join(".git").native(), "/w/.git");
  EXPECT_EQ(AbsolutePathBuf::from_absolute_path("/").join(".git").native(), "/.git");
}

TEST(AbsolutePathBuf, RelativeTextIsAnchoredAtTheCurrentDirectory) {
  // The current directory belongs to the whole process, so it is saved here and put back at the
  // end.
  const fs::path before = fs::current_path();
  fs::current_path("/tmp");
  // Read back instead of written as "/tmp", because that may be a symbolic link and the system
  // then reports its target.
  const std::string here = fs::current_path().native();
  EXPECT_EQ(AbsolutePathBuf::from_absolute_path("~/x").native(), here + "/~/x");
  EXPECT_EQ(AbsolutePathBuf::from_absolute_path("").native(), here);
  fs::current_path(before);
}

// "/work/pro" is a prefix of "/work/project" as text but not as a path, and must not count. A
// trailing slash is gone after resolution, so it makes no difference.
TEST(AbsolutePathBuf, ComparesComponentByComponent) {
  const auto p = [](const char* text) { return AbsolutePathBuf::from_absolute_path(text); };
  EXPECT_TRUE(p("/work/project").starts_with(p("/work")));
  EXPECT_TRUE(p("/work/project").starts_with(p("/work/project/")));
  EXPECT_FALSE(p("/work/project").starts_with(p("/work/pro")));
  EXPECT_TRUE(p("/anything").starts_with(p("/")));
  EXPECT_FALSE(p("/work").starts_with(p("/work/project")));
}

// Turns a failure into text, so that good and bad input can be checked with the same string
// comparison.
std::string read(const char* json) {
  try {
    return quenlor::codec::read_json_text<AbsolutePathBuf>(json).native();
  } catch (const quenlor::codec::CodecError& error) {
    return "error: " + error.message();
  }
}

TEST(AbsolutePathBuf, ReadsFromDocumentsOnlyWhenAbsoluteOrGivenABase) {
  EXPECT_EQ(read(R"("/tmp/../etc/./hosts")"), "/etc/hosts");
  // The column is that of the closing quote: the quoted text is 5 characters long here and 2 for
  // the empty string.
  EXPECT_EQ(read(R"("~/x")"), "error: AbsolutePathBuf deserialized without a base path at line 1 column 5");
  EXPECT_EQ(read(R"("")"), "error: AbsolutePathBuf deserialized without a base path at line 1 column 2");
  EXPECT_EQ(read(R"("rel")"), "error: AbsolutePathBuf deserialized without a base path at line 1 column 5");
  EXPECT_EQ(read("5"), "error: invalid type: integer `5`, expected path string at line 1 column 1");
  {
    // A base applies for as long as its object lives. The inner one takes over within its block,
    // and the outer one is in force again once that block ends.
    const AbsolutePathBase outer(AbsolutePathBuf::from_absolute_path("/w"));
    EXPECT_EQ(read(R"("rel/./x")"), "/w/rel/x");
    {
      const AbsolutePathBase inner(AbsolutePathBuf::from_absolute_path("/v"));
      EXPECT_EQ(read(R"("")"), "/v");
    }
    EXPECT_EQ(read(R"("..")"), "/");
    EXPECT_EQ(read(R"("/abs")"), "/abs");
  }
  // The outer base went with its block, so relative text is refused again.
  EXPECT_EQ(read(R"("rel")"), "error: AbsolutePathBuf deserialized without a base path at line 1 column 5");
  // Another thread has no base.
  const AbsolutePathBase base(AbsolutePathBuf::from_absolute_path("/w"));
  std::string other;
  // Joined at once, so that the result is complete before it is read. The base set on the main
  // thread is still alive and yet has no effect on the new one.
  std::thread([&] { other = read(R"("rel")"); }).join();
  EXPECT_EQ(other, "error: AbsolutePathBuf deserialized without a base path at line 1 column 5");
}

TEST(AbsolutePathBuf, WritesItsTextInEveryFormAndListsKeepTheirOrder) {
  // Deliberately not in sorted order, so a writer or reader that sorted the list would be noticed.
  const std::vector<AbsolutePathBuf> roots = {AbsolutePathBuf::from_absolute_path("/b"),
                                              AbsolutePathBuf::from_absolute_path("/a/x")};
  const std::string text = quenlor::codec::to_json_text(roots);
  EXPECT_EQ(text, R"(["/b","/a/x"])");
  EXPECT_EQ(quenlor::codec::read_json_text<std::vector<AbsolutePathBuf>>(text), roots);
  quenlor::codec::BsonDocument document;
  quenlor::codec::append_bson(document, "v", roots);
  EXPECT_EQ(quenlor::codec::read_bson_element<std::vector<AbsolutePathBuf>>(document, "v"), roots);
  // The byte 0xff never occurs in UTF-8. Such a path can be held, but writing it as JSON fails;
  // the lossy text puts the replacement character U+FFFD in its place.
  const auto bad = AbsolutePathBuf::from_absolute_path(std::string("/a/\xff"));
  try {
    quenlor::codec::to_json_text(bad);
    FAIL() << "written";
  } catch (const quenlor::codec::CodecError& error) {
    EXPECT_EQ(error.message(), "path contains invalid UTF-8 characters");
  }
  EXPECT_EQ(bad.to_string_lossy(), "/a/\xef\xbf\xbd");
  EXPECT_EQ(quenlor::codec::debug_text(roots), R"([AbsolutePathBuf("/b"), AbsolutePathBuf("/a/x")])");
}

// Gives each test a directory of its own on the real file system, since following links can't be
// checked on text alone.
class RealPaths : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable string, which afterwards
    // holds the real name.
    std::string pattern = (fs::temp_directory_path() / "ordano-real-XXXXXX").native();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // The temporary directory may itself be reached through a link. Expected paths are built from
    // dir, so it has to be free of links from the start.
    dir = fs::canonical(pattern);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string real(const fs::path& path) {
    const auto result = ordano::resolve_real_path(AbsolutePathBuf::from_absolute_path(path));
    return result.path ? result.path->native() : "error: " + result.error;
  }
  fs::path dir;
};

TEST_F(RealPaths, TheDeepestExistingAncestorPlusTheRest) {
  fs::create_directories(dir / "a/b");
  // A relative link target counts from the folder that holds the link: "rel-b" leads to a/b, and
  // "dangling" to a/b/missing, which doesn't exist. The two loop links point at each other.
  fs::create_symlink(dir / "a", dir / "to-a");
  fs::create_symlink("b", dir / "a/rel-b");
  fs::create_symlink("../b/missing", dir / "a/b/dangling");
  fs::create_symlink("loop2", dir / "loop1");
  fs::create_symlink("loop1", dir / "loop2");
  std::ofstream(dir / "a/file") << "x";
  const std::string d = dir.native();
  EXPECT_EQ(real(dir / "a/b"), d + "/a/b");
  EXPECT_EQ(real(dir / "to-a/b/new/deeper"), d + "/a/b/new/deeper");
  EXPECT_EQ(real(dir / "to-a/rel-b"), d + "/a/b");
  EXPECT_EQ(real(dir / "a/b/dangling"), d + "/a/b/missing");
  // Each link is followed in turn: to-a gives a, rel-b gives a/b, and dangling gives a/b/missing.
  // That doesn't exist, so the remaining x is simply appended.
  EXPECT_EQ(real(dir / "to-a/rel-b/dangling/x"), d + "/a/b/missing/x");
  // A name below a regular file can't exist, but it is treated like any other missing rest and
  // isn't an error.
  EXPECT_EQ(real(dir / "a/file/under"), d + "/a/file/under");
  EXPECT_EQ(real(dir / "loop1"), "error: " + d + "/loop1: too many levels of symbolic links");
  EXPECT_EQ(real("/"), "/");
}

}  // namespace
