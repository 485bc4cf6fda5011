#pragma once
// Helpers of the live run records and store tests: reading a record and
// writing it again, sample JSON of the records, and scratch folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/json_text_reader.h"
#include "common/codec/record.h"
#include "zir/error/interpreter_error.h"

namespace live_state_test {

// The compact text of the value read from `json`, or "error: <message>"
// (without the place in the text).
template <class T>
std::string reread(std::string_view json) {
  using namespace quenlor::codec;
  try {
    return to_json_text(read_content<T>(parse_json_text(json), ContentSource::Json));
  } catch (const CodecError& error) {
    return "error: " + error.message();
  }
}

struct ReadCase {
  std::string input;
  std::string expected;  // the value written again, or "error: <message>"
};

template <class T>
void expect_rereads(const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) EXPECT_EQ(reread<T>(c.input), c.expected) << "input: " << c.input;
}

inline const std::string kRequest =
    R"({"ticker":{"Symbol":"AAPL"},"side":"Buy","qty":10,"order_type":"Market","outside_rth":false,)"
    R"("run_id":"r1","transmit":true,"execution_mode":"Live","allow_live":true})";

inline const std::string kRequestWritten =
    R"({"ticker":{"Symbol":"AAPL"},"side":"Buy","qty":10.0,"order_type":"Market","limit_price":null,)"
    R"("stop_price":null,"time_in_force":null,"outside_rth":false,"account":null,"run_id":"r1","transmit":true,)"
    R"("execution_mode":"Live","allow_live":true,"role":"Entry","reason":null,"client_order_id":null,)"
    R"("parent_ref":null,"oca_group":null,"oca_type":null,"trail":null})";

inline const std::string kSession = R"({"venue":"nyse","trading_date":"2025-03-14"})";

// An intent with only its required keys, `extra` spliced in first.
inline std::string intent_json(const std::string& extra = "") {
  return "{" + extra + R"("intent_id":"intent-1","run_id":"r1","ticker":{"Symbol":"AAPL"},"zir_role":"buy",)" +
         R"("signal_session":)" + kSession + R"(,"target_session":)" + kSession +
         R"(,"target_edge":"canonical_close","realization":"native_moc","qty_policy":{"kind":"fixed","value":10},)" +
         R"("source_bar_kind":"standard","status":"planned","revision":1,"request":)" + kRequest + "}";
}

// A run record with only its required keys, `extra` spliced in first.
inline std::string run_json(const std::string& extra = "", const std::string& run_id = "r1") {
  return "{" + extra + R"("run_id":")" + run_id +
         R"(","status":"Running","execution_mode":"Live","allow_live":true,)"
         R"("reconciliation_policy":"NetToTarget","allocated_capital":1000,"started_at":"2025-03-14T14:30:00Z",)"
         R"("updated_at":"2025-03-14T14:30:00Z","placed_order_ids":[],"managed_positions":[],"audit":[]})";
}

// A fresh folder under the temporary directory, removed with the object.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name)
      : path_(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void put_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The text of the InterpreterError `call` throws, or "no error".
inline std::string failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const zir::InterpreterError& error) {
    return error.text();
  }
  return "no error";
}

}  // namespace live_state_test
