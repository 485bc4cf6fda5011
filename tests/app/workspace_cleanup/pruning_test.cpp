// The keep rules of the workspace clean-up on JSON documents, one table
// per rule, with the live set {"ws1"}.
#include "app/workspace_cleanup/pruning.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace quenlor::app::workspace_cleanup;

// parse() throws on malformed text, so a mistyped table row ends the test with an exception
// instead of comparing wrongly.
JsonValue j(const char* text) { return JsonValue::parse(text); }

// One live workspace is enough for the tables below: "ws2" and "ws3" count as dead simply because
// they are not in this set.
const LiveSet kLive{"ws1"};

// An entry goes only when it names a workspace, as a non-empty string, that is not in the live
// set. A missing field, "", null and the number 7 all count as naming none, so those entries stay.
TEST(CleanupLiveness, EntriesKeepTheirWorkspaceOrNone) {
  const struct {
    const char* record;
    bool kept;
  } cases[] = {
      {R"({"id":"a"})", true},
      {R"({"workspace":""})", true},
      {R"({"workspace":null})", true},
      {R"({"workspace":7})", true},
      {R"({"workspace":"ws1"})", true},
      {R"({"workspace":"ws2"})", false},
      {R"({"workspace":"WS1"})", false},   // exact text, no case folding
      {R"({"workspace":" ws1"})", false},  // nor trimming
      {R"("ws2")", true},                  // no record: nothing names a workspace
  };
  for (const auto& c : cases) EXPECT_EQ(entry_is_live(j(c.record), kLive), c.kept) << c.record;
  // The same record is kept in the table above, so the verdict comes from the set passed in.
  EXPECT_FALSE(entry_is_live(j(R"({"workspace":"ws1"})"), {})) << "an empty live set keeps nothing named";
}

// The workspace is the text before the first "::", or the whole key when there is none.
// "ws1::a::b" gives "ws1" and stays; a cut at the last "::" would give "ws1::a" and drop it. An
// empty part and "default" stay although kLive holds neither.
TEST(CleanupLiveness, ContextKeysByTheirWorkspacePart) {
  const struct {
    const char* key;
    bool kept;
  } cases[] = {
      {"ws1", true},          {"ws1::projectA", true}, {"ws2::projectA", false}, {"ws2", false},
      {"default", true},      {"default::x", true},    {"::p", true},            {"", true},
      {"ws1:projectA", false},  // one colon is part of the workspace
      {"ws2::ws1", false},      {"ws1::a::b", true},
  };
  for (const auto& c : cases) EXPECT_EQ(context_is_live(c.key, kLive), c.kept) << c.key;
}

// Entries are removed in place and counted one by one, with or without an id: in "order kept"
// neither removed entry has an id, yet the count is 2. A value that is not an array is left as it
// was.
TEST(CleanupPruning, Watchlists) {
  const struct {
    const char* name;
    const char* before;
    const char* after;
    std::uint64_t removed;
  } cases[] = {
      {"kept and removed", R"([{"id":"a"},{"id":"b","workspace":""},{"id":"c","workspace":"ws1"},{"id":"d","workspace":"ws2"}])",
       R"([{"id":"a"},{"id":"b","workspace":""},{"id":"c","workspace":"ws1"}])", 1},
      {"order kept", R"([{"workspace":"ws2"},{"id":"x"},{"workspace":"ws3"},{"id":"y"}])", R"([{"id":"x"},{"id":"y"}])",
       2},
      {"nothing to remove", R"([{"id":"a","workspace":"ws1"}])", R"([{"id":"a","workspace":"ws1"}])", 0},
      {"not an array", R"({"workspace":"ws2"})", R"({"workspace":"ws2"})", 0},
  };
  for (const auto& c : cases) {
    JsonValue value = j(c.before);
    EXPECT_EQ(prune_watchlists(value, kLive), c.removed) << c.name;
    EXPECT_EQ(value, j(c.after)) << c.name;
  }
}

