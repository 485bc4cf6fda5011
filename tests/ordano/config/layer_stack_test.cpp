// The layer stack: which sources become layers and in what order, merging,
// dotted overrides, fingerprints, the base64 preference, requirements from
// every source, and the administrator files that must be root's alone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/base64.h"
#include "config_test_support.h"
#include "ordano/config/layer_stack.h"
#include "support/scoped_env.h"

namespace {

using config_test::TempHome;
using ordano::ConfigError;
using ordano::ConfigLayerSource;
using ordano::TomlValue;

// A load that reads nothing of the machine's own administrator files.
struct Loader {
  // Both folders start without config files, so a source exists only once a test writes it through
  // file() or sets it in overrides.
  TempHome home;
  TempHome admin;
  ordano::ManagedSourceOverrides overrides;
  // Keeps a value set in the shell that runs the tests from choosing a managed file.
  // ManagedPathFromTheEnvironment nests its own value on top of this one.
  test_support::ScopedEnv no_env{"ORDANO_MANAGED_CONFIG_PATH", std::nullopt};

  // The two paths name files that do not exist yet. A test creates one with admin.file, under the
  // same name, to switch that source on.
  Loader() {
    overrides.requirements_path = admin.path() / "requirements.toml";
    overrides.managed_config_path = admin.path() / "managed_config.toml";
  }
  // Overrides and files are read afresh on each call, so a test may change either between two
  // loads of one Loader.
  ordano::ConfigLayerStack load(const ordano::CliOverrides& cli = {}) const {
    return ordano::load_config_layers_state(home.path(), cli, overrides);
  }
  // Gives the error's text, or "" when the load succeeds, so comparing with a non-empty text also
  // proves that the load threw. Only ConfigError is caught; another exception type escapes and
  // fails the test.
  std::string failure(const ordano::CliOverrides& cli = {}) const {
    try {
      (void)load(cli);
      return "";
    } catch (const ConfigError& e) {
      return e.message();
    }
  }
};

TEST(LayerStack, NoSourcesGiveNoLayers) {
  Loader l;
  const auto stack = l.load();
  EXPECT_TRUE(stack.layers().empty());
  EXPECT_FALSE(stack.user_layer_index().has_value());
  // Merging no layers gives an empty table, not some other kind of value, so keys can be looked up
  // without checking first.
  EXPECT_EQ(stack.effective_config(), TomlValue(TomlValue::Table{}));
  EXPECT_EQ(stack.requirements().approval_policy.get(), ordano::AskForApproval::OnRequest);
  // An empty result from validate means the policy is accepted. With no requirements OnRequest is
  // just the starting value, and Never may still be chosen.
  EXPECT_FALSE(stack.requirements().approval_policy.validate(ordano::AskForApproval::Never).has_value());
}

TEST(LayerStack, LayersInPrecedenceOrderAndHigherWins) {
  Loader l;
  // The sources overlap on purpose: model is set by the user and managed files, the tools table is
  // split between the user file and an override, and sandbox_mode comes from the preference alone.
  l.home.file("config.toml", "model = \"user\"\n[tools]\nweb_search = true\n");
  l.admin.file("managed_config.toml", "model = \"managed\"\n");
  // The preference carries a whole TOML document in base64, not a single value.
  l.overrides.managed_preferences_base64 = quenlor::to_base64("sandbox_mode = \"read-only\"\n");
  const auto stack = l.load({{"tools.view_image", TomlValue(true)}});
  // ASSERT, because the checks below index into the layers.
  ASSERT_EQ(stack.layers().size(), 4u);
  std::vector<std::string> names;
  for (const auto& layer : stack.layers()) names.emplace_back(layer.source.name());
  EXPECT_EQ(names, (std::vector<std::string>{"user", "cli", "managed_file", "managed_preferences"}));
  // Layers run from lowest to highest precedence, so the user's layer, when there is one, comes
  // first.
  EXPECT_EQ(stack.user_layer_index(), 0u);
  EXPECT_EQ(stack.layers()[0].source.file->native(), (l.home.path() / "config.toml").native());
  const TomlValue merged = stack.effective_config();
  // The user layer sets "user", the override layer leaves model alone, the managed file replaces
  // it with "managed", and the preference does not mention it.
  EXPECT_EQ(merged.find("model")->as_string(), "managed");
  // web_search comes from the file and view_image from the override. Both survive because tables
  // are merged key by key; replacing the whole tools table would lose web_search.
  EXPECT_TRUE(merged.find("tools")->find("web_search")->as_bool());
  EXPECT_TRUE(merged.find("tools")->find("view_image")->as_bool());
  EXPECT_EQ(merged.find("sandbox_mode")->as_string(), "read-only");
}

TEST(LayerStack, MergeReplacesAnythingButTables) {
  // The first argument is changed in place. Table a is in both documents, so x stays, while the
  // array y is replaced whole by [3] and not appended to. A table replaces the string b, and a
  // string replaces the table c.
  TomlValue base = ordano::parse_toml_document("a = { x = 1, y = [1, 2] }\nb = \"s\"\nc = { t = 1 }");
  ordano::merge_toml_values(base, ordano::parse_toml_document("a = { y = [3] }\nb = { t = 2 }\nc = \"s\""));
  EXPECT_EQ(base, ordano::parse_toml_document("a = { x = 1, y = [3] }\nb = { t = 2 }\nc = \"s\""));
}

TEST(LayerStack, DottedOverridesLaterWins) {
  using ordano::build_cli_overrides_layer;
  // Pairs are applied in list order. The first makes a = 1; the second needs a table at a, so the
  // 1 gives way to { b = 2 }.
  EXPECT_EQ(build_cli_overrides_layer({{"a", TomlValue(1)}, {"a.b", TomlValue(2)}}),
            ordano::parse_toml_document("a = { b = 2 }"));
  // In the opposite order the plain value comes last and replaces the whole table that a.b had
  // built.
  EXPECT_EQ(build_cli_overrides_layer({{"a.b", TomlValue(2)}, {"a", TomlValue(1)}}), ordano::parse_toml_document("a = 1"));
  // Tables missing along the path are created on the way down.
  EXPECT_EQ(build_cli_overrides_layer({{"x.y.z", TomlValue("v")}}), ordano::parse_toml_document("x = { y = { z = \"v\" } }"));
  // Empty segments are kept as empty keys.
  EXPECT_EQ(build_cli_overrides_layer({{"a..b", TomlValue(1)}}), ordano::parse_toml_document("a = { \"\" = { b = 1 } }"));
  Loader l;
  // An empty override list adds no layer, whereas a single override is enough to add one.
  EXPECT_TRUE(l.load({}).layers().empty());
  EXPECT_EQ(l.load({{"model", TomlValue("m")}}).layers().size(), 1u);
}

// A -c key path as long as one command-line argument can hold builds a tree
// that deep: it is refused, as a document nested that deep is.
TEST(LayerStack, OverridePathsNestingTooDeeplyAreRefused) {
  // Joins the given number of "a" segments with dots: path_of(3) is "a.a.a".
  const auto path_of = [](int segments) {
    std::string path = "a";
    for (int i = 1; i < segments; ++i) path += ".a";
    return path;
  };
  // The limit is inclusive: 256 segments are still accepted.
  EXPECT_NO_THROW((void)ordano::build_cli_overrides_layer({{path_of(256), TomlValue(1)}}));
  Loader l;
  // 257 is the first length refused. 65000 segments make a path of 65000 letters and 64999 dots,
  // 129999 characters, just short of the 131072 bytes Linux allows one argument.
  for (const int segments : {257, 65000}) {
    // A good override stands first, so this also shows that one path too deep refuses the whole
    // list and does not merely drop its own entry.
    const ordano::CliOverrides cli = {{"model", TomlValue("m")}, {path_of(segments), TomlValue(1)}};
    try {
      (void)ordano::build_cli_overrides_layer(cli);
      ADD_FAILURE() << segments << " segments were accepted";
    } catch (const ConfigError& e) {
      EXPECT_EQ(e.kind(), ConfigError::Kind::InvalidInput);
      EXPECT_EQ(e.message(), "config override key nests deeper than 256 levels");
    }
    // A full load reports the same text, with nothing put in front of it.
    EXPECT_EQ(l.failure(cli), "config override key nests deeper than 256 levels");
  }
}

TEST(LayerStack, FingerprintsHashCanonicalJson) {
  Loader l;
  l.home.file("config.toml", "model = \"m\"\n[tools]\nweb_search = true\n");
  // The digest is written out, so a change to the canonical text or to the hash shows up here.
  // Comparing two computed versions would miss a change that affects both alike.
  EXPECT_EQ(l.load().layers()[0].version,
            "sha256:1aa57114111de8e6a46056a0d4f19adcf87464fe5948fdf256849f69f89b16af");
  // Key order in the file does not matter.
  EXPECT_EQ(ordano::version_for_toml(ordano::parse_toml_document("b = 1\na = 2")),
            ordano::version_for_toml(ordano::parse_toml_document("a = 2\nb = 1")));
  // An empty table has a version too, so a layer that is present but empty can still be
  // fingerprinted.
  EXPECT_EQ(ordano::version_for_toml(TomlValue(TomlValue::Table{})),
            "sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
  // JSON has neither dates nor NaN: a datetime becomes an object with one reserved key, and nan
  // becomes null. The text has no spaces between tokens, and changing either rule would change the
  // fingerprints.
  EXPECT_EQ(ordano::canonical_json_text(ordano::parse_toml_document("d = 1979-05-27T07:32:00Z\nf = nan\ns = \"q\\\"\"")),
            "{\"d\":{\"$__toml_private_datetime\":\"1979-05-27T07:32:00Z\"},\"f\":null,\"s\":\"q\\\"\"}");
}

TEST(LayerStack, ManagedPreferences) {
  Loader l;
  l.overrides.managed_preferences_base64 = "   ";
  EXPECT_TRUE(l.load().layers().empty());  // blank: no layer
  l.overrides.managed_preferences_base64 = "";
  EXPECT_TRUE(l.load().layers().empty());
  // A valid encoding of an empty document is a present, empty layer.
  l.overrides.managed_preferences_base64 = quenlor::to_base64("# nothing\n");
  ASSERT_EQ(l.load().layers().size(), 1u);
  EXPECT_EQ(l.load().layers()[0].source.kind, ConfigLayerSource::Kind::ManagedPreferences);
  // The text is 11 bytes, two more than a multiple of three, so its encoding ends in one '='. That
  // gives the loop below something to strip.
  const std::string good = quenlor::to_base64("model = \"m\"");
  std::string unpadded = good;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  // Guards the list below: without padding to strip, unpadded would be a valid encoding and would
  // load.
  ASSERT_NE(unpadded, good);
  // Each input fails for its own reason: missing padding, a '-' from the URL-safe alphabet, bytes
  // that are not UTF-8, and TOML with no value after the equals sign. The caller sees the same
  // error kind for them all.
  for (const std::string& bad : {unpadded, std::string("bW9kZWw-Im0i"), quenlor::to_base64("\xff\xfe"),
                                 quenlor::to_base64("model = ")}) {
    l.overrides.managed_preferences_base64 = bad;
    try {
      (void)l.load();
      ADD_FAILURE() << bad;
    } catch (const ConfigError& e) {
      EXPECT_EQ(e.kind(), ConfigError::Kind::InvalidData) << bad;
    }
  }
}

TEST(LayerStack, Base64DecodingIsStrict) {
  EXPECT_EQ(quenlor::from_base64("QQ=="), "A");
  // Empty input is a successful decode to empty text, not a refusal.
  EXPECT_EQ(quenlor::from_base64(""), "");
  std::string why;
  EXPECT_FALSE(quenlor::from_base64("QQ", &why));
  EXPECT_EQ(why, "Invalid padding");
  // Before "==", the second symbol supplies only its top two bits. 'R' is 17, binary 010001, so a
  // 1 is left in the four unused bits, where 'Q', 010000, leaves none. The 82 in the message is
  // the character code of 'R'.
  EXPECT_FALSE(quenlor::from_base64("QR==", &why));  // stray bits
  EXPECT_EQ(why, "Invalid last symbol 82, offset 1.");
  EXPECT_FALSE(quenlor::from_base64("Q-==", &why));
  EXPECT_EQ(why, "Invalid symbol 45, offset 1.");
  // Padding may stand only at the end. Just the refusal is checked here, not its wording.
  EXPECT_FALSE(quenlor::from_base64("Q=Q=", &why));
  // Five symbols leave one over after a full group of four, and its six bits cannot make a byte.
  EXPECT_FALSE(quenlor::from_base64("QUJDR", &why));
  EXPECT_EQ(why, "Invalid input length.");
}

TEST(LayerStack, FileFailures) {
  // One Loader serves every step, so a broken file is overwritten or removed before the next
  // source is tried; otherwise its failure could hide the one being tested.
  Loader l;
  l.home.file("config.toml", "model = ");
  // rfind with position 0 tests for a prefix. The parser's own words after the path are left free
  // to change.
  EXPECT_EQ(l.failure().rfind("Error parsing user config file " + (l.home.path() / "config.toml").native() + ": ", 0),
            0u);
  // The byte 0xff never occurs in UTF-8, so this counts as a failure to read the file, not to
  // parse it.
  l.home.file("config.toml", "model = \"\xff\"");
  EXPECT_EQ(l.failure(), "Failed to read user config file " + (l.home.path() / "config.toml").native() +
                             ": stream did not contain valid UTF-8");
  std::filesystem::remove(l.home.path() / "config.toml");
  // A path that exists but cannot be read as a file is an error, while a missing config file is
  // simply no layer.
  std::filesystem::create_directory(l.home.path() / "config.toml");
  EXPECT_EQ(l.failure(), "Failed to read user config file " + (l.home.path() / "config.toml").native() +
                             ": Is a directory (os error 21)");
  std::filesystem::remove(l.home.path() / "config.toml");
  l.admin.file("requirements.toml", "allowed_approval_policies = [");
  EXPECT_EQ(l.failure().rfind("Error parsing requirements file ", 0), 0u);
  std::filesystem::remove(l.admin.path() / "requirements.toml");
  // This is valid TOML. It fails only when approval_policy is turned into a requirement, which is
  // why the message speaks of requirements.
  l.admin.file("managed_config.toml", "approval_policy = \"sometimes\"");
  EXPECT_EQ(l.failure(),
            "Failed to parse config requirements as TOML: unknown variant `sometimes`, expected one of `untrusted`, "
            "`on-failure`, `on-request`, `never`\nin `approval_policy`");
  // The administrator's file is named in its failures, as the user's is.
  const std::string managed = (l.admin.path() / "managed_config.toml").native();
  l.admin.file("managed_config.toml", "[broken");
  try {
    (void)l.load();
    ADD_FAILURE();
  } catch (const ConfigError& e) {
    EXPECT_EQ(e.kind(), ConfigError::Kind::InvalidData);
    EXPECT_EQ(e.message().rfind("Failed to parse " + managed + ": ", 0), 0u) << e.message();
    // Only the line is fixed; the column is left to the parser.
    EXPECT_NE(e.message().find(" at line 1 column "), std::string::npos) << e.message();
  }
  std::filesystem::remove(managed);
  std::filesystem::create_directory(managed);
  try {
    (void)l.load();
    ADD_FAILURE();
  } catch (const ConfigError& e) {
    // A read failure keeps the system's error code and has the kind Other, which tells it apart
    // from the InvalidData of a syntax error.
    EXPECT_EQ(e.kind(), ConfigError::Kind::Other);
    EXPECT_EQ(e.os_code(), EISDIR);
    EXPECT_EQ(e.message(), "Failed to read " + managed + ": Is a directory (os error 21)");
  }
}

TEST(LayerStack, ManagedPathFromTheEnvironment) {
  Loader l;
  // The variable is consulted only when no path is given in the overrides, so the one set by the
  // constructor has to go.
  l.overrides.managed_config_path.reset();
  // Declared after the Loader, so it is destroyed first and the two settings of this variable are
  // undone in the right order.
  test_support::ScopedEnv env("ORDANO_MANAGED_CONFIG_PATH", (l.admin.path() / "absent.toml").native());
  EXPECT_TRUE(l.load().layers().empty());  // a missing file is only a debug line
  l.admin.file("absent.toml", "approval_policy = \"never\"");
  // The one file serves twice: as a config layer and as the source of a requirement on the
  // approval policy.
  const auto stack = l.load();
  ASSERT_EQ(stack.layers().size(), 1u);
  EXPECT_EQ(stack.layers()[0].source.file->native(), (l.admin.path() / "absent.toml").native());
  EXPECT_EQ(stack.requirements().approval_policy.get(), ordano::AskForApproval::Never);
}

TEST(LayerStack, RequirementsFromEverySource) {
  using ordano::AskForApproval;
  Loader l;
  // An approval_policy in a managed source is also a requirement: it narrows the allowed list to
  // that one value.
  l.admin.file("managed_config.toml", "approval_policy = \"never\"");
  l.overrides.managed_preferences_base64 = quenlor::to_base64("approval_policy = \"on-request\"");
  // The preference is merged first and so wins over the managed file.
  EXPECT_EQ(l.load().requirements().approval_policy.allowed(), std::vector<AskForApproval>{AskForApproval::OnRequest});
  // requirements.toml beats both.
  l.admin.file("requirements.toml", "allowed_approval_policies = [\"untrusted\"]");
  EXPECT_EQ(l.load().requirements().approval_policy.allowed(),
            std::vector<AskForApproval>{AskForApproval::UnlessTrusted});
  // An empty list would leave no policy to choose, so it is refused and not read as "no
  // restriction".
  l.admin.file("requirements.toml", "allowed_approval_policies = []");
  EXPECT_EQ(l.failure(), "field `allowed_approval_policies` cannot be empty");
  // failure() gives only the message, so the load is repeated to look at the kind.
  try {
    (void)l.load();
  } catch (const ConfigError& e) {
    EXPECT_EQ(e.kind(), ConfigError::Kind::InvalidInput);
  }
}

TEST(LayerStack, RequirementsFileReading) {
  // Goes from text to requirements without files or layers, and gives the read error's message or
  // "".
  const auto failure = [](const std::string& text) -> std::string {
    try {
      (void)ordano::read_requirements_toml(ordano::parse_toml_document(text));
      return "";
    } catch (const ordano::TomlReadError& e) {
      return e.message();
    }
  };
  using ordano::AskForApproval;
  // A policy may be a string or a table whose single key names it. Order and duplicates are kept
  // as written.
  EXPECT_EQ(ordano::read_requirements_toml(ordano::parse_toml_document(
                "allowed_approval_policies = [\"untrusted\", { on-request = {} }, \"never\", \"never\"]"))
                .allowed_approval_policies,
            (std::vector<AskForApproval>{AskForApproval::UnlessTrusted, AskForApproval::OnRequest,
                                         AskForApproval::Never, AskForApproval::Never}));
  // The column is that of the offending value: the key takes 25 characters and " = " three more,
  // so the string starts at 29.
  EXPECT_EQ(failure("allowed_approval_policies = \"never\""),
            "invalid type: string \"never\", expected a sequence at line 1 column 29\nin `allowed_approval_policies`");
  // Here the place is that of the bad element: the bracket is at 29, "never" with its quotes fills
  // 30 to 36, and the 1 stands at 39.
  EXPECT_EQ(failure("allowed_approval_policies = [\"never\", 1]"),
            "wanted string or table at line 1 column 39\nin `allowed_approval_policies`");
  EXPECT_EQ(failure("allowed_approval_policies = [\"sometimes\"]").rfind("unknown variant `sometimes`", 0), 0u);
  // Unknown keys are ignored, not refused.
  EXPECT_EQ(failure("other = 1"), "");
}

TEST(LayerStack, AdministratorFilesMustBeRootsAlone) {
  TempHome dir;
  const auto file = dir.file("managed_config.toml", "model = \"m\"");
  // The true asks for the ownership and mode check that administrator files get.
  const auto read = [&] { return ordano::read_config_text_file(file, true); };
  // The temporary file belongs to whoever runs the test, so acceptance can be shown only when that
  // is root. The refusals hold for any user.
  const bool root = ::geteuid() == 0;
  ::chmod(file.c_str(), 0644);
  if (root) {
    EXPECT_EQ(read(), "model = \"m\"");
  }
  ::chmod(file.c_str(), 0666);
  try {
    (void)read();
    ADD_FAILURE() << "a file anyone can write was accepted";
  } catch (const ConfigError& e) {
    EXPECT_EQ(e.kind(), ConfigError::Kind::PermissionDenied);
    EXPECT_EQ(e.message(), "refusing " + file.native() + ": not owned by root or writable by others");
  }
  EXPECT_EQ(ordano::read_config_text_file(file), "model = \"m\"");  // not an administrator's file: as given
  ::chmod(file.c_str(), 0664);
  EXPECT_THROW((void)read(), ConfigError);  // group-writable
  ::chmod(file.c_str(), 0644);
  // Root must give the file away for the owner alone to be the cause, since mode 0644 is
  // acceptable. For another user the file is already not root's.
  if (root) {
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  }
  EXPECT_THROW((void)read(), ConfigError);  // someone else's
  // Absence is not a failure even under the strict check: the result is empty and nothing is
  // thrown.
  EXPECT_EQ(ordano::read_config_text_file(dir.path() / "missing.toml", true), std::nullopt);
}

TEST(LayerStack, StackInvariants) {
  using ordano::ConfigLayerEntry;
  const ordano::ConfigRequirements none;
  std::vector<ConfigLayerEntry> reversed;
  // The override layer outranks the user layer, so it may not come first. The constructor checks
  // this itself, whatever built the list.
  reversed.emplace_back(ConfigLayerSource{ConfigLayerSource::Kind::CliOverrides, std::nullopt}, TomlValue{});
  reversed.emplace_back(ConfigLayerSource{ConfigLayerSource::Kind::User, std::nullopt}, TomlValue{});
  try {
    ordano::ConfigLayerStack stack(std::move(reversed), none);
    ADD_FAILURE();
  } catch (const ConfigError& e) {
    EXPECT_EQ(e.message(), "config layers are not in correct precedence order");
  }
  // Two user layers do not break the order, so they need a check and a message of their own.
  std::vector<ConfigLayerEntry> twice;
  twice.emplace_back(ConfigLayerSource{ConfigLayerSource::Kind::User, std::nullopt}, TomlValue{});
  twice.emplace_back(ConfigLayerSource{ConfigLayerSource::Kind::User, std::nullopt}, TomlValue{});
  try {
    ordano::ConfigLayerStack stack(std::move(twice), none);
    ADD_FAILURE();
  } catch (const ConfigError& e) {
    EXPECT_EQ(e.message(), "multiple user config layers found");
  }
}

}  // namespace

namespace {

TEST(LayerStack, UnreadableWorkingFolderFailsTheLoadWithItsError) {
  // Must be taken before the folder is removed, after which the current path can no longer be
  // found.
  const auto back = std::filesystem::current_path();
  Loader l;
  const auto gone = l.home.folder("gone");
  // The process has to be inside the folder before it is removed. Linux allows that removal, and
  // asking for the working folder then fails with "no such file".
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  std::filesystem::remove(gone);
  // A relative home forces the load to ask for the working folder; an absolute one would not need
  // it.
  try {
    (void)ordano::load_config_layers_state("relative-home", {}, l.overrides);
    ADD_FAILURE() << "a relative home resolved without a working folder";
  } catch (const ConfigError& e) {
    EXPECT_EQ(e.kind(), ConfigError::Kind::NotFound);
  }
  // The working folder belongs to the whole process, so later tests would inherit the missing one.
  std::filesystem::current_path(back);
}

}  // namespace
