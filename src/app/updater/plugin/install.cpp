/*
 * Replaces the installed programs with those of an uncompressed tar package and starts the new one
 * in place of the running process. The whole archive is read and checked before the folder is
 * touched. Each program is then written under a temporary name, and the renames start only when
 * all of them are written. Restarting is a separate step for the caller, after the installation
 * has returned.
 */
#include "app/updater/plugin/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "common/file_io.h"

namespace quenlor::app::updater {
namespace install_detail {

constexpr std::size_t kBlock = 512;
// Entry names must equal one of these exactly. Since none contains a slash, an entry cannot land
// outside the target folder.
constexpr std::array<std::string_view, 5> kPrograms = {"quenlor", "zirserve", "futulink", "twslink",
                                                       "quenlor-sqlcipher"};

[[noreturn]] void invalid(const std::string& why) { throw UpdaterError("package is not a valid archive: " + why); }

// A NUL-ended field of a header.
std::string_view field(std::string_view header, std::size_t at, std::size_t length) {
  std::string_view f = header.substr(at, length);
  // A field filled to its last byte has no NUL; find then returns npos and the minimum keeps the
  // full length.
  return f.substr(0, std::min(f.find('\0'), f.size()));
}

// Accepts leading spaces, octal digits, then only spaces or NULs. "0000644" and a NUL gives 420.
std::uint64_t octal(std::string_view header, std::size_t at, std::size_t length, const char* what) {
  std::string_view f = header.substr(at, length);
  std::size_t i = 0;
  while (i < f.size() && f[i] == ' ') ++i;
  std::uint64_t value = 0;
  bool digits = false;
  for (; i < f.size() && f[i] >= '0' && f[i] <= '7'; ++i) {
    // Tested before the multiplication: a value of at most 2^60 grows to at most 2^63 + 7, which
    // still fits in 64 bits.
    if (value > (std::uint64_t{1} << 60)) invalid(std::string("the ") + what + " is too large");
    value = value * 8 + static_cast<std::uint64_t>(f[i] - '0');
    digits = true;
  }
  for (; i < f.size(); ++i) {
    if (f[i] != ' ' && f[i] != '\0') invalid(std::string("the ") + what + " is not an octal number");
  }
  // A field of nothing but spaces and NULs passes the loop above and is caught here, instead of
  // counting as zero.
  if (!digits) invalid(std::string("the ") + what + " is missing");
  return value;
}

bool all_zero(std::string_view block) {
  return std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; });
}

std::string errno_text(int error) { return std::strerror(error); }

struct Temporary {
  std::filesystem::path path;
  std::filesystem::path target;
};

void remove_all_of(const std::vector<Temporary>& written) {
  for (const auto& t : written) ::unlink(t.path.c_str());
}

// O_EXCL makes the call fail if the name already exists, which is why install_package unlinks it
// first. The data is synced before returning, so a later rename does not put a name on contents
// that are still unwritten.
void write_new(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (fd < 0) throw UpdaterError("cannot write " + path.string() + ": " + errno_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked, so the loop goes on from the count reached so far.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      throw UpdaterError("cannot write " + path.string() + ": " + errno_text(error));
    }
    done += static_cast<std::size_t>(n);
  }
  // The mode is set again: the creation mode passes through the umask.
  if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    throw UpdaterError("cannot write " + path.string() + ": " + errno_text(error));
  }
  if (::close(fd) != 0) throw UpdaterError("cannot write " + path.string() + ": " + errno_text(errno));
}

}  // namespace install_detail

