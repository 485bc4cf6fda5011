// The developer commands' order journal: what a last line without its
// newline means when the journal is next opened, and which entries a new
// order meets.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "live_state_test_support.h"
#include "zir/error/interpreter_error.h"
#include "zir/live_state/cli_order_journal.h"

namespace zir {
namespace {

using live_state_test::file_text;
using live_state_test::ScratchDir;
using quenlor::codec::JsonValue;

CliOrderPending a_place(const std::string& tag) {
  return CliOrderPending{"place", JsonValue::object(), std::nullopt, {tag}, true};
}

std::vector<JsonValue> journal_lines(const std::filesystem::path& file) {
  std::vector<JsonValue> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(JsonValue::parse(line, nullptr, false));
  return lines;
}

// A crash during an append leaves a part of a line, which goes; a line
// that is whole but for its newline (one appended by hand, as a
// reconciliation is) stays. Either way the next line stands on its own.
TEST(CliOrderJournal, ALastLineWithoutItsNewline) {
  struct Case {
    const char* name;
    std::string tail;   // appended after the pending line of entry E of tag T
    bool refused;       // whether a new order of tag T is refused after it
    std::size_t lines;  // complete journal lines after the new attempt
  };
  const Case cases[] = {
      {"a pending line cut short", R"({"event":"pending","entry":"x","at":"2025-)", true, 1},
      {"an outcome cut short", R"({"event":"accepted","entry":"E","order_i)", true, 1},
      {"a reconciliation written by hand", R"({"event":"reconciled","entry":"E"})", false, 3},
  };
  for (const Case& c : cases) {
    const ScratchDir dir(std::string("zir_cli_order_journal_tail"));
    const CliOrderJournal journal(dir / "zir-cli-orders.jsonl");
    const std::string entry = journal.record_pending(a_place("T"));
    std::string text = file_text(journal.path());
    text += c.tail;
    // The entry's id in the tail is the one just written.
    if (const auto at = text.find("\"E\""); at != std::string::npos) text.replace(at, 3, "\"" + entry + "\"");
    live_state_test::put_file(journal.path(), text);

    std::string failure = "no error";
    try {
      journal.record_pending(a_place("T"));
    } catch (const InterpreterError& error) {
      failure = error.text();
    }
    EXPECT_EQ(failure != "no error", c.refused) << c.name << ": " << failure;
    const std::vector<JsonValue> lines = journal_lines(journal.path());
    ASSERT_EQ(lines.size(), c.lines) << c.name << ":\n" << file_text(journal.path());
    for (const JsonValue& line : lines) EXPECT_TRUE(line.is_object()) << c.name;
    EXPECT_EQ(file_text(journal.path()).back(), '\n') << c.name;
  }
}

// The journal keeps its text valid UTF-8, so a byte that is not (a ticker
// or an id typed in another encoding) is stored as U+FFFD. The request sent
// again with the same tag or client order id is the same order and must
// still meet its unresolved entry.
TEST(CliOrderJournal, AnUnresolvedEntryIsFoundWhateverBytesItsKeysHold) {
  struct Case {
    const char* name;
    std::optional<std::string> client_order_id;
    std::string tag;
  };
  const Case cases[] = {
      {"a tag", std::nullopt, "quenlor:r1:caf\xe9:entry:c1"},
      {"a client order id", std::string("c\xff") + "1", "quenlor:r1:AAPL:entry:c1"},
  };
  for (const Case& c : cases) {
    const ScratchDir dir(std::string("zir_cli_order_journal_bytes"));
    const CliOrderJournal journal(dir / "zir-cli-orders.jsonl");
    const CliOrderPending pending{"place", JsonValue::object(), c.client_order_id, {c.tag}, true};
    const std::string entry = journal.record_pending(pending);
    journal.record_unknown(entry, "connection lost");
    // Another tag, so that only the client order id can match it.
    CliOrderPending again = pending;
    if (c.client_order_id) again.tags = {"quenlor:r1:AAPL:entry:other"};
    std::string failure = "no error";
    try {
      journal.record_pending(again);
    } catch (const InterpreterError& error) {
      failure = error.text();
    }
    EXPECT_NE(failure.find("has an unresolved (unknown) entry " + entry), std::string::npos)
        << c.name << ": " << failure;
    EXPECT_FALSE(journal.record_pending_unless_unresolved(again)) << c.name;
  }
}

}  // namespace
}  // namespace zir
