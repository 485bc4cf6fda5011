// The custom index store: reading, storing, and what it refuses.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "universe_test_support.h"
#include "zir/toolserver/custom_index_store.h"
#include "zir/toolserver/tool_error.h"

namespace zir::toolserver {
namespace {

using universe_testing::TemporaryHome;

CustomIndex index_of(std::vector<std::string> symbols) {
  CustomIndex index;
  index.symbols = std::move(symbols);
  return index;
}

// Returns the refusal text, or an empty string when the index was stored. Exceptions other than
// ToolError pass through and fail the test.
std::string put_error(const CustomIndexStore& store, std::string_view name, CustomIndex index) {
  try {
    store.put(name, std::move(index));
  } catch (const ToolError& error) {
    return error.what();
  }
  return "";
}

TEST(CustomIndexStore, StartsEmptyAndStoresUnderTheTrimmedNamePrivately) {
  // The temporary home must exist before the store is opened, because the default path is worked
  // out from it.
  TemporaryHome home;
  const CustomIndexStore store = CustomIndexStore::open_default();
  EXPECT_EQ(store.path(), home.quenlor() / "zir_custom_indices.json");
  EXPECT_TRUE(store.all().empty());
  EXPECT_FALSE(store.get("x"));

  store.put("  chips ", index_of({"NVDA", "AMD"}));
  // Storing trims the name but looking it up does not, so the padded name that was just stored is
  // not found.
  EXPECT_FALSE(store.get("  chips "));
  ASSERT_TRUE(store.get("chips"));
  EXPECT_EQ(store.get("chips")->symbols, (std::vector<std::string>{"NVDA", "AMD"}));
  // Pins the whole file, including the indentation, the null and empty fields, and the lack of a
  // final newline.
  EXPECT_EQ(home.read(store.path()),
            "{\n  \"indices\": {\n    \"chips\": {\n      \"symbols\": [\n        \"NVDA\",\n        \"AMD\"\n      ],\n"
            "      \"label\": null,\n      \"sources\": [],\n      \"created_at\": null\n    }\n  }\n}");
  using std::filesystem::perms;
  // Access is for the owner alone on both the directory and the file. The mask drops special mode
  // bits such as set-group-ID, which could otherwise upset the comparison.
  EXPECT_EQ(std::filesystem::status(home.quenlor()).permissions() & perms::all, perms::owner_all);
  EXPECT_EQ(std::filesystem::status(store.path()).permissions() & perms::all, perms::owner_read | perms::owner_write);
}

TEST(CustomIndexStore, ReplacesByNameAndListsInByteOrder) {
  TemporaryHome home;
  const CustomIndexStore store = CustomIndexStore::open_default();
  store.put("tech", index_of({"A"}));
  store.put("Tech", index_of({"B"}));
  store.put("tech", index_of({"C"}));
  store.put("sp500x", index_of({"D"}));  // merely begins with a standard id
  const auto all = store.all();
  // Four writes leave three entries: names differing in case are separate, and the second "tech"
  // replaces the first. Upper case sorts ahead of lower case in byte order, so "Tech" comes first.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].first, "Tech");
  EXPECT_EQ(all[1].first, "sp500x");
  EXPECT_EQ(all[2].first, "tech");
  EXPECT_EQ(all[2].second.symbols, std::vector<std::string>{"C"});
}

TEST(CustomIndexStore, RefusesBadNamesOversizedIndicesAndLeavesTheFileAlone) {
  TemporaryHome home;
  const CustomIndexStore store = CustomIndexStore::open_default();
  store.put("keep", index_of({"A"}));
  const std::string before = home.read(store.path());
  const struct {
    const char* name;
    std::size_t size;
    const char* message_start;
  } cases[] = {
      {"SP500", 1, "'SP500' is a reserved standard-index id; choose another index name"},
      {" Dow30 ", 1, "'Dow30' is a reserved standard-index id"},
      {"   ", 1, "index name must not be empty"},
      {"huge", kMaxCustomIndexSymbols + 1, "custom index 'huge' would hold 10001 symbols; at most 10000"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(put_error(store, c.name, index_of(std::vector<std::string>(c.size, "X"))).starts_with(c.message_start))
        << c.name;
  }
  // Nor is an index that would make the store larger than its reader takes:
  // written, the store would lose every index in it.
  CustomIndex labelled = index_of({"A"});
  // The label alone is 64 MiB, so the limit on the number of symbols plays no part in this
  // refusal.
  labelled.label = std::string(std::size_t{64} << 20, 'x');
  EXPECT_TRUE(put_error(store, "big", std::move(labelled))
                  .starts_with("custom index 'big' would make the custom-index store "));
  // Compares bytes, since a refused write must not even reformat the existing file.
  EXPECT_EQ(home.read(store.path()), before);
  ASSERT_TRUE(store.get("keep"));
}

TEST(CustomIndexStore, ReadsOlderRecordsAndTreatsAnUnreadableFileAsEmptyButNeverOverwritesIt) {
  TemporaryHome home;
  const CustomIndexStore store = CustomIndexStore::open_default();
  // The file is written behind the back of an already open store, so these lookups work because
  // the store reads from disk and not from a copy taken on opening. Unknown fields are ignored and
  // missing optional ones take their empty values.
  home.write(store.path(), R"({"indices": {"old": {"symbols": ["A"], "extra": 1}}, "x": 2})");
  ASSERT_TRUE(store.get("old"));
  EXPECT_TRUE(store.get("old")->sources.empty());
  EXPECT_FALSE(store.get("old")->label);

  // The three texts fail in different ways: no "indices" member, a missing closing brace, and an
  // index without symbols.
  for (const char* broken : {"{}", R"({"indices": {"a": {"symbols": ["A"]}})", R"({"indices": {"a": {}}})"}) {
    home.write(store.path(), broken);
    EXPECT_TRUE(store.all().empty()) << broken;
    const std::string error = put_error(store, "new", index_of({"B"}));
    EXPECT_TRUE(error.starts_with("refusing to overwrite the custom-index store")) << error;
    EXPECT_EQ(home.read(store.path()), broken);
  }
}

TEST(CustomIndexStore, TwoProcessesStoringAtOnceLoseNothing) {
  TemporaryHome home;
  const CustomIndexStore store = CustomIndexStore::open_default();
  constexpr int kPerProcess = 40;
  pid_t children[2];
  for (int child = 0; child < 2; ++child) {
    children[child] = ::fork();
    ASSERT_GE(children[child], 0);
    if (children[child] == 0) {
      int failures = 0;
      for (int i = 0; i < kPerProcess; ++i) {
        try {
          // Every name is unique to its process and step, so no write replaces another and 2 * 40
          // = 80 entries must remain.
          store.put("p" + std::to_string(child) + "_" + std::to_string(i), index_of({"S" + std::to_string(i)}));
        } catch (...) {
          ++failures;
        }
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Checks for a normal exit first, because the exit code has no meaning when a signal ended the
    // child.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Adding an index rewrites a file that holds all of them. Unless reading and writing happen as
  // one step across processes, one child would overwrite the other's additions and the count would
  // fall short.
  EXPECT_EQ(store.all().size(), 2u * kPerProcess);
}

TEST(StandardIndexIds, AreComparedWithoutCaseButNotTrimmed) {
  for (const char* id : {"sp500", "SP500", "Nasdaq100", "DOW30", "russell2000"}) EXPECT_TRUE(is_standard_index(id));
  // Trimming is the caller's job: put refuses a padded reserved name because it trims before
  // asking, while this check on its own lets " sp500" pass.
  for (const char* id : {" sp500", "sp5000", "", "dow"}) EXPECT_FALSE(is_standard_index(id)) << id;
}

}  // namespace
}  // namespace zir::toolserver
