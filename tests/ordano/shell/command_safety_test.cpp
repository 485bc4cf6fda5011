// The known-safe and dangerous judgements over tables of commands, the rows
// that close the lists' old gaps included.
#include <gtest/gtest.h>

#include "ordano/shell/command_safety.h"

namespace {

using Words = std::vector<std::string>;

TEST(KnownSafe, Table) {
  struct Case {
    Words command;
    bool safe;
  };
  const Case cases[] = {
      {{"ls", "-la"}, true},
      {{"/usr/bin/ls"}, true},
      {{"LS"}, false},
      {{}, false},
      {{"git", "status"}, true},
      {{"git", "log", "-p"}, true},
      {{"git"}, false},
      {{"git", "-C", "repo", "status"}, false},
      {{"git", "push"}, false},
      {{"git", "branch"}, true},
      {{"git", "branch", "--list"}, true},
      {{"git", "branch", "-a", "-vv"}, true},
      {{"git", "branch", "--show-current"}, true},
      {{"git", "branch", "-D", "x"}, false},
      {{"git", "branch", "new-branch"}, false},
      {{"git", "branch", "-m", "a", "b"}, false},
      {{"git", "diff", "--output=f"}, false},
      {{"git", "diff", "--output", "f"}, false},
      {{"git", "diff", "--ext-diff"}, false},
      {{"git", "log", "--textconv"}, false},
      {{"git", "show", "--textconv", "HEAD"}, false},
      {{"git", "diff", "--stat"}, true},
      {{"find", ".", "-name", "x"}, true},
      {{"find", ".", "-delete"}, false},
      {{"find", ".", "-exec", "rm", "{}", ";"}, false},
      {{"find", ".", "-fprint", "out"}, false},
      {{"rg", "foo"}, true},
      {{"rg", "--pre=cat", "x"}, false},
      {{"rg", "--pre", "cat", "foo"}, false},
      {{"rg", "-z", "foo"}, false},
      {{"rg", "--search-zip", "foo"}, false},
      {{"rg", "--hostname-bin=x", "foo"}, false},
      {{"rg", "--pre-glob", "x", "foo"}, true},
      // Short options cluster: -iz is -i -z; a value option takes the rest.
      {{"rg", "-iz", "foo"}, false},
      {{"rg", "-nzi", "foo"}, false},
      {{"rg", "-ez", "foo"}, true},
      {{"rg", "-niezip", "foo"}, true},
      {{"rg", "-i", "foo", "z"}, true},
      {{"base64", "file"}, true},
      {{"base64", "-o", "out"}, false},
      {{"base64", "--output=out"}, false},
      {{"base64", "-oout"}, false},
      // A cluster of one-letter options and a shortened long option reach
      // -o and --output too; -i and -b take the rest of the word.
      {{"base64", "-Do", "out"}, false},
      {{"base64", "-do", "out", "in"}, false},
      {{"base64", "--out=x"}, false},
      {{"base64", "--o", "x"}, false},
      {{"base64", "-D", "-i", "in"}, true},
      {{"base64", "-io"}, true},
      {{"base64", "--decode", "in"}, true},
      {{"sed", "-n", "1,5p", "f"}, true},
      {{"sed", "-n", "10p"}, true},
      {{"sed", "-n", "p", "file"}, false},
      {{"sed", "-n", "1,5p", "a", "b"}, false},
      {{"sed", "-i", "1p", "file"}, false},
      {{"sed", "-n", "1p", "-ew /tmp/out"}, false},
      {{"sed", "-n", "1p", "-e1e touch x"}, false},
      {{"uniq", "in"}, true},
      {{"uniq", "-c", "-f", "2", "in"}, true},
      {{"uniq", "in", "out"}, false},
      {{"uniq", "-s", "1", "in", "out"}, false},
      {{"uniq", "--", "-in", "-out"}, false},
      {{"/bin/cat", "f"}, true},
      {{"./cat", "f"}, false},
      {{"/tmp/x/cat", "f"}, false},
      {{"bash", "-lc", "./cat f"}, false},
      {{"/tmp/x/bash", "-lc", "ls"}, false},
      {{"/usr/bin/../../tmp/cat"}, false},
      // cargo check builds: it runs the packages' build scripts and
      // procedural macros, fetches crates and writes the target folder.
      {{"cargo", "check"}, false},
      {{"bash", "-lc", "cargo check && ls"}, false},
      {{"cargo", "build"}, false},
      {{"cargo"}, false},
      {{"zsh", "-lc", "ls && pwd"}, true},
      {{"bash", "-lc", "ls && rm x"}, false},
      {{"bash", "-lc", "ls > x"}, false},
      {{"bash", "-lc", "   "}, false},
      {{"bash", "-lc", "ls *"}, false},
      {{"bash", "-lc", "cat $(rm x)"}, false},
      {{"pwsh"}, false},
      // The program gets each word only up to a NUL byte: "-delete\0" runs
      // as -delete.
      {{"find", ".", std::string("-delete\0", 8)}, false},
      {{"rg", std::string("--pre\0x", 7), "sh", "foo"}, false},
      {{"git", "diff", std::string("--ext-diff\0", 11)}, false},
      {{"bash", "-lc", std::string("ls\0; rm x", 10)}, false},
      {{std::string("cat\0", 4), "f"}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& w : c.command) shown += w + " ";
    EXPECT_EQ(ordano::is_known_safe_command(c.command), c.safe) << shown;
  }
}

TEST(KnownSafe, SedPrintArguments) {
  struct Case {
    std::optional<std::string_view> arg;
    bool valid;
  };
  const Case cases[] = {{"5p", true},       {"1,20p", true}, {"p", false},  {"1,p", false}, {"$p", false},
                        {"1,2,3p", false},  {"/re/p", false}, {"5", false}, {std::nullopt, false}, {",5p", false}};
  for (const auto& c : cases) EXPECT_EQ(ordano::is_valid_sed_n_arg(c.arg), c.valid) << c.arg.value_or("(none)");
}

TEST(Dangerous, Table) {
  struct Case {
    Words command;
    bool dangerous;
  };
  const Case cases[] = {
      {{"rm", "-rf", "build"}, true},
      {{"rm", "-f", "x"}, true},
      {{"rm", "-r", "-f", "x"}, true},
      {{"rm", "-fr", "x"}, true},
      {{"rm", "--force", "x"}, true},
      // rm takes any unambiguous start of a long option.
      {{"rm", "-r", "--forc", "x"}, true},
      {{"rm", "--f", "x"}, true},
      {{"rm", "-rfv", "x"}, true},
      {{"/bin/rm", "-rf", "x"}, true},
      {{"rm", "x"}, false},
      {{"rm", "-r", "x"}, false},
      {{"rm", "--", "-f"}, false},
      {{"rm", "--recursive", "x"}, false},
      {{"git", "reset", "--hard"}, true},
      {{"/usr/bin/git", "rm", "x"}, true},
      {{"git", "-C", "r", "reset", "--hard"}, true},
      {{"git", "-c", "a=b", "rm", "x"}, true},
      {{"git", "--git-dir=.git", "reset"}, true},
      {{"git", "--work-tree=w", "--no-pager", "rm", "x"}, true},
      {{"git", "--attr-source", "HEAD", "reset", "--hard"}, true},
      {{"git", "--super-prefix", "p/", "rm", "x"}, true},
      {{"git", "status"}, false},
      {{"git", "-C", "reset", "status"}, false},
      {{"git", "--namespace", "rm", "status"}, false},
      {{"digit", "rm"}, true},
      {{"sudo", "rm", "-rf", "/tmp/x"}, true},
      {{"sudo", "sudo", "git", "reset"}, true},
      {{"sudo"}, false},
      {{}, false},
      {{"bash", "-lc", "ls && rm -rf build"}, true},
      {{"bash", "-lc", "ls; echo rm -rf"}, false},
      {{"bash", "-lc", "rm -rf $DIR"}, true},
      {{"bash", "-lc", "ls > out; rm -f x"}, true},
      {{"bash", "-lc", "echo $(git reset --hard)"}, true},
      {{"bash", "-lc", "ls > out"}, false},
      {{"bash", "-lc", "cat <<EOF\n$(rm -rf /tmp/x)\nEOF"}, true},
      {{"bash", "-lc", "echo ${X:-$(git reset --hard)}"}, true},
      {{"bash", "-lc", "echo $(case a in a) rm -rf /tmp/x;; esac)"}, true},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& w : c.command) shown += w + " ";
    EXPECT_EQ(ordano::command_might_be_dangerous(c.command), c.dangerous) << shown;
  }
}

}  // namespace
