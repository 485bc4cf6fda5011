// The durable files of live runs on file systems whose folders cannot be
// flushed. This program's own fsync stands in for the C library's (the
// linker binds every call in the program to it): it passes every call on,
// except that while a test arms it, a sync of a folder fails with the
// armed error, as it does on a file system that has no folder sync
// (SMB/CIFS mounts answer EINVAL) or on a failing disk (EIO).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "live_state_test_support.h"
#include "zir/error/interpreter_error.h"
#include "zir/live_state/cli_order_journal.h"
#include "zir/live_state/run_state_store.h"

namespace {
std::atomic<int> folder_sync_error{0};
// The folders (by inode) synced since the last clear.
std::mutex synced_folders_lock;
std::set<ino_t> synced_folders;
}  // namespace

extern "C" int fsync(int fd) {
  struct stat info {};
  const bool folder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  if (const int code = folder_sync_error.load(); code != 0 && folder) {
    errno = code;
    return -1;
  }
  const int result = static_cast<int>(::syscall(SYS_fsync, fd));
  if (result == 0 && folder) {
    const std::lock_guard lock(synced_folders_lock);
    synced_folders.insert(info.st_ino);
  }
  return result;
}

namespace zir {
namespace {

using live_state_test::ScratchDir;

struct FolderSyncFails {
  explicit FolderSyncFails(int code) { folder_sync_error.store(code); }
  ~FolderSyncFails() { folder_sync_error.store(0); }
  FolderSyncFails(const FolderSyncFails&) = delete;
  FolderSyncFails& operator=(const FolderSyncFails&) = delete;
};

std::string folder_sync_failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const InterpreterError& error) {
    return error.text();
  }
  return "no error";
}

// A folder that cannot be flushed at all leaves nothing more to do after
// the rename: the store and the journal work there (and the first write
// made the folders as well). A folder sync that fails otherwise still fails
// the write, so that no broker call follows a record that may not last.
TEST(LiveStateFolderSync, AFolderThatCannotBeFlushedStillTakesTheWrite) {
  struct Case {
    const char* name;
    int code;
    bool works;
  };
  const Case cases[] = {{"no folder sync", EINVAL, true}, {"disk error", EIO, false}};
  for (const Case& c : cases) {
    const ScratchDir dir(std::string("zir_live_state_folder_sync_") + (c.works ? "einval" : "eio"));
    const LiveRunStateStore store(dir.path() / "runtime/zir-live-runs.json");
    const CliOrderJournal journal(dir.path() / "orders/zir-cli-orders.jsonl");
    const FolderSyncFails fails(c.code);
    LiveExecutionConfig config;
    config.run_id = "r1";
    const std::string started = folder_sync_failure_of([&] { store.record_start_or_resume(config, std::nullopt); });
    const std::string journaled = folder_sync_failure_of([&] {
      journal.record_pending(CliOrderPending{"place", quenlor::codec::JsonValue::object(), "c1", {"t1"}, true});
    });
    if (c.works) {
      EXPECT_EQ(started, "no error") << c.name;
      EXPECT_EQ(journaled, "no error") << c.name;
      EXPECT_EQ(folder_sync_failure_of([&] { store.record_completed("r1"); }), "no error") << c.name;
      folder_sync_error.store(0);
      ASSERT_TRUE(store.read_run("r1")) << c.name;
      EXPECT_EQ(store.read_run("r1")->status, LiveRunStatus::Completed) << c.name;
    } else {
      EXPECT_NE(started, "no error") << c.name;
      EXPECT_NE(started.find("Input/output error"), std::string::npos) << c.name << ": " << started;
      EXPECT_NE(journaled.find("Input/output error"), std::string::npos) << c.name << ": " << journaled;
    }
  }
}

ino_t inode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

bool was_synced(const std::filesystem::path& folder) {
  const std::lock_guard lock(synced_folders_lock);
  return synced_folders.contains(inode_of(folder));
}

// A folder or journal made by a call whose folder sync failed is made again
// by the next call, and synced then: were it left in place, the next call
// would find it, sync nothing, and go on to its broker call with a record
// whose name (or whose folder's name) a power cut could still take away.
TEST(LiveStateFolderSync, WhatAFailedSyncLeftIsSyncedByTheNextCall) {
  struct Case {
    const char* name;
    const char* folder;  // made by the first call, unless made beforehand
    bool folder_made_before;
    const char* synced;  // the folder whose sync the second call must make
  };
  const Case cases[] = {
      {"the store's folder", "runtime", false, "."},
      {"the journal's folder", "orders", false, "."},
      {"the journal itself", "orders", true, "orders"},
  };
  for (const Case& c : cases) {
    const ScratchDir dir(std::string("zir_live_state_folder_retry"));
    if (c.folder_made_before) std::filesystem::create_directories(dir / c.folder);
    const LiveRunStateStore store(dir / c.folder / "zir-live-runs.json");
    const CliOrderJournal journal(dir / c.folder / "zir-cli-orders.jsonl");
    const bool on_store = std::string(c.folder) == "runtime";
    LiveExecutionConfig config;
    config.run_id = "r1";
    const auto call = [&] {
      if (on_store) {
        store.record_start_or_resume(config, std::nullopt);
      } else {
        journal.record_pending(CliOrderPending{"place", quenlor::codec::JsonValue::object(), "c1", {"t1"}, true});
      }
    };
    {
      const FolderSyncFails fails(EIO);
      EXPECT_NE(folder_sync_failure_of(call), "no error") << c.name;
    }
    {
      const std::lock_guard lock(synced_folders_lock);
      synced_folders.clear();
    }
    EXPECT_EQ(folder_sync_failure_of(call), "no error") << c.name;
    EXPECT_TRUE(was_synced(dir / c.synced)) << c.name;
  }
}

}  // namespace
}  // namespace zir