// The context key is judged first, and a dead context goes whole. The count is of ids, not
// entries: in the first row d1, d2, d1 again, a missing id and an empty one make 2. In a live
// context each entry is judged by its own workspace; of the two "ws2" entries there only "x" has
// an id, so the count is 1. Members that are not arrays, such as "n", stay.
TEST(CleanupPruning, Dashboards) {
  const struct {
    const char* name;
    const char* before;
    const char* after;
    std::uint64_t removed;
    // Ids of the dashboards that survive, handed out through the last argument of
    // prune_dashboards.
    IdSet kept;
  } cases[] = {
      {"a dead context counts each id once",
       R"({"ws2::p":{"mine":[{"id":"d1"},{"id":"d2"}],"shared":[{"id":"d1"},{"title":"no id"},{"id":""}]}})", R"({})",
       2, {}},
      {"live, default and project-less keys stay",
       R"({"ws1::p":{"a":[{"id":"d1"}]},"default":{"a":[{"id":"d2"}]},"::p":{"a":[{"id":"d3"}]},"ws3":{"a":[{"id":"d4"}]}})",
       R"({"ws1::p":{"a":[{"id":"d1"}]},"default":{"a":[{"id":"d2"}]},"::p":{"a":[{"id":"d3"}]}})", 1,
       {"d1", "d2", "d3"}},
      {"a live context drops its dead entries",
       R"({"ws1":{"a":[{"id":"k"},{"id":"x","workspace":"ws2"},{"workspace":"ws2"},{"id":"w","workspace":"ws1"}],"n":3}})",
       R"({"ws1":{"a":[{"id":"k"},{"id":"w","workspace":"ws1"}],"n":3}})", 1, {"k", "w"}},
      {"a live context that is no object stays and keeps no id", R"({"ws1":[{"id":"d1"}]})", R"({"ws1":[{"id":"d1"}]})",
       0, {}},
      {"a dead context that is no object counts nothing", R"({"ws2":[{"id":"d1"}],"ws1":{}})", R"({"ws1":{}})", 0, {}},
      {"order kept", R"({"b":{},"ws1":{},"a":{},"default":{}})", R"({"ws1":{},"default":{}})", 0, {}},
  };
  for (const auto& c : cases) {
    JsonValue value = j(c.before);
    // Fresh for each row, so ids kept in one case cannot hide a missing one in the next.
    IdSet kept;
    EXPECT_EQ(prune_dashboards(value, kLive, kept), c.removed) << c.name;
    // Comparing the dumped text checks the order of the remaining keys along with their values.
    EXPECT_EQ(value.dump(), j(c.after).dump()) << c.name;
    EXPECT_EQ(kept, c.kept) << c.name;
  }
}

// History is keyed by dashboard id, so it is pruned against the kept ids and not against the live
// set. An empty kept set therefore clears it completely.
TEST(CleanupPruning, DashboardHistory) {
  const struct {
    const char* name;
    const char* before;
    IdSet kept;
    const char* after;
    std::uint64_t removed;
  } cases[] = {
      {"a survivor's history stays", R"({"d1":[1],"d2":[2],"d3":[3]})", {"d1", "d3"}, R"({"d1":[1],"d3":[3]})", 1},
      {"no survivor: all go", R"({"d1":[1],"d2":[2]})", {}, R"({})", 2},
      {"nothing to do", R"({})", {"d1"}, R"({})", 0},
  };
  for (const auto& c : cases) {
    JsonValue value = j(c.before);
    EXPECT_EQ(prune_dashboard_history(value, c.kept), c.removed) << c.name;
    EXPECT_EQ(value.dump(), j(c.after).dump()) << c.name;
  }
}

TEST(CleanupPruning, DashboardHistoryFollowsTheDashboards) {
  // A dashboard under a live context whose value is an array never enters
  // the kept set, so its history goes.
  JsonValue collections = j(R"({"ws1":[{"id":"arr"}],"ws1::p":{"a":[{"id":"obj"}]},"ws2":{"a":[{"id":"gone"}]}})");
  IdSet kept;
  // This call has to come first, because it fills the set that the history is pruned by. Only
  // "gone" is counted here, and kept ends as {"obj"}, so the next step removes both "arr" and
  // "gone".
  EXPECT_EQ(prune_dashboards(collections, kLive, kept), 1u);
  JsonValue history = j(R"({"arr":[],"obj":[],"gone":[]})");
  EXPECT_EQ(prune_dashboard_history(history, kept), 2u);
  EXPECT_EQ(history.dump(), R"({"obj":[]})");
}

// Only the keys decide, by the same rule as context_is_live; the values are not looked at. In
// "order kept", "z::a" and "y" go, which makes 2.
TEST(CleanupPruning, ContextMaps) {
  const struct {
    const char* name;
    const char* before;
    const char* after;
    std::uint64_t removed;
  } cases[] = {
      {"allocations", R"({"default::x":{"c":1},"::p":{"c":2},"ws1::pA":{"c":3},"ws2::pA":{"c":4}})",
       R"({"default::x":{"c":1},"::p":{"c":2},"ws1::pA":{"c":3}})", 1},
      {"order kept", R"({"z::a":1,"ws1::b":2,"y":3,"default":4,"ws1":5})", R"({"ws1::b":2,"default":4,"ws1":5})", 2},
      {"not an object", R"(["ws2::a"])", R"(["ws2::a"])", 0},
  };
  for (const auto& c : cases) {
    JsonValue value = j(c.before);
    EXPECT_EQ(prune_context_map(value, kLive), c.removed) << c.name;
    EXPECT_EQ(value.dump(), j(c.after).dump()) << c.name;
  }
}

}  // namespace
