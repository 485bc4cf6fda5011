// The function catalogue: one row per built-in, families in registry order,
// the row in force for a name, and the catalogue the engine ships.
#include "zir/functions/catalogue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "common/ascii_case.h"
#include "zir/functions/library/function_library.h"
#include "zir/value/value.h"

namespace zir {
namespace {

// A stand-alone handler whose address the registry test compares; its result is never looked at.
Value one(CallContext&, std::span<const Value>) { return Value(1); }

TEST(FunctionCatalogue, TheLaterFamilyDecidesARepeatedNameInAnyLetterCase) {
  constexpr BuiltinSpec kFirst[] = {{.name = "ENDVALUE", .look_ahead = LookAhead::None}, {.name = "CUM"}};
  constexpr BuiltinSpec kSecond[] = {{.name = "ENDVALUE", .look_ahead = LookAhead::WholeSeries}};
  // The order of this array is what the test is about: "datetime" comes after "array", so its
  // ENDVALUE row must be the one found, with WholeSeries in place of None.
  const FunctionFamily families[] = {{"array", kFirst}, {"datetime", kSecond}};
  const FunctionCatalogue catalogue(families);
  // Three rows from two distinct names: the overridden ENDVALUE row stays listed even though a
  // lookup no longer reaches it.
  EXPECT_EQ(catalogue.entries().size(), 3u) << "every row is kept";
  for (const std::string_view name : {"ENDVALUE", "endvalue", "EndValue"}) {
    const FunctionCatalogue::Entry* entry = catalogue.find_entry(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->family, "datetime");
    EXPECT_EQ(entry->spec->look_ahead, LookAhead::WholeSeries);
  }
  EXPECT_NE(catalogue.find("cum"), nullptr);
  EXPECT_EQ(catalogue.find("CUMX"), nullptr);
  EXPECT_EQ(catalogue.find("c\u00FCm"), nullptr) << "only ASCII letters fold";
}

TEST(FunctionCatalogue, TheRegistryTakesOnlyRowsWithAHandler) {
  constexpr BuiltinSpec kRows[] = {{.name = "CUM", .handler = one}, {.name = "RSI"}};
  FunctionRegistry registry;
  registry.insert_all(std::span<const BuiltinSpec>(kRows));
  EXPECT_EQ(registry.size(), 1u);
  // Comparing addresses shows that the registry hands out the very function of the row, here under
  // a lower-case key.
  EXPECT_EQ(registry.lookup("cum"), &one);
  EXPECT_EQ(registry.lookup("RSI"), nullptr) << "a row without a handler is no callable built-in";
}

TEST(BuiltinCatalogue, DeclaresEachBuiltinOnceUnderTheKeyTheParserStores) {
  std::map<std::string_view, std::set<std::string_view>> names_by_family;
  std::map<std::string_view, int> declarations;
  std::size_t with_handler = 0;
  for (const FunctionCatalogue::Entry& entry : builtin_catalogue().entries()) {
    const std::string_view name = entry.spec->name;
    EXPECT_TRUE(quenlor::is_upper_ascii_text(name) && !name.empty()) << name;
    // insert() reports false for a name already in the set, so a repeat within one family fails
    // here, while a repeat across families is left to the count below.
    EXPECT_TRUE(names_by_family[entry.family].insert(name).second) << name << " twice in " << entry.family;
    ++declarations[name];
    if (entry.spec->handler != nullptr) ++with_handler;
  }
  EXPECT_EQ(names_by_family.size(), 16u);
  // Two names belong to two families; the date and time family's rows win.
  for (const auto& [name, count] : declarations) {
    const bool shared = name == "BEGINVALUE" || name == "ENDVALUE";
    EXPECT_EQ(count, shared ? 2 : 1) << name;
    if (shared) {
      EXPECT_EQ(builtin_catalogue().find_entry(name)->family, "datetime");
    }
  }
  // The map holds distinct names, so a name declared by two families counts once here.
  EXPECT_EQ(declarations.size(), 259u);
  // An upper bound, not an equality: with_handler counts rows, so a repeated name with a handler
  // in both families would add two to it but hold one key in the registry.
  EXPECT_LE(function_registry().size(), with_handler);
}

TEST(BuiltinCatalogue, IndicatorFormsHaveDefaultsTheirKindsAllow) {
  std::set<std::string_view> names;
  for (const IndicatorForm* form : indicator_forms()) {
    EXPECT_TRUE(names.insert(form->name).second) << form->name;
    // The lookup must return the same object as the listing, which also shows that no other form
    // hides it under its name.
    EXPECT_EQ(find_indicator_form(form->name), form);
    EXPECT_FALSE(form->outputs.empty()) << form->name;
    EXPECT_NE(form->run, nullptr) << form->name;
    for (const IndicatorParam& param : form->params) {
      // A required parameter has no default to check.
      if (param.required()) continue;
      const double value = param.fallback;
      // Each kind limits its default differently: a period of 14 passes but 14.5 or 0 does not, a
      // flag must be exactly 0 or 1, and a number need only be finite.
      switch (param.kind) {
        case IndicatorParamKind::Period: EXPECT_TRUE(value >= 1 && std::floor(value) == value) << form->name; break;
        case IndicatorParamKind::Flag: EXPECT_TRUE(value == 0 || value == 1) << form->name; break;
        case IndicatorParamKind::Number: EXPECT_TRUE(std::isfinite(value)) << form->name; break;
      }
    }
  }
  EXPECT_EQ(find_indicator_form("RSI"), nullptr) << "forms are named as zir ta takes them";
}

TEST(BuiltinCatalogue, JsonShowsEachNameOnceWithItsFacts) {
  const nlohmann::json rows = nlohmann::json::parse(catalogue_json());
  // The JSON has one row per distinct name, the same 259 as the declarations above, so an
  // overridden row must not appear in it.
  ASSERT_EQ(rows.size(), 259u);
  std::size_t end_values = 0;
  for (const nlohmann::json& row : rows) {
    if (row["name"] == "ENDVALUE") {
      ++end_values;
      EXPECT_EQ(row["family"], "datetime");
      EXPECT_EQ(row["look_ahead"], "whole_series");
      EXPECT_EQ(row["result"]["shape"], "single");
    }
  }
  EXPECT_EQ(end_values, 1u);
  // The entry is asked for in lower case, so this also covers letter case in the JSON lookup.
  const nlohmann::json bands = nlohmann::json::parse(catalogue_entry_json("bbandtop"));
  EXPECT_EQ(bands["family"], "indicators");
  EXPECT_EQ(bands["look_back"], "second_argument");
  EXPECT_EQ(bands["indicator"]["name"], "bbands");
  EXPECT_EQ(bands["indicator"]["outputs"], nlohmann::json::parse(R"(["upper","middle","lower"])"));
  EXPECT_EQ(bands["indicator"]["parameters"][0]["default"], 15.0);
  EXPECT_EQ(nlohmann::json::parse(catalogue_entry_json("ATR"))["indicator"]["parameters"][0]["default"], nullptr)
      << "a required parameter has no default";
  // An unknown name gives an empty string, not an exception or a JSON null.
  EXPECT_EQ(catalogue_entry_json("NOSUCH"), "");
}

}  // namespace
}  // namespace zir
