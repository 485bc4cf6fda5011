// The skills catalogue: the built-in catalogue, the URL and key helpers,
// the bounded store, and the command against fake-hosted for each outcome
// of its request; the get-started commands as the view calls them.
#include <future>

#include <gtest/gtest.h>

#include "app/account/account_commands.h"
#include "app/shell/dispatcher.h"
#include "app/shell/state/app_state.h"
#include "app/workspace/get_started_docs.h"
#include "app/workspace/skills.h"
#include "common/codec/json_text_reader.h"
#include "common/codec/json_text_writer.h"
#include "common/keyring/keyring.h"
#include "workspace_app.h"
#include "support/captured_log.h"
#include "support/fake_hosted/fake_hosted.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace quenlor::app {
namespace {

using codec::JsonValue;
using quenlor::testing::FakeHosted;
using quenlor::testing::HostedJson;

TEST(BundledSkills, TheBuiltInCatalogueReadsAndWritesBackAsItStands) {
  const GroupedSkillsResponse whole = bundled_metadata(std::nullopt);
  EXPECT_TRUE(whole.success);
  EXPECT_FALSE(whole.error);
  ASSERT_EQ(whole.categories.size(), 1u);
  EXPECT_EQ(whole.total_skills, 7u);
  EXPECT_EQ(whole.categories[0].skills.size(), whole.total_skills);
  // has_value() adds 0 or 1, so this counts the skills that have a form, 3 of the 7.
  std::size_t forms = 0;
  for (const SkillMetadata& s : whole.categories[0].skills) forms += s.command.config_form.has_value();
  EXPECT_EQ(forms, 3u);
  // Written back pretty, the forms' keys keep the order they were read in.
  EXPECT_EQ(codec::to_json_value(whole).dump(2) + "\n", std::string(kBundledSkillsCatalogue));
}

// The category is trimmed first, and a blank one means no filter. The match is then exact in
// letter case: "Quant" finds nothing, which is still a success, with no categories and a total of
// 0 instead of the catalogue's 7.
TEST(BundledSkills, ACategoryKeepsOnlyItsExactName) {
  const struct {
    std::optional<std::string> category;
    std::size_t categories;
    std::uint64_t total;
  } cases[] = {{std::nullopt, 1, 7}, {"", 1, 7}, {"  ", 1, 7}, {"quant", 1, 7},
               {" quant ", 1, 7},    {"Quant", 0, 0}, {"other", 0, 0}};
  for (const auto& c : cases) {
    const GroupedSkillsResponse got = bundled_metadata(c.category);
    EXPECT_TRUE(got.success) << c.category.value_or("(none)");
    EXPECT_EQ(got.categories.size(), c.categories) << c.category.value_or("(none)");
    EXPECT_EQ(got.total_skills, c.total) << c.category.value_or("(none)");
  }
  // The message is checked as well as the throw, so the exception is caught by hand. rfind from
  // position 0 compares only the beginning, which leaves the reader free to add details after it.
  try {
    bundled_metadata_from(R"({"success":true,"categories":[]})", std::nullopt);
    ADD_FAILURE() << "a catalogue without total_skills read";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Invalid bundled skill metadata: missing field `total_skills`", 0), 0u)
        << e.what();
  }
}

TEST(SkillRecords, OptionalKeysAreLeftOutAndNullReadsAsAbsent) {
  // The unknown key "extra" is ignored on reading, and neither it nor the null form is written
  // back.
  const auto command = codec::read_json_text<SkillCommand>(R"({"label":"Go","config_form":null,"extra":1})");
  EXPECT_FALSE(command.config_form);
  EXPECT_EQ(codec::to_json_text(command), R"({"label":"Go"})");
  // Refused are a repeated key, a label of the wrong type and a missing label; only config_form
  // may be absent.
  const char* refused[] = {R"({"label":"a","label":"b"})", R"({"label":1})", R"({"description":"x"})"};
  for (const char* text : refused) {
    EXPECT_THROW(codec::read_json_text<SkillCommand>(text), codec::CodecError) << text;
  }
  // The form is carried as free JSON, and its keys stay in the order read: "z" before "a".
  const auto form = codec::read_json_text<SkillCommand>(R"({"label":"a","config_form":{"z":1,"a":[2]}})");
  EXPECT_EQ(codec::to_json_text(form), R"({"label":"a","config_form":{"z":1,"a":[2]}})");
}

TEST(SkillRequests, UrlAndKeyFollowTheCategoryAndTheBaseAsConfigured) {
  const struct {
    const char* base;
    std::optional<std::string> category;
    const char* url;
    const char* key;
  } cases[] = {
      {"http://h/v1", std::nullopt, "http://h/v1/skills/metadata", "e|http://h/v1|"},
      {"http://h/v1", "", "http://h/v1/skills/metadata", "e|http://h/v1|"},
      {"http://h/v1", " \t ", "http://h/v1/skills/metadata", "e|http://h/v1|"},
      {"http://h/v1", " quant ", "http://h/v1/skills/metadata?category=quant", "e|http://h/v1|quant"},
      {"http://h/v1", "day trading & more", "http://h/v1/skills/metadata?category=day%20trading%20%26%20more",
       "e|http://h/v1|day trading & more"},
      {"http://h/v1", "é", "http://h/v1/skills/metadata?category=%C3%A9", "e|http://h/v1|é"},
      {"http://h/v1//", "quant", "http://h/v1/skills/metadata?category=quant", "e|http://h/v1//|quant"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(skills_request_url(c.base, c.category), c.url) << c.base << " " << c.category.value_or("(none)");
    EXPECT_EQ(skills_cache_key("e", c.base, c.category), c.key) << c.base << " " << c.category.value_or("(none)");
  }
  // A blank setting counts as unset. Any other is returned untouched, with its blanks and trailing
  // slash, because the key uses the base as configured.
  const struct {
    std::optional<std::string> set;
    const char* base;
  } bases[] = {{std::nullopt, "https://api.quenlor.com/v1"},
               {"", "https://api.quenlor.com/v1"},
               {"   ", "https://api.quenlor.com/v1"},
               {" http://x.test/v1/ ", " http://x.test/v1/ "}};
  for (const auto& b : bases) {
    test_support::ScopedEnv env("QUENLOR_BASE_URL", b.set);
    EXPECT_EQ(skills_base_url(), b.base) << b.set.value_or("(unset)");
  }
}

TEST(SkillsMetadataCache, KeepsTheNewestKeysUpToItsCapacity) {
  SkillsMetadataCache cache(3);
  GroupedSkillsResponse answer;
  answer.success = true;
  for (int i = 0; i < 3; ++i) {
    answer.total_skills = i;
    cache.insert("k" + std::to_string(i), answer);
  }
  answer.total_skills = 10;
  // The order is now k1, k2, k0, so the next new key pushes out k1. Had the replacement kept its
  // old place, k0 would be dropped instead.
  cache.insert("k0", answer);  // replaced: now the newest
  cache.insert("k3", answer);
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_FALSE(cache.find("k1")) << "the oldest is dropped";
  ASSERT_TRUE(cache.find("k0"));
  EXPECT_EQ(cache.find("k0")->total_skills, 10u);
  EXPECT_TRUE(cache.find("k2") && cache.find("k3"));

  // The default capacity is 256, so 300 inserts drop the first 44, c0 to c43, and c44 is the
  // oldest one left.
  SkillsMetadataCache full;
  for (int i = 0; i < 300; ++i) full.insert("c" + std::to_string(i), answer);
  EXPECT_EQ(full.size(), 256u);
  EXPECT_FALSE(full.find("c43"));
  EXPECT_TRUE(full.find("c44"));
}

struct WorkspaceCommands : WorkspaceApp {
  // A failed command is recorded here but does not stop the test, since gtest's ASSERT macros
  // cannot be used in a function that returns a value.
  JsonValue ok(JsonValue args = JsonValue::object()) {
    auto [good, value] = invoke("fetch_skills_metadata", std::move(args));
    EXPECT_TRUE(good) << value.dump();
    return value;
  }
  // There is one skill whatever the total says. The total serves as a mark that tells this answer
  // from the built-in catalogue, whose total is 7.
  static HostedJson catalogue(const std::string& category, std::uint64_t total, bool success = true) {
    return {{"success", success},
            {"categories",
             {{{"name", category},
               {"display_name", category},
               {"skills", {{{"name", "s"}, {"category", category}, {"command", {{"label", "Go"}}}}}}}}},
            {"total_skills", total}};
  }
  // The requests that reached the service on this route, used to show whether a command sent
  // anything.
  std::vector<HostedJson> sent() { return hosted.log_of("GET /api/v1/skills/metadata"); }
};

// A missing session is an error of the command and does not fall back to the built-in catalogue.
TEST_F(WorkspaceCommands, SignedOutNothingIsSent) {
  const auto [good, value] = invoke("fetch_skills_metadata");
  EXPECT_FALSE(good);
  EXPECT_EQ(value, "AUTH_SESSION_EXPIRED");
  EXPECT_TRUE(sent().empty());
  // Still signed out, a category of the wrong type reports the arguments and not the session, so
  // the arguments are read first.
  EXPECT_NE(invoke("fetch_skills_metadata", {{"category", 3}}).second.get<std::string>().find("invalid args"),
            std::string::npos);
}

TEST_F(WorkspaceCommands, AnAnswerOfTheServiceIsReturnedAndStoredForItsKey) {
  sign_in();
  hosted.merge_state({{"api", {{"skills", {{"quant", catalogue("quant", 9)}}}}}});
  // The blanks around the category are gone before the request is built: the service sees
  // category=quant, and the key below ends in "quant".
  EXPECT_EQ(ok({{"category", " quant "}}), catalogue("quant", 9));
  ASSERT_EQ(sent().size(), 1u);
  const HostedJson request = sent()[0];
  EXPECT_EQ(request["target"], "/api/v1/skills/metadata?category=quant");
  EXPECT_EQ(request["headers"]["accept"], "application/json");
  EXPECT_EQ(request["headers"]["x-quenlor-email"], "ann@example.com");
  EXPECT_EQ(request["headers"]["authorization"], "Bearer access-token-1");
  // The key joins the user's email, the configured base and the trimmed category, so a change in
  // one of them misses the stored answer.
  const std::string key = "ann@example.com|" + hosted.base_url() + "/api/v1|quant";
  ASSERT_TRUE(metadata_cache().find(key));
  EXPECT_EQ(metadata_cache().find(key)->total_skills, 9u);

  // An outage now answers with the stored catalogue, for that key only.
  CapturedLog log(log::Level::warn);
  // The three replies are used up in order, one for each of the three calls below.
  hosted.script({{"routes", {{"GET /api/v1/skills/metadata", {{{"status", 503}}, {{"status", 429}}, {{"status", 503}}}}}}});
  // A total of 9 can only come from the stored answer, as the built-in catalogue would say 7.
  EXPECT_EQ(ok({{"category", "quant"}}), catalogue("quant", 9));
  EXPECT_TRUE(log.has("Skill metadata unavailable; using local schema: API error: 503 Service Unavailable"));
  // 429 is treated like an outage and uses the stored answer, unlike the 404 and 401 of the next
  // test.
  EXPECT_EQ(ok({{"category", "quant"}}), catalogue("quant", 9));
  EXPECT_TRUE(log.has("API error: 429 Too Many Requests"));
  EXPECT_EQ(ok(JsonValue({{"category", nullptr}}))["total_skills"], 7) << "no answer stored without a category";
}

// 404 and 401 count as the service's own answer: the command succeeds and returns success false
// with the error, without a warning. Server errors, unreadable bodies, timeouts and dropped
// connections fall back to the built-in catalogue and log why. No row may store an answer, or a
// later fallback for the same key would return that one instead.
TEST_F(WorkspaceCommands, EachOutcomeOfTheRequest) {
  sign_in();
  const JsonValue builtin = codec::to_json_value(bundled_metadata(std::nullopt));
  // The fallback filters by category too, so a dropped answer for "Quant" gives an empty
  // catalogue, not the whole one.
  const JsonValue empty_builtin = codec::to_json_value(bundled_metadata("Quant"));
  struct Case {
    const char* name;
    HostedJson reply;
    const char* category;
    JsonValue answer;
    const char* warning;  // "" for none
  };
  const Case cases[] = {
      {"404 is the service's error, no fallback", {{"status", 404}}, "quant",
       JsonValue::parse(R"({"success":false,"categories":[],"total_skills":0,"error":"API error: 404 Not Found"})"), ""},
      {"401 likewise", {{"status", 401}}, "",
       JsonValue::parse(R"({"success":false,"categories":[],"total_skills":0,"error":"API error: 401 Unauthorized"})"),
       ""},
      {"500 falls back", {{"status", 500}}, "", builtin, "API error: 500 Internal Server Error"},
      {"no total_skills falls back", {{"body", {{"success", true}, {"categories", HostedJson::array()}}}}, "", builtin,
       "Invalid metadata response: missing field `total_skills`"},
      {"a body that is no JSON falls back", {{"body", "<html>"}}, "quant", builtin, "Invalid metadata response: "},
      {"a 4 s answer falls back", {{"delay_ms", 4000}, {"body", catalogue("x", 1)}}, "", builtin, "timed out"},
      {"a dropped answer falls back", {{"drop", true}}, "Quant", empty_builtin, "Skill metadata unavailable"},
      {"success false is returned as sent", {{"body", catalogue("x", 1, false)}}, "x", catalogue("x", 1, false), ""},
  };
  for (const Case& c : cases) {
    // A new capture for each row keeps a warning logged by an earlier row from satisfying this
    // one, or from failing a row that expects none.
    CapturedLog log(log::Level::warn);
    hosted.script({{"routes", {{"GET /api/v1/skills/metadata", {c.reply}}}}});
    EXPECT_EQ(ok({{"category", c.category}}), c.answer) << c.name;
    // An empty text begins with its terminating zero, so this is false for the rows that expect no
    // warning.
    if (*c.warning) {
      EXPECT_TRUE(log.has("Skill metadata unavailable; using local schema: ")) << c.name;
      EXPECT_TRUE(log.has(c.warning)) << c.name;
    } else {
      EXPECT_FALSE(log.has("Skill metadata unavailable")) << c.name;
    }
  }
  // Categories "x" and "quant" share this prefix, so the checks below look up exactly the keys the
  // rows above would have used.
  const std::string prefix = "ann@example.com|" + hosted.base_url() + "/api/v1|";
  EXPECT_FALSE(metadata_cache().find(prefix + "x")) << "an answer with success false is not stored";
  EXPECT_FALSE(metadata_cache().find(prefix + "quant")) << "a 404 leaves the store alone";
}

// Both users ask with the same base and no category, so only the email in the key separates them.
// Without it, bob's failed request could be answered with ann's total of 1.
TEST_F(WorkspaceCommands, AnotherUserNeverGetsTheFirstUsersAnswer) {
  sign_in("ann@example.com");
  hosted.merge_state({{"api", {{"skills", {{"", catalogue("mine", 1)}}}}}});
  EXPECT_EQ(ok(), catalogue("mine", 1));
  ASSERT_TRUE(invoke("auth_logout").first);
  sign_in("bob@example.com");
  // The 502 forces the fallback, the only path on which a stored answer could reach bob.
  hosted.script({{"routes", {{"GET /api/v1/skills/metadata", {{{"status", 502}}}}}}});
  EXPECT_EQ(ok()["total_skills"], 7) << "the built-in catalogue, not ann's";
}

TEST_F(WorkspaceCommands, TheGetStartedCommandsAnswerWithoutSigningIn) {
  // The sync command has no value to return, so success comes with null.
  EXPECT_EQ(invoke("sync_get_started_docs"), std::make_pair(true, JsonValue(nullptr)));
  const auto [good, docs] = invoke("get_started_docs_read");
  ASSERT_TRUE(good) << docs.dump();
  // No reply is scripted for the documents here, and the read command answers with the built-in
  // ones.
  EXPECT_EQ(docs, codec::to_json_value(bundled_get_started_docs()));
  // The two commands together sent two requests, so the lack of a session does not keep them from
  // asking the service.
  EXPECT_EQ(hosted.log_of("GET /app/v1/get-started-docs").size(), 2u);
}

}  // namespace
}  // namespace quenlor::app
