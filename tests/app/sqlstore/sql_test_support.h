#pragma once
// The SQL store's tests: the engine program of this build, a test app with
// the plugin "sql", and the system sqlite3 as the plain reader.

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/shell/commands.h"
#include "app/sqlplugin/sql_plugin.h"
#include "app/sqlstore/sqlstore.h"
#include "app/app_test_support.h"

namespace sql_testing {

using quenlor::codec::JsonValue;

inline void use_built_engine(std::chrono::milliseconds statement_timeout = std::chrono::seconds(60),
                             std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30)) {
  quenlor::app::sqlstore::configure_engine({QUENLOR_SQLCIPHER_PROGRAM, statement_timeout, acquire_timeout});
}

inline std::shared_ptr<quenlor::app::CommandRegistry> sql_commands() {
  auto commands = std::make_shared<quenlor::app::CommandRegistry>();
  quenlor::app::AppServices ignored;
  quenlor::app::install_sql_plugin(ignored, *commands);
  return commands;
}

// A test app with the plugin and its states.
struct SqlApp : app_testing::TestApp {
  SqlApp() : app_testing::TestApp(nullptr, sql_commands()) { quenlor::app::manage_sql_states(app, {}); }
  std::pair<bool, JsonValue> sql(const std::string& command, JsonValue args) {
    return invoke("plugin:sql|" + command, std::move(args));
  }
  std::filesystem::path data() const { return folder.path() / "data"; }
};

// The system sqlite3 run over a file: its exit status and output.
inline std::pair<int, std::string> plain_sqlite(const std::filesystem::path& file, const std::string& sql) {
  const std::string command = "sqlite3 '" + file.string() + "' \"" + sql + "\" 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

inline std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline JsonValue args(std::initializer_list<std::pair<const char*, JsonValue>> members) {
  JsonValue out = JsonValue::object();
  for (const auto& [key, value] : members) out[key] = value;
  return out;
}

}  // namespace sql_testing
