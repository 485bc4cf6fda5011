// zirserve's command line, its paths and the credentials it takes from the
// environment.
#include <gtest/gtest.h>

#include <stdexcept>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "zirserve/sidecar.h"

namespace {

using namespace zirserve;

// "watchlist|cache", "help" or "error: message".
std::string parsed(const std::vector<std::string>& arguments) {
  const CommandLine command = parse_command_line(arguments);
  if (std::holds_alternative<ShowHelp>(command)) return "help";
  // A message already starts with "error: ", so the expected texts below carry the prefix twice:
  // once from here and once from the parser.
  if (const auto* error = std::get_if<UsageError>(&command)) return "error: " + error->message;
  // std::get throws for another alternative, so this line relies on help and errors having
  // returned above.
  const Args& args = std::get<Args>(command);
  return args.watchlist_store.string() + "|" + args.vesko_cache_dir.string();
}

TEST(CommandLine, TakesTheTwoPathOptionsAndNothingElse) {
  struct Case {
    std::vector<std::string> arguments;
    std::string expected;
  };
  // Parsing leaves "~" as typed; it is expanded later, by server_config. An option that needs a
  // value takes the next argument even if that looks like an option, so "--watchlist-store"
  // followed by "--vesko-cache-dir" yields a path of that name.
  const Case cases[] = {
      {{}, "~/.quenlor/watchlists.json|~/.quenlor/zir_data"},
      {{"--watchlist-store", "/w.json"}, "/w.json|~/.quenlor/zir_data"},
      {{"--vesko-cache-dir=/c", "--watchlist-store=~/w"}, "~/w|/c"},
      {{"--watchlist-store", "--vesko-cache-dir"}, "--vesko-cache-dir|~/.quenlor/zir_data"},
      {{"-h"}, "help"},
      {{"--help"}, "help"},
      {{"--bogus"}, "error: error: unexpected argument '--bogus' found"},
      {{"extra"}, "error: error: unexpected argument 'extra' found"},
      {{"--vesko-cache-dir"}, "error: error: a value is required for '--vesko-cache-dir' but none was supplied"},
      {{"--watchlist-store", "a", "--watchlist-store", "b"},
       "error: error: the argument '--watchlist-store' cannot be used multiple times"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.arguments), c.expected);
  // In a raw string the backslashes are literal, so the usage text must show them before the
  // quotes around vesko.
  EXPECT_NE(usage_text().find(R"(Cache directory used by the Vesko data provider (provider=\"vesko\"))"),
            std::string::npos);
}

// Sets (or, for nullopt, unsets) environment variables for one scope.
class Environment {
 public:
  void set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    // The old value is copied before the variable is changed, because the pointer from getenv may
    // no longer be valid after setenv or unsetenv.
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~Environment() {
    // Undoing in reverse order matters when one name was set several times: the entry saved first
    // is put back last, so the variable ends with the value it had before this object existed.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  // One entry per call of set, in call order; nullopt means the variable was not set at that time.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(CommandLine, PathsExpandTheHomeDirectory) {
  Environment environment;
  environment.set("HOME", "/home/ann");
  const auto config = [](const std::vector<std::string>& arguments) {
    // Takes the full way from arguments to configuration. std::get throws if the arguments were
    // refused, which fails the test.
    const auto c = server_config(std::get<Args>(parse_command_line(arguments)));
    return c.watchlist_store + "|" + c.cache_dir;
  };
  EXPECT_EQ(config({}), "/home/ann/.quenlor/watchlists.json|/home/ann/.quenlor/zir_data");
  // An absolute path stays as it is, and so does "~bob/c": just the user's own "~" is replaced by
  // HOME.
  EXPECT_EQ(config({"--watchlist-store", "/abs/w.json", "--vesko-cache-dir", "~bob/c"}), "/abs/w.json|~bob/c");
  // The value names are not environment variables.
  environment.set("WATCHLIST_STORE", "/from/env");
  EXPECT_EQ(config({}), "/home/ann/.quenlor/watchlists.json|/home/ann/.quenlor/zir_data");
}

TEST(ServerSettings, TheOptimisationGridCapComesFromTheEnvironment) {
  Environment environment;
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  };
  // Blanks around the number are accepted, but zero, a negative number, trailing letters and a
  // number beyond 64 bits are refused rather than replaced by the default of 10000.
  const Case cases[] = {
      {std::nullopt, "10000"}, {"", "10000"},   {" 250 ", "250"},
      {"0", "error"},          {"-5", "error"}, {"12x", "error"},
      {"99999999999999999999999", "error"},
  };
  for (const Case& c : cases) {
    environment.set("QUENLOR_MAX_OPTIMIZE_COMBINATIONS", c.value);
    std::string got;
    try {
      // Default Args suffice, since the cap is read from the environment during this call.
      got = std::to_string(server_config(Args{}).max_optimize_combinations);
    } catch (const std::runtime_error& error) {
      got = "error";
      // The message has to name the variable, so that a user can tell which setting stopped the
      // start.
      EXPECT_NE(std::string(error.what()).find("QUENLOR_MAX_OPTIMIZE_COMBINATIONS"), std::string::npos);
    }
    EXPECT_EQ(got, c.expected) << c.value.value_or("<unset>");
  }
}

TEST(Credentials, AreTakenOnceFromTheEnvironmentAndRemovedFromIt) {
  struct Case {
    std::optional<std::string> email;
    std::optional<std::string> token;
    bool present;
  };
  // Both parts are needed for a result. The last row holds the byte 0xff, which cannot occur in
  // UTF-8, and such a token counts as absent.
  const Case cases[] = {
      {"ann@example.com", " tok ", true}, {"ann@example.com", "", false}, {"", "tok", false},
      {std::nullopt, "tok", false},       {"ann@example.com", std::nullopt, false},
      {"ann@example.com", std::string("t\xff"), false},
  };
  for (const Case& c : cases) {
    // A new Environment per row puts the variables back before the next row starts, although the
    // function under test removes them itself.
    Environment environment;
    environment.set("QUENLOR_EMAIL", c.email);
    environment.set("QUENLOR_ACCESS_TOKEN", c.token);
    const auto credentials = take_credentials_from_environment();
    EXPECT_EQ(credentials.has_value(), c.present) << c.email.value_or("-") << " " << c.token.value_or("-");
    if (credentials) {
      EXPECT_EQ(credentials->email, *c.email);
      EXPECT_EQ(credentials->access_token, *c.token);  // untrimmed
    }
    // Both variables must be gone even in the rows that gave no credentials, so half a pair does
    // not stay behind either.
    EXPECT_EQ(std::getenv("QUENLOR_EMAIL"), nullptr);
    EXPECT_EQ(std::getenv("QUENLOR_ACCESS_TOKEN"), nullptr);
  }
}

TEST(Credentials, AnEmptyProfileOverrideIsStillAnOverride) {
  Environment environment;
  environment.set("QUENLOR_PROFILE_URL", "");
  EXPECT_EQ(profile_url_override_from_environment(), std::optional<std::string>(""));
  environment.set("QUENLOR_PROFILE_URL", std::nullopt);
  EXPECT_EQ(profile_url_override_from_environment(), std::nullopt);
}

}  // namespace
