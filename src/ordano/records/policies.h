#pragma once
// How far the commands of a turn may reach (SandboxPolicy) and when the
// user is asked first (AskForApproval), with the sandbox choice of the
// configuration (SandboxMode).
//
// SandboxPolicy is tagged by "type" (anywhere in an object, written first;
// a JSON integer names it by position, a BSON integer never does):
//   "danger-full-access", "read-only"   nothing else is read or written
//   "external-sandbox"  "network_access": "restricted" (the default) or "enabled"
//   "workspace-write"   "writable_roots" (absolute paths; left out while empty),
//                       "network_access", "exclude_tmpdir_env_var",
//                       "exclude_slash_tmp" (booleans, false by default,
//                       always written; null is refused)
// Tags, texts and keys are exact: "Read-Only" fails listing the four tags.
// The positional form is the tag then the fields, trailing ones left off
// taking their defaults; a longer one fails counting every element, the
// tag included.
//
// AskForApproval, NetworkAccess and SandboxMode are written as their texts
// and read from them or from a one-member object {"never": null} ({} as
// the value too where the reader holds its input).

#include <string_view>
#include <variant>
#include <vector>

#include "ordano/common/absolute_path.h"
#include "ordano/records/record_rules.h"

namespace ordano {

enum class NetworkAccess { Restricted, Enabled };

constexpr auto enum_table(NetworkAccess) {
  return quenlor::codec::enumeration<NetworkAccess>(
             "NetworkAccess",
             {{NetworkAccess::Restricted, "Restricted", "restricted"}, {NetworkAccess::Enabled, "Enabled", "enabled"}})
      .with_empty_map_as_unit();
}

struct SandboxPolicy {
  struct DangerFullAccess {
    QUENLOR_RECORD(DangerFullAccess)
    bool operator==(const DangerFullAccess&) const = default;
  };
  struct ReadOnly {
    QUENLOR_RECORD(ReadOnly)
    bool operator==(const ReadOnly&) const = default;
  };
  // The sandbox is given from outside; only its network permission is kept.
  struct ExternalSandbox {
    NetworkAccess network_access = NetworkAccess::Restricted;

    QUENLOR_RECORD(ExternalSandbox, QUENLOR_FIELD(network_access, "network_access").with_default())
    bool operator==(const ExternalSandbox&) const = default;
  };
  // Writing inside the working directory, these roots and (unless excluded)
  // the temporary folders.
  struct WorkspaceWrite {
    std::vector<AbsolutePathBuf> writable_roots;
    bool network_access = false;
    bool exclude_tmpdir_env_var = false;
    bool exclude_slash_tmp = false;

    QUENLOR_RECORD(WorkspaceWrite,
                   QUENLOR_FIELD(writable_roots, "writable_roots").omitted_when_empty(),
                   QUENLOR_FIELD(network_access, "network_access").with_default(),
                   QUENLOR_FIELD(exclude_tmpdir_env_var, "exclude_tmpdir_env_var").with_default(),
                   QUENLOR_FIELD(exclude_slash_tmp, "exclude_slash_tmp").with_default())
    bool operator==(const WorkspaceWrite&) const = default;
  };

  std::variant<DangerFullAccess, ReadOnly, ExternalSandbox, WorkspaceWrite> value{ReadOnly{}};
  static constexpr auto union_table =
      quenlor::codec::internally_tagged("SandboxPolicy", "type",
                                        {"danger-full-access", "read-only", "external-sandbox", "workspace-write"})
          .with_index_tags()
          .with_struct_variants()
          .unit_variant("danger-full-access")
          .unit_variant("read-only")
          .with_lengths_counting_the_tag();
  bool operator==(const SandboxPolicy&) const = default;
};

// The display text of a policy: its tag alone, whatever it holds.
std::string_view sandbox_policy_text(const SandboxPolicy& policy) noexcept;

enum class SandboxMode { ReadOnly, WorkspaceWrite, DangerFullAccess };

constexpr auto enum_table(SandboxMode) {
  return quenlor::codec::enumeration<SandboxMode>("SandboxMode",
                                                  {{SandboxMode::ReadOnly, "ReadOnly", "read-only"},
                                                   {SandboxMode::WorkspaceWrite, "WorkspaceWrite", "workspace-write"},
                                                   {SandboxMode::DangerFullAccess, "DangerFullAccess", "danger-full-access"}})
      .with_empty_map_as_unit();
}

// "untrusted": most commands need approval, a short list of safe read-only
// ones runs; "on-failure": everything runs sandboxed and a failure asks to
// run unsandboxed; "on-request": the model may ask to run a command outside
// the sandbox; "never": the user is never asked.
enum class AskForApproval { UnlessTrusted, OnFailure, OnRequest, Never };

constexpr auto enum_table(AskForApproval) {
  return quenlor::codec::enumeration<AskForApproval>("AskForApproval",
                                                     {{AskForApproval::UnlessTrusted, "UnlessTrusted", "untrusted"},
                                                      {AskForApproval::OnFailure, "OnFailure", "on-failure"},
                                                      {AskForApproval::OnRequest, "OnRequest", "on-request"},
                                                      {AskForApproval::Never, "Never", "never"}})
      .with_empty_map_as_unit();
}

}  // namespace ordano
