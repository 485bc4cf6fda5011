/*
 * Lets a test change environment variables and use a home folder of its own, then puts both back.
 * TemporaryHome makes the folder and routes its changes through a ScopedEnvironment, which a test
 * can also reach by env() for further settings. The environment belongs to the whole process, so
 * two overlapping users would disturb each other.
 */
#pragma once
// A private home folder for tests of the universe tools: HOME, the symbol
// index setting and the data-service settings point into it (or at a local
// fake) for the test's life and are restored afterwards.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace universe_testing {

class ScopedEnvironment {
 public:
  void set(const std::string& name, const std::optional<std::string>& value) {
    // The first change alone saves the old value, so setting a name twice still restores what was
    // there before. A variable that did not exist is saved as nullopt, and the destructor then
    // removes it.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class TemporaryHome {
 public:
  TemporaryHome() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/quenlor_universe_XXXXXX";
    root_ = ::mkdtemp(pattern);
    env_.set("HOME", root_.string());
    env_.set("XDG_DATA_HOME", (root_ / "xdg").string());
    env_.set("QUENLOR_SYMBOL_INDEX_FILE", (root_ / ".quenlor" / "symbol_search_index.json").string());
    // Credentials of the person running the tests must not reach the requests.
    env_.set("QUENLOR_ACCESS_TOKEN", std::nullopt);
    env_.set("QUENLOR_EMAIL", std::nullopt);
  }
  // The folder goes first; env_ is destroyed after this body and then restores the variables.
  ~TemporaryHome() { std::filesystem::remove_all(root_); }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path quenlor() const { return root_ / ".quenlor"; }
  ScopedEnvironment& env() { return env_; }

  void write(const std::filesystem::path& path, const std::string& text) const {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  // Takes the text of a JSON array and places it in the object unparsed.
  void write_symbol_index(const std::string& symbols_json) const {
    write(quenlor() / "symbol_search_index.json", R"({"symbols": )" + symbols_json + "}");
  }
  std::string read(const std::filesystem::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path root_;
  ScopedEnvironment env_;
};

}  // namespace universe_testing
