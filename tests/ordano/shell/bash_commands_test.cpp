// Shell invocations and their scripts: which vectors are invocations, which
// scripts are word-only (and their words), and the lenient split that finds
// the commands inside any other script.

#include "ordano/shell/bash_commands.h"

#include <gtest/gtest.h>

#include <functional>

#include "ordano/shell/shell_scanner.h"
#include "support/bounded_child.h"
#include "support/thread_stack.h"

namespace {

using ordano::CommandList;
using ordano::CommandWords;

TEST(BashInvocation, PlainCommandsOfVectors) {
  struct Case {
    CommandWords command;
    std::optional<CommandList> commands;
  };
  const Case cases[] = {
      {{"bash", "-lc", "ls && pwd"}, CommandList{{"ls"}, {"pwd"}}},
      {{"zsh", "-c", "git status | head -n 5"}, CommandList{{"git", "status"}, {"head", "-n", "5"}}},
      {{"/bin/sh", "-lc", "echo 'a b'; echo \"c\""}, CommandList{{"echo", "a b"}, {"echo", "c"}}},
      {{"bash", "-lc", "ls", "extra"}, std::nullopt},
      {{"bash", "-x", "ls"}, std::nullopt},
      {{"bash", "-cl", "ls"}, std::nullopt},
      {{"pwsh", "-c", "ls"}, std::nullopt},
      {{"fish", "-c", "ls"}, std::nullopt},
      {{"bash", "-lc", "  \n\t "}, CommandList{}},
      {{"bash", "-lc", "ls\npwd"}, CommandList{{"ls"}, {"pwd"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ordano::parse_shell_lc_plain_commands(c.command), c.commands) << c.command.back();
  }
}

TEST(BashInvocation, WordOnlyScripts) {
  struct Case {
    const char* script;
    std::optional<CommandList> commands;
  };
  const Case cases[] = {
      {"a && b", CommandList{{"a"}, {"b"}}},
      {"a || b", CommandList{{"a"}, {"b"}}},
      {"a; b", CommandList{{"a"}, {"b"}}},
      {"a | b", CommandList{{"a"}, {"b"}}},
      {"ls;", CommandList{{"ls"}}},
      {"ls &&\npwd", CommandList{{"ls"}, {"pwd"}}},
      {"echo ''", CommandList{{"echo", ""}}},
      {"echo 'it''s'", std::nullopt},  // two strings make one word
      {"rg --pre-glob x foo", CommandList{{"rg", "--pre-glob", "x", "foo"}}},
      {"sed -n 1,5p f", CommandList{{"sed", "-n", "1,5p", "f"}}},
      {"echo 'a $b `c`'", CommandList{{"echo", "a $b `c`"}}},
      {"ls \\\n-la", CommandList{{"ls", "-la"}}},  // a line continuation is a blank
      // Everything below holds something the word-only reading refuses.
      {"ls > out.txt", std::nullopt},
      {"ls 2>/dev/null", std::nullopt},
      {"cat < f", std::nullopt},
      {"echo $HOME", std::nullopt},
      {"echo ${HOME}", std::nullopt},
      {"echo $(rm x)", std::nullopt},
      {"echo `rm x`", std::nullopt},
      {"FOO=1 ls", std::nullopt},
      {"(ls)", std::nullopt},
      {"{ ls; }", std::nullopt},
      {"ls &", std::nullopt},
      {"ls & pwd", std::nullopt},
      {"ls |& cat", std::nullopt},
      {"echo \"\"", std::nullopt},
      {"echo \"$x\"", std::nullopt},
      {"echo \"a\\nb\"", std::nullopt},
      {"echo \"unterminated", std::nullopt},
      {"echo 'unterminated", std::nullopt},
      {"echo a\\ b", std::nullopt},
      {"ls *.txt", std::nullopt},
      {"ls ?", std::nullopt},
      {"ls [ab]", std::nullopt},
      {"ls {a,b}", std::nullopt},
      {"cat ~/x", std::nullopt},
      {"! ls", std::nullopt},
      {"ls # comment", std::nullopt},
      {"# comment", std::nullopt},
      {"if true; then ls; fi", std::nullopt},
      {"for x in a; do ls; done", std::nullopt},
      {"cat <<EOF\nx\nEOF", std::nullopt},
      {"a\"b\"", std::nullopt},
      {"\"a\"b", std::nullopt},
      {"ls && ", std::nullopt},
      {"ls |", std::nullopt},
      {"; ls", std::nullopt},
      {"ls ;; pwd", std::nullopt},
      {"&& ls", std::nullopt},
      {"ls\r", std::nullopt},
      {"ls \xff", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ordano::parse_word_only_commands(c.script), c.commands) << c.script;
  }
}

TEST(BashInvocation, PowerShellInvocations) {
  struct Case {
    CommandWords command;
    std::optional<std::string> script;
  };
  const Case cases[] = {
      {{"powershell.exe", "-NoLogo", "-NoProfile", "-Command", "Get-ChildItem"}, "Get-ChildItem"},
      {{"pwsh", "-C", "dir"}, "dir"},
      {{"pwsh", "-NonInteractive", "-Command", "dir"}, std::nullopt},
      {{"pwsh", "-NoProfile", "-Command"}, std::nullopt},
      {{"pwsh", "-NoLogo", "-NoProfile"}, std::nullopt},
      {{"bash", "-c", "ls"}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto invocation = ordano::extract_powershell_command(c.command);
    ASSERT_EQ(invocation.has_value(), c.script.has_value()) << c.command.back();
    if (invocation) {
      EXPECT_EQ(invocation->script, *c.script);
      EXPECT_EQ(invocation->shell, c.command[0]);
    }
  }
}

TEST(BashInvocation, LenientSplitFindsEveryCommand) {
  struct Case {
    const char* script;
    CommandList pieces;
  };
  const Case cases[] = {
      {"ls > out; rm x", {{"ls"}, {"rm", "x"}}},
      {"> out rm -rf x", {{"rm", "-rf", "x"}}},
      {"ls 2>&1 | grep -v x", {{"ls"}, {"grep", "-v", "x"}}},
      {"rm -rf $DIR", {{"rm", "-rf", "$DIR"}}},
      {"echo $(rm -rf x) done", {{"rm", "-rf", "x"}, {"echo", "$(rm -rf x)", "done"}}},
      {"echo \"`git reset --hard`\"", {{"git", "reset", "--hard"}, {"echo", "`git reset --hard`"}}},
      {"FOO=1 BAR=2 rm -f x", {{"rm", "-f", "x"}}},
      {"(cd a && rm -rf b)", {{"cd", "a"}, {"rm", "-rf", "b"}}},
      {"if true; then rm -rf x; fi", {{"true"}, {"rm", "-rf", "x"}}},
      {"ls & rm x", {{"ls"}, {"rm", "x"}}},
      {"function f { rm -rf x; }; f", {{"rm", "-rf", "x"}, {"f"}}},
      {"function f() { rm -rf x; }", {{"rm", "-rf", "x"}}},
      {"f() { rm -rf x; }", {{"f"}, {"rm", "-rf", "x"}}},
      {"echo function f", {{"echo", "function", "f"}}},
      {"cat <<EOF\nrm -rf body\nEOF\nrm y", {{"cat"}, {"rm", "y"}}},
      // Substitutions inside ${...} and in the body of a here-document whose
      // delimiter is not quoted run as well.
      {"echo ${x:-$(rm -rf y)} z", {{"rm", "-rf", "y"}, {"echo", "${x:-$(rm -rf y)}", "z"}}},
      {"echo ${x:-`rm -rf y`}", {{"rm", "-rf", "y"}, {"echo", "${x:-`rm -rf y`}"}}},
      {"echo ${x:-${y:-$(rm a)}}", {{"rm", "a"}, {"echo", "${x:-${y:-$(rm a)}}"}}},
      {"echo ${x:-a b} c", {{"echo", "${x:-a b}", "c"}}},
      {"cat <<EOF\nhello $(rm -rf x) `git reset --hard`\nEOF\nls",
       {{"cat"}, {"ls"}, {"rm", "-rf", "x"}, {"git", "reset", "--hard"}}},
      {"cat <<EOF\n${a:-$(rm b)}\nEOF", {{"cat"}, {"rm", "b"}}},
      {"cat <<'EOF'\n$(rm -rf x)\nEOF", {{"cat"}}},
      // A case inside a substitution: its patterns' ")" do not close it.
      {"echo $(case a in a) rm -rf q;; esac) z",
       {{"a", "in", "a"}, {"rm", "-rf", "q"}, {"echo", "$(case a in a) rm -rf q;; esac)", "z"}}},
      {"echo \"$(case a in (a) ls;; b|c) rm x;; esac)\"",
       {{"a", "in"}, {"a"}, {"ls"}, {"b"}, {"c"}, {"rm", "x"}, {"echo", "$(case a in (a) ls;; b|c) rm x;; esac)"}}},
      {"echo $(echo case) $(if true; then case x in x) ls;; esac; fi); rm y",
       {{"echo", "case"},
        {"true"},
        {"x", "in", "x"},
        {"ls"},
        {"echo", "$(echo case)", "$(if true; then case x in x) ls;; esac; fi)"},
        {"rm", "y"}}},
      {"cat <<EOF\n\\$(rm -rf x) \\`rm y`\nEOF", {{"cat"}}},
      {"r\\m -f x", {{"rm", "-f", "x"}}},
      {"'rm' -f x # note", {{"rm", "-f", "x"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ordano::split_script_leniently(c.script), c.pieces) << c.script;
  }
  // Only scripts that are not word-only are split leniently.
  EXPECT_FALSE(ordano::parse_shell_lc_lenient_commands({"bash", "-lc", "ls && rm x"}));
  EXPECT_EQ(ordano::parse_shell_lc_lenient_commands({"bash", "-lc", "ls > o; rm x"}), (CommandList{{"ls"}, {"rm", "x"}}));
}

TEST(ShellScanner, HeredocBodiesAndDelimiters) {
  const std::string script = "apply_patch <<'EOF'\n*** Begin Patch\n*** End Patch\nEOF\n";
  const auto scan = ordano::scan_shell_script(script);
  ASSERT_EQ(scan.heredocs.size(), 1u);
  EXPECT_EQ(scan.heredocs[0].delimiter, "EOF");
  EXPECT_TRUE(scan.heredocs[0].quoted);
  EXPECT_TRUE(scan.heredocs[0].terminated);
  EXPECT_EQ(script.substr(scan.heredocs[0].begin, scan.heredocs[0].end - scan.heredocs[0].begin),
            "*** Begin Patch\n*** End Patch\n");
  EXPECT_FALSE(scan.unterminated);

  const auto tabs = ordano::scan_shell_script("cat <<-END\n\tx\n\tEND\n");
  ASSERT_EQ(tabs.heredocs.size(), 1u);
  EXPECT_TRUE(tabs.heredocs[0].terminated);
  EXPECT_FALSE(tabs.heredocs[0].quoted);

  const auto open = ordano::scan_shell_script("cat <<EOF\nnever closed\n");
  EXPECT_TRUE(open.unterminated);
}

// Runs `body` on a thread with a small stack, as the threads that judge
// commands may have (macOS gives secondary threads 512 KiB). The
// sanitizers' frames are several times larger than a release build's: the
// same depth gets a stack as many times as large there.
void on_small_stack(const std::function<void()>& body) {
  test_support::run_with_stack((test_support::kSanitized ? 8 : 1) * 256 * 1024, body);
}

// Substitutions nested in quotes thousands deep are read without running
// out of stack; such a script is neither word-only nor a crash.
TEST(ShellScanner, DeepNestingDoesNotExhaustTheStack) {
  struct Case {
    const char* open;
    const char* close;
  };
  const Case cases[] = {{"\"$(", ""}, {"$(\"", ""}, {"\"$(", ")\""}, {"$(", ")"}};
  for (const auto& c : cases) {
    std::string script = "echo ";
    for (int i = 0; i < 20000; ++i) script += c.open;
    for (int i = 0; i < 20000; ++i) script += c.close;
    bool word_only = true;
    std::size_t pieces = 0;
    on_small_stack([&] {
      word_only = ordano::parse_word_only_commands(script).has_value();
      pieces = ordano::split_script_leniently(script).size();
    });
    EXPECT_FALSE(word_only) << c.open;
    EXPECT_GE(pieces, 1u) << c.open;
  }
}

}  // namespace
