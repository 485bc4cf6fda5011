// The shell environment policy resolved from its table: defaults (the
// built-in excludes on unless switched off), compiled patterns in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ordano/config/shell_environment_policy.h"

namespace {

using ordano::ShellEnvironmentPolicy;
using ordano::ShellEnvironmentPolicyInherit;
using ordano::ShellEnvironmentPolicyToml;

// Turns compiled patterns back into the texts they were made from, keeping their order, so that a
// whole list can be compared at once.
std::vector<std::string> texts(const std::vector<ordano::NamePattern>& patterns) {
  std::vector<std::string> out;
  for (const auto& p : patterns) out.push_back(p.text());
  return out;
}

TEST(ShellEnvironmentPolicy, EmptyTableGivesDefaultsWithBuiltInExcludesOn) {
  // An empty initializer leaves every field of the table unset, so what follows are the defaults
  // alone.
  const ShellEnvironmentPolicy policy = ShellEnvironmentPolicy::from_toml({});
  EXPECT_EQ(policy.inherit, ShellEnvironmentPolicyInherit::All);
  // Secrets stay out of model-run commands unless the user asks otherwise.
  EXPECT_FALSE(policy.ignore_default_excludes);
  EXPECT_FALSE(policy.experimental_use_profile);
  EXPECT_TRUE(policy.exclude.empty());
  EXPECT_TRUE(policy.include_only.empty());
  EXPECT_TRUE(policy.set.empty());
}

TEST(ShellEnvironmentPolicy, GivenValuesAreKeptInOrder) {
  // The switches and inherit are given values other than their defaults, so a field that from_toml
  // failed to copy would show.
  ShellEnvironmentPolicyToml toml;
  toml.inherit = ShellEnvironmentPolicyInherit::None;
  toml.ignore_default_excludes = true;
  toml.experimental_use_profile = true;
  // Sorting would put "?" before "AWS_*", so this pair also shows that the order given is kept.
  toml.exclude = std::vector<std::string>{"AWS_*", "?"};
  toml.include_only = std::vector<std::string>{"PATH"};
  toml.set = std::map<std::string, std::string>{{"A", "1"}};
  const ShellEnvironmentPolicy policy = ShellEnvironmentPolicy::from_toml(toml);
  EXPECT_EQ(policy.inherit, ShellEnvironmentPolicyInherit::None);
  EXPECT_TRUE(policy.ignore_default_excludes);
  EXPECT_TRUE(policy.experimental_use_profile);
  EXPECT_EQ(texts(policy.exclude), (std::vector<std::string>{"AWS_*", "?"}));
  EXPECT_EQ(texts(policy.include_only), (std::vector<std::string>{"PATH"}));
  EXPECT_EQ(policy.set.at("A"), "1");
}

TEST(ShellEnvironmentPolicy, BuiltInExcludesCatchCredentialsInAnyCase) {
  const auto& excludes = ordano::default_environment_excludes();
  // The match covers any part of the name and ignores case: my_secret is caught in lower case, and
  // KEYCHAIN_PATH because it contains KEY, though it need not hold a credential.
  for (const char* name : {"ZAZERO_API_KEY", "GITHUB_TOKEN", "my_secret", "KEYCHAIN_PATH"})
    EXPECT_TRUE(ordano::matches_any(excludes, name)) << name;
  // Ordinary names must pass, or commands would lose their search path and home folder.
  for (const char* name : {"PATH", "HOME", "LANG"}) EXPECT_FALSE(ordano::matches_any(excludes, name)) << name;
}

TEST(ShellEnvironmentPolicy, InheritTexts) {
  EXPECT_EQ(ordano::shell_environment_policy_inherit_text(ShellEnvironmentPolicyInherit::Core), "core");
  EXPECT_EQ(ordano::shell_environment_policy_inherit_text(ShellEnvironmentPolicyInherit::All), "all");
  EXPECT_EQ(ordano::shell_environment_policy_inherit_text(ShellEnvironmentPolicyInherit::None), "none");
  // Fixes the size of the core list, so adding or dropping a name has to be a deliberate change
  // here too.
  EXPECT_EQ(ordano::core_environment_names().size(), 9u);
}

}  // namespace