std::vector<PackageEntry> read_package(std::string_view package) {
  using namespace install_detail;
  std::vector<PackageEntry> entries;
  std::set<std::string, std::less<>> seen;
  std::size_t at = 0;
  for (;;) {
    // An archive that stops right after an entry is accepted without end blocks. An empty package
    // also leaves here and fails below for holding no program.
    if (at == package.size()) break;
    if (package.size() - at < kBlock) invalid("it ends inside a header");
    const std::string_view header = package.substr(at, kBlock);
    if (all_zero(header)) break;  // the end-of-archive blocks
    if (header.substr(257, 5) != "ustar") invalid("an entry is not in the ustar form");
    const std::uint64_t checksum = octal(header, 148, 8, "checksum");
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
      // The tar checksum is taken with its own eight bytes counted as spaces, so they add 256
      // whatever they hold. The cast keeps bytes above 127 from counting as negative.
      sum += (i >= 148 && i < 156) ? std::uint64_t{' '} : static_cast<unsigned char>(header[i]);
    }
    if (sum != checksum) invalid("a header's checksum does not match");
    std::string name(field(header, 0, 100));
    const std::string prefix(field(header, 345, 155));
    // Joined before the name is tested, so prefix "bin" with name "quenlor" becomes "bin/quenlor"
    // and is refused.
    if (!prefix.empty()) name = prefix + "/" + name;
    const char type = header[156];
    // Type '0' or NUL is a regular file; links, folders and extension headers are refused even
    // under a listed name.
    if ((type != '0' && type != '\0') ||
        std::find(kPrograms.begin(), kPrograms.end(), name) == kPrograms.end()) {
      throw UpdaterError("package holds an unexpected entry: " + name);
    }
    if (!seen.insert(name).second) throw UpdaterError("package holds " + name + " twice");
    const std::uint64_t size = octal(header, 124, 12, "size");
    at += kBlock;
    // The position never passes the end of the package, so the subtraction cannot wrap.
    if (size > package.size() - at) invalid("entry " + name + " is cut short");
    entries.push_back({name, package.substr(at, size)});
    // Contents fill whole blocks: 700 bytes take 1024, 1024 stay 1024 and 0 take none.
    const std::uint64_t padded = (size + kBlock - 1) / kBlock * kBlock;
    // The last entry may lack its padding; the position then stops exactly at the end, which the
    // loop's first test needs.
    at += std::min<std::uint64_t>(padded, package.size() - at);
  }
  if (entries.empty()) throw UpdaterError("package holds no program");
  return entries;
}

void install_package(std::string_view package, const std::filesystem::path& folder) {
  using namespace install_detail;
  auto entries = read_package(package);
  // "quenlor" goes last: until it is in place the old program stays whole.
  std::stable_partition(entries.begin(), entries.end(), [](const PackageEntry& e) { return e.name != "quenlor"; });
  std::vector<Temporary> written;
  const std::string tag = ".update-" + std::to_string(::getpid());
  try {
    for (const auto& entry : entries) {
      // The temporary file lies in the target folder because rename works only within one file
      // system. For process 4242 the name is ".quenlor.update-4242".
      Temporary t{folder / ("." + entry.name + tag), folder / entry.name};
      ::unlink(t.path.c_str());
      write_new(t.path, entry.bytes);
      written.push_back(t);
    }
  } catch (...) {
    remove_all_of(written);
    throw;
  }
  for (std::size_t i = 0; i < written.size(); ++i) {
    // Rename swaps the name in one step, and a process running the old file keeps it open.
    if (::rename(written[i].path.c_str(), written[i].target.c_str()) != 0) {
      const int error = errno;
      // The ones not yet renamed are removed; those renamed stay new.
      remove_all_of({written.begin() + static_cast<std::ptrdiff_t>(i), written.end()});
      throw UpdaterError("cannot replace " + written[i].target.string() + ": " + errno_text(error));
    }
  }
  // The contents were synced one by one; the new names last through a crash only once the folder
  // is flushed too.
  files::flush_folder(folder);
}

std::filesystem::path program_folder() {
  std::error_code error;
  // When the running file has been replaced, Linux adds " (deleted)" to the link's text. That
  // touches only the file name, which parent_path drops.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw UpdaterError("cannot find the running program: " + error.message());
  return exe.parent_path();
}

// Returns only on failure, with the reason, since a successful execv replaces the process and
// keeps its id.
std::string restart_into(const std::filesystem::path& folder) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t at = 0;
  while (at < cmdline.size()) {
    // Arguments are separated by NULs, and an empty one between two NULs is kept as an empty
    // argument.
    const std::size_t end = std::min(cmdline.find('\0', at), cmdline.size());
    args.emplace_back(cmdline.substr(at, end - at));
    at = end + 1;
  }
  const std::string program = (folder / "quenlor").string();
  if (args.empty()) args.push_back(program);
  // These pointers lead into the strings of args, which must not change from here on; execv needs
  // the closing null.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return "cannot start " + program + ": " + install_detail::errno_text(errno);
}

}  // namespace quenlor::app::updater
