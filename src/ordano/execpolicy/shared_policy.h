#pragma once
// The session's execution policy behind a fair readers-writer lock: approval
// checks of parallel tool calls read it together; an approved amendment is
// written to the rules file first and then, under the write lock, to the
// running policy.
//
// This header brings in Boost.Asio: include it only where coroutines live.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/async/blocking_pool.h"
#include "common/async/rw_lock.h"
#include "ordano/execpolicy/approval.h"
#include "ordano/execpolicy/policy.h"

namespace ordano {

struct SharedPolicy {
  quenlor::async::RwLock lock;
  Policy policy;
};

// The session reports this instead of appending when the exec_policy
// feature is off.
inline constexpr std::string_view kExecPolicyFeatureDisabled =
    "cannot append execpolicy rule because execpolicy feature is disabled";

// The requirement of create_exec_approval_requirement_for_command, under the
// policy's read lock.
boost::asio::awaitable<ExecApprovalRequirement> create_exec_approval_requirement_for_command(
    SharedPolicy& shared, bool exec_policy_feature, std::vector<std::string> command, AskForApproval approval,
    SandboxPolicy sandbox, bool require_escalated);

// Appends the allow rule for `prefix` to the agent home's default rules file
// on the blocking pool, then adds it to the running policy under the write
// lock. Nothing, or "failed to update execpolicy file P: ...", "failed to
// join blocking execpolicy update task: ..." or "failed to update in-memory
// execpolicy: ...". A failed write leaves the running policy as it was.
boost::asio::awaitable<std::optional<std::string>> append_execpolicy_amendment_and_update(
    quenlor::async::BlockingPool& pool, std::filesystem::path ordano_home, SharedPolicy& shared,
    std::vector<std::string> prefix);

}  // namespace ordano
