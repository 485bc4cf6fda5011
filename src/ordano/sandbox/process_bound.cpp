/*
 * Caps the processes a command may hold by making a pids control group, moving a process into it
 * and deleting it afterwards. make matches the caller's groups in /proc/self/cgroup with the
 * mounts in /proc/self/mountinfo, clears leftovers in each candidate folder and keeps the first
 * where a group can be created and its limit written. hold then works on the object make returned.
 * The path in folder_ is the one state the object carries, and an empty path means it owns no
 * group to delete.
 */
#include "ordano/sandbox/process_bound.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/process/unique_fd.h"

namespace ordano {

namespace {

constexpr std::string_view kGroupPrefix = "ordano-sandbox-";

struct Mount {
  std::string root;         // the folder of the hierarchy mounted there
  std::filesystem::path at;  // where it is mounted
  std::string type;
  std::string options;  // the super block's
};

// A mountinfo field with its octal escapes (\040 for a blank) decoded.
std::string unescaped(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // An escape needs three digits after the backslash; a shorter or non-octal one is copied as it
    // stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        // For \040 this gives 0 * 64 + 4 * 8 + 0 = 32, the blank.
        out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// A mountinfo line has a varying number of optional fields, ended by a lone "-". The fields before
// it are therefore collected first, where index 3 is the root and index 4 the mount point, and the
// type, source and super block options are read after it.
std::vector<Mount> control_group_mounts() {
  std::vector<Mount> mounts;
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<std::string> before;
    std::string field;
    while (fields >> field && field != "-") before.push_back(field);
    std::string type, source, options;
    if (!(fields >> type >> source >> options) || before.size() < 5) continue;
    if (type != "cgroup2" && type != "cgroup") continue;
    mounts.push_back(Mount{unescaped(before[3]), unescaped(before[4]), type, options});
  }
  return mounts;
}

// Compares whole words, so "pids" is not found inside a longer name. At the last word find gives
// npos, which min cuts to the list's size; start then passes the size and ends the loop.
bool has_word(std::string_view list, std::string_view word, char separator) {
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(separator, start), list.size());
    if (list.substr(start, end - start) == word) return true;
    start = end + 1;
  }
  return false;
}

// A file that cannot be opened gives empty text, which callers treat as a list without the word.
std::string read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text goes out in a single write, as the kernel takes each write to a control file as one
// request. Without O_CREAT a missing control file is a failure, and so is a short write.
bool write_small_file(const std::filesystem::path& path, const std::string& text) {
  const quenlor::process::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  return fd && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// The caller's group folder on `mount`, from its /proc/self/cgroup path.
std::optional<std::filesystem::path> folder_on(const Mount& mount, const std::string& group) {
  const std::filesystem::path root(mount.root.empty() ? "/" : mount.root);
  // A mount may show only part of the hierarchy. With root "/a", group "/a/b" and mount point "/m"
  // the relative path is "b" and the result "/m/b"; group "/c" gives "../c", which lies outside
  // the mount and has no folder there.
  const std::filesystem::path relative = std::filesystem::path(group).lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return (mount.at / relative).lexically_normal();
}

// Where groups may be made, in the order tried.
std::vector<std::filesystem::path> candidate_parents() {
  std::string v2_group;
  std::optional<std::string> v1_group;
  {
    std::ifstream in("/proc/self/cgroup");
    for (std::string line; std::getline(in, line);) {
      const auto first = line.find(':');
      const auto second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
      if (second == std::string::npos) continue;
      // Each line reads id:controllers:path. "0::/x" is the v2 group, known by id 0 and an empty
      // controller list; "4:pids:/y" is the v1 group that counts processes. Only the first two
      // colons split, so the path may hold more.
      const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
      const std::string path = line.substr(second + 1);
      if (line.compare(0, first, "0") == 0 && controllers.empty()) v2_group = path;
      if (has_word(controllers, "pids", ',')) v1_group = path;
    }
  }
  std::vector<std::filesystem::path> parents;
  for (const Mount& mount : control_group_mounts()) {
    if (mount.type == "cgroup2" && !v2_group.empty()) {
      const auto own = folder_on(mount, v2_group);
      if (!own) continue;
      // Children of the own group get the controller only while it hands
      // it on; else a sibling does when the parent hands it on (the own
      // group then shows its own pids.max).
      if (has_word(read_small_file(*own / "cgroup.subtree_control"), "pids", ' ')) {
        parents.push_back(*own);
      } else if (std::filesystem::exists(*own / "pids.max") && own->has_parent_path()) {
        parents.push_back(own->parent_path());
      }
    } else if (mount.type == "cgroup" && v1_group && has_word(mount.options, "pids", ',')) {
      if (const auto own = folder_on(mount, *v1_group)) parents.push_back(*own);
    }
  }
  return parents;
}

// Groups left by sandboxes that were killed before they removed them.
void remove_stale_groups(const std::filesystem::path& parent) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(parent, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kGroupPrefix)) continue;
    const std::string digits = name.substr(kGroupPrefix.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t maker = static_cast<pid_t>(std::stol(digits));
    // Signal 0 sends nothing and only tests whether the maker exists. EPERM means it lives under
    // another user, so ESRCH alone marks the group as stale.
    if (::kill(maker, 0) == 0 || errno != ESRCH) continue;
    ::rmdir(entry.path().c_str());
  }
}

}  // namespace

std::optional<ProcessBound> ProcessBound::make(unsigned max_processes) {
  for (const auto& parent : candidate_parents()) {
    remove_stale_groups(parent);
    const std::filesystem::path folder = parent / (std::string(kGroupPrefix) + std::to_string(::getpid()));
    // A folder that already exists under this process id is used again, and its limit is written
    // anew below.
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) continue;
    if (write_small_file(folder / "pids.max", std::to_string(max_processes) + "\n")) return ProcessBound(folder);
    ::rmdir(folder.c_str());
  }
  return std::nullopt;
}

// The source is cleared explicitly because a moved-from path has no promised value; left filled,
// its destructor would remove the group now held here.
ProcessBound::ProcessBound(ProcessBound&& other) noexcept : folder_(std::move(other.folder_)) { other.folder_.clear(); }

ProcessBound& ProcessBound::operator=(ProcessBound&& other) noexcept {
  if (this != &other) {
    this->~ProcessBound();
    folder_ = std::move(other.folder_);
    other.folder_.clear();
  }
  return *this;
}

ProcessBound::~ProcessBound() {
  if (folder_.empty()) return;
  // The last processes are released a moment after their parent reaped
  // them: a busy group is tried again for a little while.
  for (int attempt = 0; attempt < 50; ++attempt) {
    // ENOENT counts as done, since the group is already gone.
    if (::rmdir(folder_.c_str()) == 0 || errno == ENOENT) return;
    if (errno != EBUSY) return;
    // At most 50 waits of 2 ms, about 100 ms in all. A group still busy then stays behind until a
    // later make finds its maker gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// False means the write failed and the process was not moved, so the caller must not count it as
// bound.
bool ProcessBound::hold(pid_t pid) const {
  return write_small_file(folder_ / "cgroup.procs", std::to_string(pid) + "\n");
}

}  // namespace ordano
