#include "ordano/model/client_identity.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace ordano {
namespace {

TEST(Originator, OverrideDefaultAndRefusedValues) {
  {
    test_support::ScopedEnv unset("ORDANO_INTERNAL_ORIGINATOR_OVERRIDE", std::nullopt);
    EXPECT_EQ(get_originator_value(std::nullopt).value, "ordano_cli_rs");
    EXPECT_EQ(get_originator_value("given").value, "given");
  }
  {
    test_support::ScopedEnv empty("ORDANO_INTERNAL_ORIGINATOR_OVERRIDE", "");
    EXPECT_EQ(get_originator_value("given").value, "") << "an empty override counts as set";
  }
  test_support::ScopedEnv line_feed("ORDANO_INTERNAL_ORIGINATOR_OVERRIDE", "bad\nvalue");
  const Originator o = get_originator_value(std::nullopt);
  EXPECT_EQ(o.value, "ordano_cli_rs");
  EXPECT_EQ(o.header_value, "ordano_cli_rs");
}

std::optional<std::string> no_tmux(std::string_view) { return std::nullopt; }

struct TerminalCase {
  std::map<std::string, std::string> env;
  std::string token;
  TerminalName name;
};

TEST(Terminal, DetectionFromTheEnvironment) {
  const std::vector<TerminalCase> cases = {
      {{}, "unknown", TerminalName::Unknown},
      {{{"TERM_PROGRAM", "iTerm.app"}, {"TERM_PROGRAM_VERSION", "3.5.0"}}, "iTerm.app/3.5.0", TerminalName::Iterm2},
      {{{"TERM_PROGRAM", "WezTerm"}}, "WezTerm", TerminalName::WezTerm},
      {{{"TERM_PROGRAM", "Some Term"}}, "Some_Term", TerminalName::Unknown},
      {{{"TERM", "xterm-kitty"}}, "kitty", TerminalName::Kitty},
      {{{"TERM", "xterm-256color"}}, "xterm-256color", TerminalName::Unknown},
      {{{"TERM_PROGRAM", "  "}, {"KONSOLE_VERSION", "23"}}, "Konsole/23", TerminalName::Konsole},
      {{{"TMUX", "/tmp/s"}, {"TERM_PROGRAM", "tmux"}, {"TERM_PROGRAM_VERSION", "3.4"}}, "tmux/3.4", TerminalName::Unknown},
  };
  for (const TerminalCase& c : cases) {
    const TerminalInfo info = detect_terminal(MapEnvironment(c.env), no_tmux);
    EXPECT_EQ(info.user_agent_token(), c.token);
    EXPECT_EQ(info.name, c.name) << c.token;
  }
}

TEST(Terminal, InsideTmuxTheClientTerminalIsAsked) {
  const MapEnvironment env({{"TMUX", "/tmp/s"}, {"TERM_PROGRAM", "tmux"}, {"TERM_PROGRAM_VERSION", "3.4"}});
  const TerminalInfo info = detect_terminal(env, [](std::string_view format) -> std::optional<std::string> {
    if (format == "#{client_termtype}") return "ghostty 1.2";
    if (format == "#{client_termname}") return "xterm-ghostty";
    return std::nullopt;
  });
  EXPECT_EQ(info.term_program, "ghostty");
  EXPECT_EQ(info.version, "1.2");
  EXPECT_EQ(info.term, "xterm-ghostty");
  EXPECT_EQ(info.name, TerminalName::Ghostty);
  EXPECT_EQ(info.multiplexer, (Multiplexer{Multiplexer::Kind::Tmux, "3.4"}));
  EXPECT_EQ(info.user_agent_token(), "ghostty/1.2");
}

TEST(Terminal, TheTmuxQueryRunsTheFirstTmuxOnThePath) {
  const test_support::StandInFolder bin;
  if (!bin.made()) GTEST_SKIP() << test_support::kNoStandInFolder;
  const auto script = bin.file("tmux", "#!/bin/sh\n[ \"$1 $2\" = \"display-message -p\" ] || exit 3\necho \"  answer $3  \"\n");
  ::chmod(script.c_str(), 0755);
  const auto silent = bin.file("quiet/tmux", "#!/bin/sh\nexit 0\n");
  ::chmod(silent.c_str(), 0755);
  {
    test_support::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
    EXPECT_EQ(tmux_display_message("#{x}"), "answer #{x}");
  }
  {
    test_support::ScopedEnv path("PATH", (bin / "quiet").string() + ":/usr/bin:/bin");
    EXPECT_FALSE(tmux_display_message("#{x}")) << "an empty answer is none";
  }
  test_support::ScopedEnv path("PATH", (bin / "none").string());
  EXPECT_FALSE(tmux_display_message("#{x}"));
}

TEST(Terminal, ATmuxThatHangsIsGivenUpOnAtTheBound) {
  const test_support::StandInFolder bin;
  if (!bin.made()) GTEST_SKIP() << test_support::kNoStandInFolder;
  const auto script = bin.file("tmux", "#!/bin/sh\nsleep 30\necho late\n");
  ::chmod(script.c_str(), 0755);
  test_support::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  EXPECT_FALSE(tmux_display_message("#{x}", std::chrono::milliseconds(150))) << "the answer after the bound is not waited for";
}

TEST(Terminal, TermProgramSpellings) {
  EXPECT_EQ(terminal_name_from_term_program(" gnome-terminal "), TerminalName::GnomeTerminal);
  EXPECT_EQ(terminal_name_from_term_program("Apple_Terminal"), TerminalName::AppleTerminal);
  EXPECT_EQ(terminal_name_from_term_program("WARP"), TerminalName::WarpTerminal);
  EXPECT_FALSE(terminal_name_from_term_program("xterm"));
}

TEST(UserAgent, SanitisingFallsBackStepByStep) {
  EXPECT_EQ(sanitize_user_agent("a/1 (x)", "a/1"), "a/1 (x)");
  EXPECT_EQ(sanitize_user_agent("a/1 (\xc3\xa9\t)", "a/1"), "a/1 (\xc3\xa9\t)") << "high bytes and tabs may be sent";
  EXPECT_EQ(sanitize_user_agent("a/1 (b\nc)", "a/1"), "a/1 (b_c)");
}

TEST(UserAgent, SuffixIsTrimmedAndBlankAddsNothing) {
  set_user_agent_suffix("   ");
  const std::string plain = get_ordano_user_agent();
  set_user_agent_suffix(" ab ");
  EXPECT_EQ(get_ordano_user_agent(), plain + " (ab)");
  set_user_agent_suffix(std::nullopt);
  EXPECT_TRUE(plain.starts_with(originator().value + "/0.0.0 (")) << plain;
}

}  // namespace
}  // namespace ordano
