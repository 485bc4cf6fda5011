#pragma once
// Who the agent core says it is on every HTTP request: the originator
// (header "originator", first token of the user agent) and the user agent
// "{originator}/0.0.0 ({os} {version}; {arch}) {terminal}", with the
// terminal emulator and multiplexer detected from the environment (tmux
// itself is asked, for at most 2 s, when the process runs inside it).
//
// The process-wide originator and terminal are computed once, on first use.
// Detection over any Environment (a map in tests) is detect_terminal.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ordano {

inline constexpr std::string_view kDefaultOriginator = "ordano_cli_rs";
inline constexpr std::string_view kAgentCoreVersion = "0.0.0";
inline constexpr std::chrono::milliseconds kTmuxQueryTimeout{2000};

struct Originator {
  std::string value;
  std::string header_value;
};

// Whether every byte may stand in a header value: tab, 0x20-0x7E, 0x80-0xFF.
bool is_header_value_text(std::string_view text) noexcept;

// ORDANO_INTERNAL_ORIGINATOR_OVERRIDE (set, even empty), else `provided`,
// else "ordano_cli_rs"; a candidate no header can carry logs an error and
// gives "ordano_cli_rs".
Originator get_originator_value(std::optional<std::string> provided);
const Originator& originator();

class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> var(std::string_view name) const = 0;
  // Empty or white-space-only values count as absent (returned untrimmed).
  std::optional<std::string> var_non_empty(std::string_view name) const;
  bool has(std::string_view name) const { return var(name).has_value(); }
};

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> var(std::string_view name) const override;
};

class MapEnvironment final : public Environment {
 public:
  explicit MapEnvironment(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}
  std::optional<std::string> var(std::string_view name) const override;

 private:
  std::map<std::string, std::string> vars_;
};

enum class TerminalName {
  AppleTerminal, Ghostty, Iterm2, WarpTerminal, VsCode, WezTerm, Kitty, Alacritty, Konsole, GnomeTerminal, Vte,
  WindowsTerminal, Unknown,
};

std::string_view terminal_name_token(TerminalName name) noexcept;
std::optional<TerminalName> terminal_name_from_term_program(std::string_view text);

struct Multiplexer {
  enum class Kind { Tmux, Zellij } kind = Kind::Tmux;
  std::optional<std::string> version;  // tmux only
  bool operator==(const Multiplexer&) const = default;
};

struct TerminalInfo {
  std::optional<std::string> term_program;
  std::optional<std::string> version;
  std::optional<std::string> term;
  std::optional<Multiplexer> multiplexer;
  TerminalName name = TerminalName::Unknown;

  // The user agent's terminal token (characters outside [A-Za-z0-9-./_] as "_").
  std::string user_agent_token() const;
  bool operator==(const TerminalInfo&) const = default;
};

// tmux's answer to `display-message -p FORMAT`, trimmed; none on any failure.
using TmuxQuery = std::function<std::optional<std::string>(std::string_view format)>;
// `timeout` bounds the whole query (2 s; tests shorten it).
std::optional<std::string> tmux_display_message(std::string_view format,
                                                std::chrono::milliseconds timeout = kTmuxQueryTimeout);

TerminalInfo detect_terminal(const Environment& env, const TmuxQuery& tmux);
const TerminalInfo& terminal_info();

// The candidate when every byte may be sent, else characters outside
// 0x20-0x7E as "_", else the prefix, else the originator.
std::string sanitize_user_agent(std::string_view candidate, std::string_view prefix);
std::string get_ordano_user_agent();
// The process-wide suffix appended as " (suffix)" (trimmed; empty adds nothing).
void set_user_agent_suffix(std::optional<std::string> suffix);

}  // namespace ordano
