// Sandbox and approval policies: tags, fields and their defaults, the
// positional form, and the texts of the approval and network settings.
#include <gtest/gtest.h>

#include "ordano/records/policies.h"
#include "record_rows.h"

namespace {

using namespace ordano;
using record_rows::check_rows;
using record_rows::kSame;

// The form that a bare `workspace-write` takes once its defaults are filled in. `writable_roots`
// is missing because an empty list is not written, so an absent list and `[]` both lead to this
// text.
constexpr const char* kWorkspace =
    R"({"type":"workspace-write","network_access":false,"exclude_tmpdir_env_var":false,"exclude_slash_tmp":false})";
// The order matters beyond the message: a numeric tag counts along this list from 0, which makes 2
// `external-sandbox` and 4 out of range.
constexpr const char* kTags =
    "expected one of `danger-full-access`, `read-only`, `external-sandbox`, `workspace-write`";

// `network_access` depends on the tag: a boolean for `workspace-write`, but `restricted` or
// `enabled` for `external-sandbox`. For `read-only` it is not looked at, so even "x" or a relative
// root beside it does no harm.
TEST(SandboxPolicy, ReadsAndWritesByTheRules) {
  // Roots are tidied as they are read: `/a/./b/../c` becomes `/a/c`. A relative root fails without
  // a base, and `~/x` counts as relative. In the array form missing trailing fields take their
  // defaults, while surplus ones are refused except for `read-only`; the length reported then
  // includes the tag, so `["external-sandbox","enabled",1]` has length 3. The c_str() pointers
  // refer to temporaries that live until this call ends, so they must not be kept longer.
  check_rows<SandboxPolicy>({
      {R"({"type":"workspace-write"})", kWorkspace},
      {R"({"exclude_slash_tmp":true,"type":"workspace-write","writable_roots":["/a/./b/../c","//d//e/"]})",
       R"({"type":"workspace-write","writable_roots":["/a/c","/d/e"],"network_access":false,"exclude_tmpdir_env_var":false,"exclude_slash_tmp":true})"},
      {R"({"type":"workspace-write","writable_roots":[]})", kWorkspace},
      {R"({"type":"workspace-write","writable_roots":null})", "error: invalid type: null, expected a sequence", kSame,
       "error: invalid type: unit value, expected a sequence"},
      {R"({"type":"workspace-write","writable_roots":["rel/x"]})", "error: AbsolutePathBuf deserialized without a base path"},
      {R"({"type":"workspace-write","writable_roots":["~/x"]})", "error: AbsolutePathBuf deserialized without a base path"},
      {R"({"type":"workspace-write","writable_roots":[5]})", "error: invalid type: integer `5`, expected path string"},
      {R"({"type":"workspace-write","network_access":"enabled"})",
       "error: invalid type: string \"enabled\", expected a boolean"},
      {R"({"type":"workspace-write","network_access":null})", "error: invalid type: null, expected a boolean", kSame,
       "error: invalid type: unit value, expected a boolean"},
      {R"({"type":"workspace-write","network_access":true,"network_access":true})", "error: duplicate field `network_access`",
       nullptr, nullptr},
      {R"({"type":"external-sandbox"})", R"({"type":"external-sandbox","network_access":"restricted"})"},
      {R"({"type":"external-sandbox","network_access":"enabled"})", R"({"type":"external-sandbox","network_access":"enabled"})"},
      {R"({"type":"external-sandbox","network_access":{"enabled":null}})",
       R"({"type":"external-sandbox","network_access":"enabled"})"},
      {R"({"type":"external-sandbox","network_access":true})",
       "error: invalid type: boolean `true`, expected string or map"},
      {R"({"type":"external-sandbox","network_access":"open"})",
       "error: unknown variant `open`, expected `restricted` or `enabled`"},
      {R"({"network_access":"x","type":"read-only","writable_roots":["rel"]})", R"({"type":"read-only"})"},
      {R"({"type":"danger-full-access","anything":[1]})", R"({"type":"danger-full-access"})"},
      {R"({"type":"Read-Only"})", (std::string("error: unknown variant `Read-Only`, ") + kTags).c_str()},
      {R"({"type":"readonly"})", (std::string("error: unknown variant `readonly`, ") + kTags).c_str()},
      {R"({"type":"workspace_write"})", (std::string("error: unknown variant `workspace_write`, ") + kTags).c_str()},
      {R"({"type":"read-only","type":"read-only"})", "error: duplicate field `type`", nullptr, nullptr},
      {R"({"network_access":"enabled"})", "error: missing field `type`"},
      // Positions name policies in JSON only.
      {R"({"type":2})", R"({"type":"external-sandbox","network_access":"restricted"})", kSame,
       "error: invalid type: integer `2`, expected variant identifier"},
      {R"({"type":4})", "error: invalid value: integer `4`, expected variant index 0 <= i < 4", kSame,
       "error: invalid type: integer `4`, expected variant identifier"},
      {R"("read-only")", "error: invalid type: string \"read-only\", expected internally tagged enum SandboxPolicy"},
      {"null", "error: invalid type: null, expected internally tagged enum SandboxPolicy", kSame,
       "error: invalid type: unit value, expected internally tagged enum SandboxPolicy"},
      {R"(["read-only"])", R"({"type":"read-only"})"},
      {R"(["read-only",1,2])", R"({"type":"read-only"})"},
      {R"(["external-sandbox"])", R"({"type":"external-sandbox","network_access":"restricted"})"},
      {R"(["external-sandbox","enabled",1])", "error: invalid length 3, expected 1 element in sequence"},
      {R"(["workspace-write",["/r"],true])",
       R"({"type":"workspace-write","writable_roots":["/r"],"network_access":true,"exclude_tmpdir_env_var":false,"exclude_slash_tmp":false})"},
      {R"(["workspace-write",[],false,false,false,1])", "error: invalid length 6, expected 4 elements in sequence"},
      {"[]", "error: missing field `type`"},
  });
}

TEST(SandboxPolicy, RelativeRootsResolveAgainstTheReadingThreadsBase) {
  // The reads below never mention this object; its being alive is what supplies the base. It needs
  // a name, as an unnamed temporary would be gone by the end of its own line.
  const AbsolutePathBase base(AbsolutePathBuf::from_absolute_path("/w/v"));
  // `../z` climbs from `/w/v` to `/w/z`, and the empty root stands for the base itself. The roots
  // are written back as absolute paths, so the result no longer depends on a base.
  EXPECT_EQ(record_rows::via_text<SandboxPolicy>(R"({"type":"workspace-write","writable_roots":["x/y","../z","./q",""]})"),
            R"({"type":"workspace-write","writable_roots":["/w/v/x/y","/w/z","/w/v/q","/w/v"],"network_access":false,)"
            R"("exclude_tmpdir_env_var":false,"exclude_slash_tmp":false})");
}

TEST(SandboxPolicy, TextAndDiagnosticForms) {
  const auto policy =
      quenlor::codec::read_json_text<SandboxPolicy>(R"({"type":"workspace-write","writable_roots":["/r"]})");
  // The text is the tag alone, without roots or flags, so policies with different settings share
  // it.
  EXPECT_EQ(sandbox_policy_text(policy), "workspace-write");
  // Unlike the JSON form, the diagnostic form wraps each root in its type name and uses the
  // variant's name in place of the tag.
  EXPECT_EQ(quenlor::codec::debug_text(policy),
            R"(WorkspaceWrite { writable_roots: [AbsolutePathBuf("/r")], network_access: false, )"
            R"(exclude_tmpdir_env_var: false, exclude_slash_tmp: false })");
  // A variant without fields prints as its bare name, with no braces.
  EXPECT_EQ(quenlor::codec::debug_text(SandboxPolicy{SandboxPolicy::ReadOnly{}}), "ReadOnly");
  EXPECT_EQ(sandbox_policy_text(SandboxPolicy{SandboxPolicy::ExternalSandbox{}}), "external-sandbox");
}

TEST(AskForApproval, WrittenAsItsTextAndReadExactly) {
  // A setting is a string or a map with that one key and a null, so `{"never":1}` and an empty map
  // both fail. Numbers are refused here, although a sandbox policy's tag may be one in JSON. Case
  // and hyphens must match exactly.
  check_rows<AskForApproval>({
      {R"("untrusted")", R"("untrusted")"},
      {R"("on-failure")", R"("on-failure")"},
      {R"("on-request")", R"("on-request")"},
      {R"("never")", R"("never")"},
      {R"({"never":null})", R"("never")"},
      {R"({"never":1})", "error: invalid type: integer `1`, expected unit"},
      {"{}", "error: invalid value: map, expected map with a single key"},
      {"3", "error: invalid type: integer `3`, expected string or map"},
      {R"("Untrusted")", "error: unknown variant `Untrusted`, expected one of `untrusted`, `on-failure`, `on-request`, `never`"},
      {R"("unless-trusted")", "error: unknown variant `unless-trusted`, expected one of `untrusted`, `on-failure`, `on-request`, `never`"},
      {R"("on_request")", "error: unknown variant `on_request`, expected one of `untrusted`, `on-failure`, `on-request`, `never`"},
  });
  // The enumerator and its text differ: UnlessTrusted is read and written as `untrusted`, and
  // `unless-trusted` is refused above.
  EXPECT_EQ(quenlor::codec::debug_text(AskForApproval::UnlessTrusted), "UnlessTrusted");
  // The mode has fewer choices than the policy: `external-sandbox` is a valid policy tag but not a
  // mode.
  check_rows<SandboxMode>({
      {R"("workspace-write")", R"("workspace-write")"},
      {R"("external-sandbox")", "error: unknown variant `external-sandbox`, expected one of `read-only`, `workspace-write`, `danger-full-access`"},
  });
}

}  // namespace
