// The model catalogue: entries and documents as read from JSON text, the
// cache's pretty "models" entry, and the presets entries give.
#include <gtest/gtest.h>

#include <string>

#include "common/codec/json_pretty_writer.h"
#include "ordano/records/model_catalogue.h"
#include "ordano/records/model_preset.h"
#include "support/codec_failure.h"

namespace {

using namespace ordano;

// Every key, in declaration order, the six optional ones null.
constexpr const char* kFull =
    R"({"slug":"m","display_name":"M","description":null,"default_reasoning_level":"medium",)"
    R"("supported_reasoning_levels":[{"effort":"low","description":"fast"}],"shell_type":"shell_command","visibility":"list",)"
    R"("minimal_client_version":[0,60,0],"supported_in_api":true,"priority":1,"upgrade":null,"base_instructions":null,)"
    R"("supports_reasoning_summaries":false,"support_verbosity":true,"default_verbosity":null,"apply_patch_tool_type":null,)"
    R"("truncation_policy":{"mode":"bytes","limit":10000},"supports_parallel_tool_calls":false,"context_window":null,)"
    R"("reasoning_summary_format":"none","experimental_supported_tools":[]})";

// `base` with `key`'s member replaced by `member` (empty: removed).
std::string with(const std::string& key, const std::string& member, std::string base = kFull) {
  std::string text = std::move(base);
  // The search takes the first match at any depth. For `description` that is the entry's own
  // member, since the one inside the reasoning level comes later.
  const std::size_t at = text.find("\"" + key + "\":");
  // The added "!" makes the text invalid JSON, so a misspelt key can't hand back the entry
  // unchanged and let a case pass.
  if (at == std::string::npos) return text + "!";
  // The 3 counts two quotes and a colon: for `slug` the scan starts at + 7, on the value's first
  // character.
  std::size_t end = at + key.size() + 3;
  int depth = 0;
  // The value ends at the first comma or closing brace outside its own brackets. In `[0,60,0]` the
  // `[` raises the depth to 1, so the inner commas are passed, and the `]` brings it back to 0
  // before the comma that ends the member. Strings are not recognised, so a replaced value must
  // not hold commas or brackets inside a string.
  while (end < text.size() && !(depth == 0 && (text[end] == ',' || text[end] == '}'))) {
    if (text[end] == '[' || text[end] == '{') ++depth;
    if (text[end] == ']' || text[end] == '}') --depth;
    ++end;
  }
  if (member.empty()) {
    // A removed member takes one comma with it: the first member the comma after it, a later one
    // the comma before it, hence the start at - 1. Both spans are one character longer than the
    // member.
    const bool first = text[at - 1] == '{';
    return text.erase(first ? at : at - 1, end - at + (first ? 1 : 1));
  }
  // The text goes in as it stands, so a case can put in two members at once, such as a repeated
  // `slug`.
  return text.replace(at, end - at, member);
}

// The entry written again, or "error: " and the failure without its place.
template <class T>
std::string read(const std::string& text) {
  const std::string failure = test_support::read_failure<T>(text);
  if (failure != "(no failure)") return "error: " + failure;
  return quenlor::codec::to_json_text(quenlor::codec::read_json_text<T>(text));
}

TEST(ModelInfo, ReadsTheCatalogueEntryRules) {
  // Equality holds because kFull has its keys in writing order, no spaces and explicit nulls. A
  // field added to the written record has to be added to kFull at the same place.
  EXPECT_EQ(read<ModelInfo>(kFull), kFull);
  std::string sparse = kFull;
  for (const char* key : {"description", "upgrade", "base_instructions", "default_verbosity", "apply_patch_tool_type",
                          "context_window"}) {
    // Each pass cuts one `,"key":null` from what the last pass left; for `description` that is 2 +
    // 11 + 6 = 19 characters. If the member were not there, find would return npos and erase would
    // throw.
    sparse = [&] {
      std::string text = sparse;
      const std::size_t at = text.find(std::string(",\"") + key + "\":null");
      return text.erase(at, std::string(",\"").size() + std::string(key).size() + std::string("\":null").size());
    }();
  }
  EXPECT_EQ(read<ModelInfo>(sparse), kFull);
  // 2147483648 is one above the i32 maximum. An enum may also come as a map of one key and a null,
  // so {"hide":null} is written back as "hide", while two keys are refused. The 6 and 21 given to
  // replace are the lengths of `"list"` and `"context_window":null`. The unknown `released` is
  // skipped with its nested value. An array is read by position, so `[1]` already fails on the
  // type of the slug.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {with("priority", ""), "error: missing field `priority`"},
      {with("priority", R"("priority":null)"), "error: invalid type: null, expected i32"},
      {with("priority", R"("priority":2147483648)"), "error: invalid value: integer `2147483648`, expected i32"},
      {with("slug", R"("slug":"a","slug":"b")"), "error: duplicate field `slug`"},
      {with("shell_type", R"("shell_type":"powershell")"),
       "error: unknown variant `powershell`, expected one of `default`, `local`, `unified_exec`, `disabled`, `shell_command`"},
      {with("visibility", R"("visibility":{"hide":null})"), std::string(kFull).replace(std::string(kFull).find("\"list\""), 6, "\"hide\"")},
      {with("visibility", R"("visibility":1)"), "error: expected value"},
      {with("visibility", R"("visibility":{"hide":null,"list":null})"), "error: expected value"},
      {with("apply_patch_tool_type", R"("apply_patch_tool_type":"diff")"),
       "error: unknown variant `diff`, expected `freeform` or `function`"},
      {with("minimal_client_version", R"("minimal_client_version":[0,60])"),
       "error: invalid length 2, expected tuple struct ClientVersion with 3 elements"},
      {with("minimal_client_version", R"("minimal_client_version":[0,60,0,1])"), "error: trailing characters"},
      {with("minimal_client_version", R"("minimal_client_version":"0.60.0")"),
       "error: invalid type: string \"0.60.0\", expected tuple struct ClientVersion"},
      {with("truncation_policy", R"("truncation_policy":{"limit":1})"), "error: missing field `mode`"},
      {with("truncation_policy", R"("truncation_policy":{"mode":"lines","limit":1})"),
       "error: unknown variant `lines`, expected `bytes` or `tokens`"},
      {with("reasoning_summary_format", R"("reasoning_summary_format":"full")"),
       "error: unknown variant `full`, expected `none` or `experimental`"},
      {with("default_verbosity", R"("default_verbosity":"loud")"),
       "error: unknown variant `loud`, expected one of `low`, `medium`, `high`"},
      {with("default_verbosity", R"("default_verbosity":5)"), "error: expected value"},
      {with("supports_parallel_tool_calls", R"("released":{"any":[1]},"supports_parallel_tool_calls":false)"), kFull},
      {with("context_window", R"("context_window":272000)"),
       std::string(kFull).replace(std::string(kFull).find("\"context_window\":null"), 21, "\"context_window\":272000")},
      {"[1]", "error: invalid type: integer `1`, expected a string"},
      {R"(["m","M"])", "error: invalid length 2, expected struct ModelInfo with 21 elements"},
      {R"("m")", "error: invalid type: string \"m\", expected struct ModelInfo"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(read<ModelInfo>(input), expected) << input;
}

TEST(ModelInfo, PositionalFormsHoldEveryFieldAndNoMore) {
  // Without keys, a null has to hold the place of an absent optional field, or the later values
  // would shift.
  const std::string positional =
      R"(["m","M",null,"medium",[{"effort":"low","description":"fast"}],"shell_command","list",[0,60,0],true,1,null,null,)"
      R"(false,true,null,null,{"mode":"bytes","limit":10000},false,null,"none",[]])";
  EXPECT_EQ(read<ModelInfo>(positional), kFull);
  // Swapping the closing bracket for `,1]` gives 22 elements. The surplus is reported as trailing
  // characters, not as a wrong length.
  EXPECT_EQ(read<ModelInfo>(positional.substr(0, positional.size() - 1) + ",1]"),
            "error: trailing characters");
  EXPECT_EQ(read<TruncationPolicyConfig>(R"(["tokens"])"),
            "error: invalid length 1, expected struct TruncationPolicyConfig with 2 elements");
}

TEST(ModelsResponse, ADocumentOfEntries) {
  // An absent `etag` becomes an empty string and is still written. `models` has no such default,
  // and a null `etag` is a type error, not an absence.
  EXPECT_EQ(read<ModelsResponse>(R"({"models":[]})"), R"({"models":[],"etag":""})");
  EXPECT_EQ(read<ModelsResponse>(std::string(R"({"etag":"e","models":[)") + kFull + "]}"),
            std::string(R"({"models":[)") + kFull + R"(],"etag":"e"})");
  EXPECT_EQ(read<ModelsResponse>(R"({"etag":"e"})"), "error: missing field `models`");
  EXPECT_EQ(read<ModelsResponse>(R"({"models":[],"etag":null})"), "error: invalid type: null, expected a string");
  // The default for `etag` also applies by position, so one element is enough, while an empty
  // array fails for want of `models`.
  EXPECT_EQ(read<ModelsResponse>("[[]]"), R"({"models":[],"etag":""})");
  EXPECT_EQ(read<ModelsResponse>("[[],\"e\",1]"), "error: trailing characters");
  EXPECT_EQ(read<ModelsResponse>("[]"), "error: invalid length 0, expected struct ModelsResponse with 2 elements");
  // One bad entry makes the document unreadable.
  EXPECT_EQ(read<ModelsResponse>(std::string(R"({"models":[)") + kFull + "," +
                                                  with("priority", "") + "]}"),
            "error: missing field `priority`");
  EXPECT_EQ(read<ModelsResponse>(R"({"models":[]} x)"), "error: trailing characters");
  EXPECT_EQ(read<Verbosity>(R"({"low":null})"), R"("low")");
}

TEST(ModelInfo, TheCacheEntryIsPrettyWithEveryKey) {
  std::string out;
  quenlor::codec::JsonPrettyWriter writer(out, 2);
  writer.begin_object();
  // The function writes the key and its array only, so the caller has to open and close the object
  // around it.
  write_models_entry(writer, {});
  writer.end_object();
  EXPECT_EQ(out, "{\n  \"models\": []\n}");
  out.clear();
  quenlor::codec::JsonPrettyWriter again(out, 2);
  again.begin_object();
  write_models_entry(again, {quenlor::codec::read_json_text<ModelInfo>(kFull)});
  again.end_object();
  EXPECT_NE(out.find("\n  \"models\": [\n    {\n      \"slug\": \"m\",\n      \"display_name\": \"M\",\n      \"description\": null,"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\"minimal_client_version\": [\n        0,\n        60,\n        0\n      ],"), std::string::npos) << out;
  // The first `[` and the last `]` are those of the models array, as the entry's own arrays lie
  // between them. With a single entry, what is left is one object that can be read on its own, and
  // its compact form must match kFull.
  EXPECT_EQ(quenlor::codec::to_json_text(quenlor::codec::read_json_text<ModelInfo>(out.substr(out.find('[') + 1, out.rfind(']') - out.find('[') - 1))),
            kFull);
}

std::string effort_map(const std::vector<ReasoningEffort>& levels) {
  std::vector<ReasoningEffortPreset> presets;
  for (const ReasoningEffort level : levels) presets.push_back({level, ""});
  const auto map = nearest_effort_map(presets);
  // No map at all gives "none" alone, which can't be mistaken for a pair such as "none>low".
  if (!map) return "none";
  std::string out;
  // The pairs come out in the map's own order, and the expected texts below depend on it: none,
  // minimal, low, medium, high, xhigh.
  for (const auto& [from, to] : *map) {
    if (!out.empty()) out.push_back(' ');
    out.append(reasoning_effort_text(from)).append(">").append(reasoning_effort_text(to));
  }
  return out;
}

TEST(ModelPreset, NearestLevelsByRankTiesToTheFirstListed) {
  using E = ReasoningEffort;
  EXPECT_EQ(effort_map({}), "none");
  EXPECT_EQ(effort_map({E::Medium}),
            "none>medium minimal>medium low>medium medium>medium high>medium xhigh>medium");
  EXPECT_EQ(effort_map({E::Low, E::Medium, E::High}), "none>low minimal>low low>low medium>medium high>high xhigh>high");
  // Medium is one rank from both High and Low, and High wins because it is listed first. None and
  // Minimal are nearer to Low, XHigh to High.
  EXPECT_EQ(effort_map({E::High, E::Low}), "none>low minimal>low low>low medium>high high>high xhigh>high");
  EXPECT_EQ(effort_map({E::Minimal, E::Low, E::Medium, E::High}),
            "none>minimal minimal>minimal low>low medium>medium high>high xhigh>high");
}

TEST(ModelPreset, FromACatalogueEntry) {
  const auto entry = [](const std::string& text) { return quenlor::codec::read_json_text<ModelInfo>(text); };
  const ModelPreset plain = model_preset_from(entry(kFull));
  EXPECT_EQ(plain.id, "m");
  EXPECT_EQ(plain.model, "m");
  EXPECT_EQ(plain.display_name, "M");
  // The null description of the entry turns into an empty string.
  EXPECT_EQ(plain.description, "");
  EXPECT_FALSE(plain.is_default);
  EXPECT_TRUE(plain.listed);
  EXPECT_TRUE(plain.supported_in_api);
  EXPECT_FALSE(plain.upgrade.has_value());
  EXPECT_EQ(plain.supported_reasoning_levels.size(), 1u);
  EXPECT_FALSE(model_preset_from(entry(with("visibility", R"("visibility":"hide")"))).listed);
  EXPECT_FALSE(model_preset_from(entry(with("visibility", R"("visibility":"none")"))).listed);
  const ModelPreset upgraded = model_preset_from(entry(with("upgrade", R"("upgrade":"m2")")));
  ASSERT_TRUE(upgraded.upgrade.has_value());
  EXPECT_EQ(upgraded.upgrade->target_model, "m2");
  // The key is the slug of the entry being upgraded, not of the target `m2`.
  EXPECT_EQ(upgraded.upgrade->upgrade_key, "m");
  EXPECT_FALSE(upgraded.upgrade->notice_url.has_value());
  ASSERT_TRUE(upgraded.upgrade->reasoning_effort_map.has_value());
  // kFull supports only `low`, so even the highest level maps to it.
  EXPECT_EQ(upgraded.upgrade->reasoning_effort_map->at(ReasoningEffort::XHigh), ReasoningEffort::Low);
  // The inner call empties the levels and its result is the base for the outer one. The upgrade
  // stays, but without levels there is nothing to map to.
  const ModelPreset no_levels =
      model_preset_from(entry(with("upgrade", R"("upgrade":"m2")",
                                   with("supported_reasoning_levels", R"("supported_reasoning_levels":[])"))));
  ASSERT_TRUE(no_levels.upgrade.has_value());
  EXPECT_FALSE(no_levels.upgrade->reasoning_effort_map.has_value());
  // The three entries share the slug `m`, so the size of 3 shows that duplicates are not merged.
  const auto presets = model_presets_from({entry(kFull), entry(with("priority", R"("priority":0)")), entry(kFull)});
  ASSERT_EQ(presets.size(), 3u);
  EXPECT_EQ(presets[2].model, "m");
}

}  // namespace
