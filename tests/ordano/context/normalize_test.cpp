/*
 * These tests cover the pairing of tool calls with their outputs in a list of items. One function
 * adds a placeholder output after a call that has none, one removes outputs that have no call, and
 * one removes the partner of an item that has been taken out. All three change the list in place
 * and match by kind and id. The first two are run one after the other, as a pair.
 */
#include "ordano/context/normalize.h"

#include <gtest/gtest.h>

#include "history_fixtures.h"

namespace {

using namespace history_fixtures;

TEST(HistoryNormalisation, PlaceholdersAndOrphans) {
  struct Case {
    const char* name;
    std::vector<ResponseItem> items;
    const char* after;  // ensure_call_outputs_present then remove_orphan_outputs
  };
  // In the case with two calls, the placeholder for "a" goes in at index 2 and moves "b" from 3 to
  // 4, so its own placeholder must land at 5. Position plays no part in finding a partner: an
  // output before its call is neither an orphan nor in need of a placeholder. A shell call is
  // answered by a function call output, but a custom output never answers a function call.
  const Case cases[] = {
      {"call at the end", {msg("user"), fc("a")}, "msg:user fc:a fco:a=aborted"},
      {"calls at 1 and 3 of five",
       {msg("user"), fc("a"), msg("assistant"), fc("b"), msg("assistant")},
       "msg:user fc:a fco:a=aborted msg:assistant fc:b fco:b=aborted msg:assistant"},
      {"output of a local shell call is no orphan", {shell("s"), fco("s")}, "shell:s fco:s"},
      {"local shell call without id: no placeholder, no legal output", {shell(""), fco("x")}, "shell:-"},
      {"local shell call with id, no output", {shell("s")}, "shell:s fco:s=aborted"},
      {"output before its call", {fco("a"), fc("a"), custom_out("k"), custom("k")}, "fco:a fc:a cto:k ct:k"},
      {"custom call without output", {custom("k"), msg("user")}, "ct:k cto:k=aborted msg:user"},
      {"orphans of both kinds", {fco("x"), msg("user"), custom_out("y")}, "msg:user"},
      {"outputs match by kind", {fc("a"), custom_out("a")}, "fc:a fco:a=aborted"},
      {"duplicate outputs are all kept", {fc("a"), fco("a"), fco("a")}, "fc:a fco:a fco:a"},
      {"ids compare exactly", {fc("a"), fco("A")}, "fc:a fco:a=aborted"},
      {"empty", {}, ""},
  };
  for (const auto& c : cases) {
    // The case is const and the functions change their list, so they get a copy.
    auto items = c.items;
    ordano::ensure_call_outputs_present(items);
    ordano::remove_orphan_outputs(items);
    EXPECT_EQ(describe(items), c.after) << c.name;
    // A second pass changes nothing.
    auto again = items;
    ordano::ensure_call_outputs_present(again);
    ordano::remove_orphan_outputs(again);
    EXPECT_EQ(again, items) << c.name;
  }
}

TEST(HistoryNormalisation, PlaceholderForm) {
  std::vector<ResponseItem> items{fc("a"), custom("k")};
  ordano::ensure_call_outputs_present(items);
  // An ASSERT, because the lines below index up to 3 and would read past the end of a shorter
  // list.
  ASSERT_EQ(items.size(), 4u);
  // Each placeholder follows its call directly, here at 1 and 3. The output is a plain string and
  // no success field is written.
  EXPECT_EQ(quenlor::codec::to_json_text(items[1]), R"({"type":"function_call_output","call_id":"a","output":"aborted"})");
  EXPECT_EQ(quenlor::codec::to_json_text(items[3]), R"({"type":"custom_tool_call_output","call_id":"k","output":"aborted"})");
}

TEST(HistoryNormalisation, RemoveCorresponding) {
  struct Case {
    const char* name;
    ResponseItem removed;
    std::vector<ResponseItem> rest;
    const char* after;
  };
  // A function output looks for a function call first and takes a shell call only if there is
  // none, even when the shell call comes earlier in the list. One partner at most is removed, so a
  // second output with the same id stays. The custom cases check that an equal id of another kind
  // is left alone.
  const Case cases[] = {
      {"call takes its output", fc("a"), {msg("user"), fco("a")}, "msg:user"},
      {"output takes its call", fco("a"), {fc("a"), msg("user")}, "msg:user"},
      {"output falls back to a local shell call", fco("s"), {shell("s"), msg("user")}, "msg:user"},
      {"function call preferred over local shell call", fco("a"), {shell("a"), fc("a")}, "shell:a"},
      {"local shell call takes its output", shell("s"), {fco("s")}, ""},
      {"local shell call without id takes nothing", shell(""), {fco("s")}, "fco:s"},
      {"custom pair", custom("k"), {custom_out("k"), fco("k")}, "fco:k"},
      {"custom output takes its call", custom_out("k"), {fc("k"), custom("k")}, "fc:k"},
      {"only the first match", fc("a"), {fco("a"), fco("a")}, "fco:a"},
      {"other kinds take nothing", msg("user"), {fc("a"), fco("a")}, "fc:a fco:a"},
  };
  for (const auto& c : cases) {
    auto items = c.rest;
    // `rest` is the list without the removed item, which is passed separately because its kind and
    // id decide what to look for.
    ordano::remove_corresponding_for(items, c.removed);
    EXPECT_EQ(describe(items), c.after) << c.name;
  }
}

}  // namespace
