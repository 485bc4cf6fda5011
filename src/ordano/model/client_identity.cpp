/*
 * Builds the user agent text that names the client, its system and its terminal, and makes sure it
 * can stand in an HTTP header. get_ordano_user_agent joins the originator, the uname fields, the
 * detected terminal and an optional suffix, then passes the result through sanitize_user_agent.
 * The originator and the terminal are worked out on first use and kept for the life of the
 * process, so later changes to the environment don't reach them. The suffix is shared state behind
 * a mutex and is read afresh on each call.
 */
#include "ordano/model/client_identity.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <mutex>
#include <sstream>
#include <vector>

#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "ordano/common/trusted_programs.h"
#include "ordano/common/white_space.h"
#include "common/process/capture.h"

namespace ordano {

namespace {

std::string_view trim(std::string_view text) { return trim_white_space(text); }

bool valid_utf8(std::string_view s) { return quenlor::codec::is_valid_utf8(s); }

// Folds ASCII letters only, so the result doesn't depend on the locale; bytes of other characters
// must match exactly.
bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Guards user_agent_suffix, which one thread may set while another builds a user agent.
std::mutex suffix_mutex;
std::optional<std::string> user_agent_suffix;

}  // namespace

// Accepts tab, printable ASCII and bytes from 0x80 up, so UTF-8 text passes. CR, LF and the other
// control characters fail, which keeps a value from ending its header line early. Empty text
// passes.
bool is_header_value_text(std::string_view text) noexcept {
  for (unsigned char c : text) {
    if (!(c == '\t' || (c >= 0x20 && c != 0x7F))) return false;
  }
  return true;
}

// The environment override wins over `provided`, which wins over the default. An override that
// isn't UTF-8 counts as unset. A candidate that can't be a header value leads straight to the
// default: a bad override doesn't fall back to `provided`.
Originator get_originator_value(std::optional<std::string> provided) {
  std::string candidate;
  if (const char* env = std::getenv("ORDANO_INTERNAL_ORIGINATOR_OVERRIDE"); env && valid_utf8(env)) {
    candidate = env;
  } else if (provided) {
    candidate = std::move(*provided);
  } else {
    candidate = std::string(kDefaultOriginator);
  }
  if (is_header_value_text(candidate)) return Originator{candidate, candidate};
  quenlor::log::error("Unable to turn originator override " + candidate +
                      " into header value: failed to parse header value");
  return Originator{std::string(kDefaultOriginator), std::string(kDefaultOriginator)};
}

const Originator& originator() {
  static const Originator value = get_originator_value(std::nullopt);
  return value;
}

// Blank counts as absent, but a value that is returned keeps its surrounding white space.
std::optional<std::string> Environment::var_non_empty(std::string_view name) const {
  auto value = var(name);
  if (value && is_blank(*value)) return std::nullopt;
  return value;
}

std::optional<std::string> ProcessEnvironment::var(std::string_view name) const {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  if (!valid_utf8(value)) {
    // The warning names the variable and leaves its value out of the log.
    quenlor::log::warn("failed to read env var " + std::string(name) + ": value not valid UTF-8");
    return std::nullopt;
  }
  return std::string(value);
}

std::optional<std::string> MapEnvironment::var(std::string_view name) const {
  const auto it = vars_.find(std::string(name));
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

std::string_view terminal_name_token(TerminalName name) noexcept {
  switch (name) {
    case TerminalName::AppleTerminal: return "Apple_Terminal";
    case TerminalName::Ghostty: return "Ghostty";
    case TerminalName::Iterm2: return "iTerm.app";
    case TerminalName::WarpTerminal: return "WarpTerminal";
    case TerminalName::VsCode: return "vscode";
    case TerminalName::WezTerm: return "WezTerm";
    case TerminalName::Kitty: return "kitty";
    case TerminalName::Alacritty: return "Alacritty";
    case TerminalName::Konsole: return "Konsole";
    case TerminalName::GnomeTerminal: return "gnome-terminal";
    case TerminalName::Vte: return "VTE";
    case TerminalName::WindowsTerminal: return "WindowsTerminal";
    case TerminalName::Unknown: return "unknown";
  }
  return "unknown";
}

// Matches after dropping separators and lowering ASCII case: "iTerm.app" becomes "itermapp" and
// "Apple_Terminal" becomes "appleterminal".
std::optional<TerminalName> terminal_name_from_term_program(std::string_view text) {
  std::string key;
  for (char c : trim(text)) {
    if (c == ' ' || c == '-' || c == '.' || c == '_') continue;
    key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // Keys must be lower case without space, "-", "." or "_", or they can never match the reduced
  // text.
  static const std::pair<std::string_view, TerminalName> kSpellings[] = {
      {"appleterminal", TerminalName::AppleTerminal}, {"ghostty", TerminalName::Ghostty},
      {"iterm", TerminalName::Iterm2},               {"iterm2", TerminalName::Iterm2},
      {"itermapp", TerminalName::Iterm2},            {"warp", TerminalName::WarpTerminal},
      {"warpterminal", TerminalName::WarpTerminal},  {"vscode", TerminalName::VsCode},
      {"wezterm", TerminalName::WezTerm},            {"kitty", TerminalName::Kitty},
      {"alacritty", TerminalName::Alacritty},        {"konsole", TerminalName::Konsole},
      {"gnometerminal", TerminalName::GnomeTerminal}, {"vte", TerminalName::Vte},
      {"windowsterminal", TerminalName::WindowsTerminal},
  };
  for (const auto& [spelling, name] : kSpellings) {
    if (key == spelling) return name;
  }
  return std::nullopt;
}

// Prefers the reported program, then TERM, then the token for `name`. A version is added to the
// first and last only: "ghostty" with version "1.2.0" gives "ghostty/1.2.0", while
// "xterm-256color" stays alone.
std::string TerminalInfo::user_agent_token() const {
  std::string raw;
  const auto with_version = [&](std::string base) {
    if (version && !version->empty()) base += "/" + *version;
    return base;
  };
  if (term_program) {
    raw = with_version(*term_program);
  } else if (term && !term->empty()) {
    raw = *term;
  } else {
    raw = with_version(std::string(terminal_name_token(name)));
  }
  // One "_" per character, whatever its encoded length.
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '/' || c == '_') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    out += '_';
    // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so a two-byte character is
    // skipped whole. A stray continuation byte counts as one. A cut-off sequence may push `i` past
    // the end, which the loop condition handles.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    i += n;
  }
  return out;
}

// Every failure, from a missing tmux to a timeout or an empty answer, comes back as nullopt, so
// detection can go on without it.
std::optional<std::string> tmux_display_message(std::string_view format, std::chrono::milliseconds timeout) {
  const auto program = find_trusted_program("tmux");
  if (!program) return std::nullopt;
  try {
    quenlor::process::SpawnRequest request;
    request.program = *program;
    request.args = {"display-message", "-p", std::string(format)};
    const auto captured = quenlor::process::run_and_capture(
        std::move(request), {.timeout = timeout, .max_bytes = 64 * 1024, .drain = std::chrono::milliseconds(200)});
    // The status is tested for presence before it is dereferenced, so the order of these
    // conditions matters.
    if (captured.timed_out || !captured.status || !quenlor::process::exited_normally(*captured.status) ||
        quenlor::process::exit_code_of(*captured.status) != 0 || !valid_utf8(captured.out)) {
      return std::nullopt;
    }
    // `answer` is a view into captured.out, hence the copy on return.
    const std::string_view answer = trim(captured.out);
    if (answer.empty()) return std::nullopt;
    return std::string(answer);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Looks for a multiplexer first, then trusts TERM_PROGRAM, then variables particular to one
// terminal, and last TERM. Tmux wins when Zellij's variables are set too.
TerminalInfo detect_terminal(const Environment& env, const TmuxQuery& tmux) {
  TerminalInfo info;
  const auto term_program = env.var_non_empty("TERM_PROGRAM");
  const bool program_is_tmux = term_program && equals_ignore_case(*term_program, "tmux");
  if (env.var_non_empty("TMUX") || env.var_non_empty("TMUX_PANE")) {
    // TERM_PROGRAM_VERSION describes whatever TERM_PROGRAM names, so it is tmux's version only
    // when that is tmux.
    info.multiplexer = Multiplexer{Multiplexer::Kind::Tmux,
                                   program_is_tmux ? env.var_non_empty("TERM_PROGRAM_VERSION") : std::nullopt};
  } else if (env.var_non_empty("ZELLIJ") || env.var_non_empty("ZELLIJ_SESSION_NAME") ||
             env.var_non_empty("ZELLIJ_VERSION")) {
    info.multiplexer = Multiplexer{Multiplexer::Kind::Zellij, std::nullopt};
  }
  if (term_program) {
    // Here TERM_PROGRAM names tmux and hides the outer terminal, so tmux is asked about its
    // client. If neither query answers, control falls through and tmux itself is reported as the
    // program.
    if (program_is_tmux && info.multiplexer && info.multiplexer->kind == Multiplexer::Kind::Tmux) {
      const auto termtype = tmux("#{client_termtype}");
      const auto termname = tmux("#{client_termname}");
      if (termtype) {
        // Splits "ghostty 1.2.0" into program and version; further words are ignored, and a lone
        // word leaves the version unset.
        std::istringstream words(*termtype);
        std::string first, second;
        words >> first >> second;
        info.term_program = first;
        if (!second.empty()) info.version = second;
        info.name = terminal_name_from_term_program(first).value_or(TerminalName::Unknown);
        info.term = termname;
        return info;
      }
      // With only the terminal type known, term_program stays unset, so the user agent token comes
      // from `term`.
      if (termname) {
        info.term = termname;
        info.name = TerminalName::Unknown;
        return info;
      }
    }
    info.term_program = term_program;
    info.version = env.var_non_empty("TERM_PROGRAM_VERSION");
    info.name = terminal_name_from_term_program(*term_program).value_or(TerminalName::Unknown);
    return info;
  }
  const auto term = env.var("TERM");
  // The first match wins, so order matters: iTerm2 also sets TERM_SESSION_ID and GNOME Terminal
  // also sets VTE_VERSION, and each must be tested before the more general variable.
  if (env.has("WEZTERM_VERSION")) {
    info.name = TerminalName::WezTerm;
    info.version = env.var_non_empty("WEZTERM_VERSION");
  } else if (env.has("ITERM_SESSION_ID") || env.has("ITERM_PROFILE") || env.has("ITERM_PROFILE_NAME")) {
    info.name = TerminalName::Iterm2;
  } else if (env.has("TERM_SESSION_ID")) {
    info.name = TerminalName::AppleTerminal;
  } else if (env.has("KITTY_WINDOW_ID") || (term && term->find("kitty") != std::string::npos)) {
    // A substring test, so "xterm-kitty" matches.
    info.name = TerminalName::Kitty;
  } else if (env.has("ALACRITTY_SOCKET") || (term && *term == "alacritty")) {
    info.name = TerminalName::Alacritty;
  } else if (env.has("KONSOLE_VERSION")) {
    info.name = TerminalName::Konsole;
    info.version = env.var_non_empty("KONSOLE_VERSION");
  } else if (env.has("GNOME_TERMINAL_SCREEN")) {
    info.name = TerminalName::GnomeTerminal;
  } else if (env.has("VTE_VERSION")) {
    info.name = TerminalName::Vte;
    info.version = env.var_non_empty("VTE_VERSION");
  } else if (env.has("WT_SESSION")) {
    info.name = TerminalName::WindowsTerminal;
  } else if (auto t = env.var_non_empty("TERM")) {
    // Only this last branch records TERM; the ones above leave it unset so that the token is built
    // from `name`.
    info.name = TerminalName::Unknown;
    info.term = t;
  }
  return info;
}

// The first call may run tmux twice and wait for it; later calls return the stored result.
const TerminalInfo& terminal_info() {
  static const TerminalInfo info = detect_terminal(ProcessEnvironment{}, [](std::string_view format) { return tmux_display_message(format); });
  return info;
}

// Returns a valid candidate untouched. Otherwise each character outside printable ASCII becomes
// one "_", so "a\nb" gives "a_b". That includes tabs and accented letters, which would have been
// kept had the whole text passed.
std::string sanitize_user_agent(std::string_view candidate, std::string_view prefix) {
  if (is_header_value_text(candidate)) return std::string(candidate);
  std::string replaced;
  for (std::size_t i = 0; i < candidate.size();) {
    const unsigned char c = static_cast<unsigned char>(candidate[i]);
    if (c >= 0x20 && c <= 0x7E) {
      replaced += static_cast<char>(c);
      ++i;
      continue;
    }
    replaced += '_';
    i += c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  }
  if (is_header_value_text(replaced)) {
    quenlor::log::warn("Sanitized Ordano user agent because provided suffix contained invalid header characters");
    return replaced;
  }
  if (is_header_value_text(prefix)) {
    quenlor::log::warn("Falling back to base Ordano user agent because provided suffix could not be sanitized");
    return std::string(prefix);
  }
  quenlor::log::warn("Falling back to default Ordano originator because base user agent string is invalid");
  return originator().value;
}

// Takes effect from the next get_ordano_user_agent call; nullopt removes the suffix.
void set_user_agent_suffix(std::optional<std::string> suffix) {
  std::lock_guard lock(suffix_mutex);
  user_agent_suffix = std::move(suffix);
}

std::string get_ordano_user_agent() {
  struct utsname names {};
  // These stand in when uname fails, giving "(Linux unknown; unknown)".
  std::string os = "Linux", os_version = "unknown", arch = "unknown";
  if (::uname(&names) == 0) {
    os = names.sysname;
    os_version = names.release;
    if (names.machine[0] != '\0') arch = names.machine;
  }
  // The shape is "originator/version (os release; arch) terminal", for example "(Linux 6.1.0;
  // x86_64) Ghostty/1.2.0" after the originator and version.
  const std::string prefix = originator().value + "/" + std::string(kAgentCoreVersion) + " (" + os + " " + os_version +
                             "; " + arch + ") " + terminal_info().user_agent_token();
  std::string suffix;
  {
    // `trimmed` points into the shared string, so it is copied while the lock is held. The block
    // ends before sanitizing, which may log.
    std::lock_guard lock(suffix_mutex);
    if (user_agent_suffix) {
      const auto trimmed = trim(*user_agent_suffix);
      if (!trimmed.empty()) suffix = " (" + std::string(trimmed) + ")";
    }
  }
  // The text without the suffix goes along as the fallback.
  return sanitize_user_agent(prefix + suffix, prefix);
}

}  // namespace ordano
