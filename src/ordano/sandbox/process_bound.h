#pragma once
// A bound on the processes one sandboxed command may hold, so that a fork
// bomb ends the command and not the machine's process ids.
//
//   auto bound = ProcessBound::make(kSandboxMaxProcesses);   // nothing: no group could be made
//   if (bound && !bound->hold(pid)) bound.reset();           // pid and all it starts are bound
//   ...                                                      // the group goes with `bound`
//
// The bound is a control group of its own with "pids.max" set, made with
// the caller's own rights (never created where it may not write):
//   cgroup v2  below the caller's group when that group hands the "pids"
//              controller to its children, else beside it when its parent
//              does (the caller's group then has a pids.max of its own);
//   cgroup v1  below the caller's group of the "pids" hierarchy.
// The group is named "ordano-sandbox-<pid of the maker>"; groups of that
// name whose maker is gone (a sandbox killed before it could remove its
// group) are removed when the next one is made. Processes count threads
// too, as the kernel counts them. Errors: none; a step that fails gives no
// bound (make) or false (hold).

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace ordano {

// How many processes and threads a sandboxed command may hold at once.
inline constexpr unsigned kSandboxMaxProcesses = 4096;

class ProcessBound {
 public:
  static std::optional<ProcessBound> make(unsigned max_processes);

  ProcessBound(ProcessBound&& other) noexcept;
  ProcessBound& operator=(ProcessBound&& other) noexcept;
  ProcessBound(const ProcessBound&) = delete;
  ProcessBound& operator=(const ProcessBound&) = delete;
  // Removes the group, which must hold no process any more (a short wait
  // for the kernel to let go of processes that just ended).
  ~ProcessBound();

  // Moves `pid` into the group; what it starts afterwards is held there.
  bool hold(pid_t pid) const;
  const std::filesystem::path& folder() const noexcept { return folder_; }

 private:
  explicit ProcessBound(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

}  // namespace ordano
