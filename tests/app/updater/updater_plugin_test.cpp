// The updater's platform side: the release manifest and versions, minisign
// signatures checked against keys the test makes, the package archive and
// its install over a folder of programs, and the client against the fake
// download service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/updater/plugin/client.h"
#include "app/updater/plugin/install.h"
#include "app/updater/plugin/manifest.h"
#include "app/updater/plugin/signature.h"
#include "common/base64.h"
#include "support/fake_hosted/download_service.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace quenlor::app::updater;
using quenlor::testing::DownloadFaults;
using quenlor::testing::FakeDownloads;
using quenlor::testing::MinisignKeys;
using quenlor::testing::tar_of;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Turns a failure into text that can be compared. When nothing is thrown, the fixed answer matches
// no expected error, so a call that wrongly succeeds fails its test with a readable message.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// A file that can't be opened reads as an empty string, so comparing with expected content also
// catches its absence.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary and closes at the end of the statement, so the bytes are on disk
// before the next line runs.
void write_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// ---- versions and the manifest

TEST(UpdaterVersions, DottedNumbersCompareAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // As text, 1.10.0 would sort below 1.9.0 and 2.0.0 above 10.0.0; compared part by part as
  // numbers they come out the right way. A part that isn't there counts as zero, so 1.2 equals
  // 1.2.0.
  for (const Case& c : std::vector<Case>{{"1.10.0", "1.9.0", 1},
                                         {"99.0.0", "0.1.0", 1},
                                         {"1.2", "1.2.0", 0},
                                         {"0.1.0", "0.1.0", 0},
                                         {"2.0.0", "10.0.0", -1},
                                         {"1.0.0.1", "1.0.0", 1}}) {
    const int got = compare_versions(c.a, c.b);
    // Reduces the result to -1, 0 or 1, since only the sign of compare_versions matters here.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
  }
  // A version must be whole numbers with single dots between them. The last entry has only digits
  // but is larger than 64 bits can hold, and must be rejected rather than wrap round to a small
  // number.
  for (const char* bad : {"", "1..0", "v1.0", "1.0-beta", ".1", "1.", "99999999999999999999"}) {
    EXPECT_FALSE(version_parts(bad)) << bad;
  }
}

TEST(UpdaterManifest, OffersOnlyAVersionAboveTheRunningOne) {
  const auto manifest = read_release_manifest(
      R"({"version":"99.0.0","published":"2026-12-01T10:00:00Z","packages":[)"
      R"({"platform":"darwin-aarch64","url":"https://x/a","size":1,"signature":"s"},)"
      R"({"platform":"linux-x86_64","url":"https://x/b","size":2,"signature":"t"}]})");
  const auto update = offered_update(manifest, "0.1.0");
  ASSERT_TRUE(update);
  EXPECT_EQ(update->version, "99.0.0");
  // The package is chosen by platform, not by position: the fitting one is second in the list.
  EXPECT_EQ(update->package.url, "https://x/b");
  EXPECT_FALSE(offered_update(manifest, "99.0.0"));   // the running version
  EXPECT_FALSE(offered_update(manifest, "100.0.0"));  // nothing older is ever offered
}

TEST(UpdaterManifest, FaultsNameWhatIsWrong) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Errors are compared by their beginning, because for broken JSON the parser's own words follow
  // the prefix.
  for (const Case& c : std::vector<Case>{
           {R"({"published":"x","packages":[]})", "invalid release manifest: missing field `version`"},
           {R"({"version":"99.0.0","published":"x","packages":[{"platform":"linux-x86_64"}]})",
            "invalid release manifest: missing field `url`"},
           {R"([1,2)", "invalid release manifest: "},
           {R"({"version":"latest","published":"x","packages":[]})", "invalid release version: latest"},
           {R"({"version":"99.0.0","published":"x","packages":[]})", "release 99.0.0 has no package for linux-x86_64"},
       }) {
    // Reading and choosing run inside one call, so a row passes whichever of the two steps reports
    // its fault. The running version is low, so that 99.0.0 gets as far as the search for a
    // package.
    EXPECT_THAT(error_of([&] { (void)offered_update(read_release_manifest(c.text), "0.1.0"); }), StartsWith(c.error))
        << c.text;
  }
}

// ---- signatures

TEST(UpdaterSignature, AcceptsBothFormsOfTheUpdateKey) {
  const MinisignKeys keys("signature test key");
  const std::string package = "the package bytes";
  // The second argument of sign picks the form of the signature; both must pass with the same
  // public key.
  EXPECT_NO_THROW(verify_package(package, keys.sign(package, true), keys.public_key_text()));
  EXPECT_NO_THROW(verify_package(package, keys.sign(package, false), keys.public_key_text()));
  // A package of no bytes can be signed too, and the check must not treat it as an error.
  EXPECT_NO_THROW(verify_package("", keys.sign(""), keys.public_key_text()));
}

TEST(UpdaterSignature, RefusesWhatTheKeyDidNotSign) {
  const MinisignKeys keys("signature test key");
  const MinisignKeys other("another key");
  const std::string package = "the package bytes";
  const std::string good = keys.sign(package);
  // A signature whose trusted comment was changed after signing.
  std::string decoded = *quenlor::from_base64(good);
  // Old and new text are both ten characters long, so one byte changes and the layout stays
  // readable. What fails is then the signature over the trusted comment, not the parsing.
  decoded.replace(decoded.find("timestamp:"), 10, "timestamp=");
  const std::string comment_changed = quenlor::to_base64(decoded);
  struct Case {
    std::string package;
    std::string signature;
    std::string key;
    std::string error;
  };
  // The rows vary the package, the signature or the key, and keep the other two valid. A signature
  // by another key is told apart by its key id and gets its own message, while a changed package
  // under the right key gives the general failure.
  for (const Case& c : std::vector<Case>{
           {package + "x", good, keys.public_key_text(), "signature verification failed"},
           {package, keys.sign(package + "x"), keys.public_key_text(), "signature verification failed"},
           {package, comment_changed, keys.public_key_text(), "signature verification failed"},
           {package, other.sign(package), keys.public_key_text(), "signature key id does not match the update key"},
           {package, "not base64!", keys.public_key_text(), "invalid update signature: the signature is not base64"},
           {package, quenlor::to_base64("untrusted comment: x\nAAAA\n"), keys.public_key_text(),
            "invalid update signature: expected"},
           {package, good, quenlor::to_base64("untrusted comment: x\n" + quenlor::to_base64("Ed12345678") + "\n"),
            "invalid update public key: the key line holds 10 bytes, not 42"},
           {package, good, "", "invalid update public key: expected"},
       }) {
    EXPECT_THAT(error_of([&] { verify_package(c.package, c.signature, c.key); }), StartsWith(c.error)) << c.error;
  }
}

// ---- the package and its install

TEST(UpdaterPackage, ReadsTheProgramsOfAUstarArchive) {
  const std::string package = tar_of({{"zirserve", "zz"}, {"quenlor", std::string(1000, 'q')}});
  // The entries point into the package's memory, so it has to be a named variable that outlives
  // them; a temporary would be gone after this statement.
  const auto entries = read_package(package);  // views into `package`
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "zirserve");
  EXPECT_EQ(entries[0].bytes, "zz");
  // The archive pads contents to blocks of 512 bytes, so these 1000 bytes occupy 1024. The size
  // given must be the true one, without the padding.
  EXPECT_EQ(entries[1].bytes.size(), 1000u);
}

TEST(UpdaterPackage, RefusesAnythingButTheProgramsAsRegularFiles) {
  std::string cut = tar_of({{"quenlor", std::string(2000, 'q')}});
  // The header takes 512 bytes, which leaves 988 of the 2000 bytes of content. The header is whole
  // and its name can be reported, but the content ends early.
  cut.resize(1500);
  std::string bad_sum = tar_of({{"quenlor", "q"}});
  // Changes the first letter of the name after the checksum was made. The expected error is the
  // checksum's, not that of an unexpected name, so the sum must be checked before the name is
  // used.
  bad_sum[0] = 'Q';
  struct Case {
    std::string package;
    std::string error;
  };
  // An entry is accepted by exact name, so a path in front of a known program is refused even when
  // its last part fits. The 100 bytes are shorter than one header; the 512 bytes fill one but lack
  // the ustar mark, which is reported ahead of the checksum.
  for (const Case& c : std::vector<Case>{
           {tar_of({{"../quenlor", "x"}}), "package holds an unexpected entry: ../quenlor"},
           {tar_of({{"lib/evil.so", "x"}}), "package holds an unexpected entry: lib/evil.so"},
           {tar_of({{"quenlor", "x"}}, '2'), "package holds an unexpected entry: quenlor"},  // a symbolic link
           {tar_of({{"quenlor", "a"}, {"quenlor", "b"}}), "package holds quenlor twice"},
           {tar_of({}), "package holds no program"},
           {cut, "package is not a valid archive: entry quenlor is cut short"},
           {bad_sum, "package is not a valid archive: a header's checksum does not match"},
           {std::string(100, 'x'), "package is not a valid archive: it ends inside a header"},
           {std::string(512, 'x'), "package is not a valid archive: an entry is not in the ustar form"},
       }) {
    EXPECT_EQ(error_of([&] { (void)read_package(c.package); }), c.error);
  }
}

TEST(UpdaterInstall, ReplacesTheProgramsWithNewExecutableFiles) {
  test_support::TempFolder folder;
  write_file(folder.path() / "quenlor", "old quenlor");
  write_file(folder.path() / "zirserve", "old zirserve");
  write_file(folder.path() / "keep.txt", "untouched");
  // Two of the programs exist already and twslink doesn't, so the install has to add new files as
  // well as replace old ones.
  install_package(tar_of({{"quenlor", "new quenlor"}, {"zirserve", "new zirserve"}, {"twslink", "new twslink"}}),
                  folder.path());
  EXPECT_EQ(read_file(folder.path() / "quenlor"), "new quenlor");
  EXPECT_EQ(read_file(folder.path() / "zirserve"), "new zirserve");
  EXPECT_EQ(read_file(folder.path() / "twslink"), "new twslink");
  EXPECT_EQ(read_file(folder.path() / "keep.txt"), "untouched");
  struct stat info {};
  ASSERT_EQ(::stat((folder.path() / "quenlor").c_str(), &info), 0);
  // The old files were written as plain data with no execute bit, so the mode has to come from the
  // install. The mask leaves out the bits for the file type.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder.path())) names.push_back(e.path().filename().string());
  // Three programs and keep.txt make four; a fifth name would be a temporary file not renamed or
  // removed.
  EXPECT_EQ(names.size(), 4u) << "a temporary file was left behind";
}

TEST(UpdaterInstall, AFailureBeforeTheFirstRenameChangesNothing) {
  test_support::TempFolder folder;
  write_file(folder.path() / "quenlor", "old quenlor");
  // A temporary name that cannot be created (a folder of that name with
  // something inside stands in the way of the second program's file).
  const std::string tag = ".update-" + std::to_string(::getpid());
  // The name must match the one the install builds from the program and the process id. The folder
  // isn't empty, so it can't simply be removed or replaced by a file.
  fs::create_directories(folder.path() / (".quenlor" + tag) / "inside");
  const auto error = error_of([&] {
    // The order matters: zirserve comes first, so its temporary file is already written when
    // quenlor's fails. Only then do the last checks show that nothing is renamed until all files
    // are written.
    install_package(tar_of({{"zirserve", "new zirserve"}, {"quenlor", "new quenlor"}}), folder.path());
  });
  EXPECT_THAT(error, StartsWith("cannot write "));
  EXPECT_EQ(read_file(folder.path() / "quenlor"), "old quenlor");
  EXPECT_FALSE(fs::exists(folder.path() / "zirserve"));
  // The first program's temporary file has to be cleaned up too, even though writing it succeeded.
  EXPECT_FALSE(fs::exists(folder.path() / ("." + std::string("zirserve") + tag)));
}

// The error names the temporary file, not the program, because that is what the install creates
// first.
TEST(UpdaterInstall, AReadOnlyFolderRefusesTheInstall) {
  // procfs refuses new files to everyone, root included.
  EXPECT_THAT(error_of([&] { install_package(tar_of({{"quenlor", "x"}}), "/proc/self/fdinfo"); }),
              StartsWith("cannot write /proc/self/fdinfo/.quenlor.update-"));
}

// ---- the client against the fake download service

UpdateClientOptions options_for(const FakeDownloads& downloads) {
  // The public key comes from the fake service itself, so packages it signs will verify. The short
  // limits keep a broken test from hanging, and the bound on the package size stays at its
  // default.
  return {.base_url = downloads.base_url(), .public_key = downloads.keys().public_key_text(),
          .request_timeout = std::chrono::seconds(5), .stall_limit = std::chrono::seconds(5)};
}

TEST(UpdaterClient, ChecksTheReleaseEndpoint) {
  FakeDownloads downloads;
  UpdateClient client(options_for(downloads));
  EXPECT_FALSE(client.check("0.1.0"));  // 204: no release
  downloads.publish({.version = "99.0.0", .package = tar_of({{"quenlor", "new"}})});
  const auto update = client.check("0.1.0");
  ASSERT_TRUE(update);
  EXPECT_EQ(update->version, "99.0.0");
  EXPECT_FALSE(client.check("99.0.0"));
  downloads.fault({.manifest_status = 404});
  EXPECT_EQ(error_of([&] { (void)client.check("0.1.0"); }), "release endpoint answered 404 Not Found");
  // Each call replaces the whole set of faults, so an empty set brings back normal answers.
  downloads.fault({});
  downloads.publish({.version = "99.0.0", .package = "x", .platform = "windows-x86_64"});
  // A newer release without a package for this platform is an error, not the same as having no
  // update.
  EXPECT_EQ(error_of([&] { (void)client.check("0.1.0"); }), "release 99.0.0 has no package for linux-x86_64");
  downloads.stop();
  // The wording of a refused connection depends on the system, so only the host is looked for.
  EXPECT_THAT(error_of([&] { (void)client.check("0.1.0"); }), HasSubstr("127.0.0.1"));
}

TEST(UpdaterClient, RefusesToStartWithoutAKey) {
  FakeDownloads downloads;
  auto options = options_for(downloads);
  options.public_key.clear();
  // The key is checked in the constructor, so a client that could verify nothing never gets as far
  // as a request.
  EXPECT_EQ(error_of([&] { UpdateClient client(options); }), "no update public key is configured");
}

TEST(UpdaterClient, DownloadsAndChecksThePackage) {
  FakeDownloads downloads;
  const std::string package = tar_of({{"quenlor", std::string(300000, 'q')}});
  downloads.publish({.version = "99.0.0", .package = package});
  UpdateClient client(options_for(downloads));
  const auto update = client.check("0.1.0");
  ASSERT_TRUE(update);
  std::uint64_t seen = 0;
  std::optional<std::uint64_t> total;
  const auto bytes = client.download(
      *update, [&](std::size_t n, std::optional<std::uint64_t> t) { seen += n, total = t; }, [] { return false; });
  EXPECT_EQ(bytes, package);
  EXPECT_EQ(seen, package.size());
  EXPECT_EQ(total, package.size());

  downloads.fault({.wrong_signature = true});
  // A fresh check is needed after each change of faults, because the signature travels with the
  // update that check returns. The old one would still verify.
  const auto forged = client.check("0.1.0");
  EXPECT_EQ(error_of([&] { (void)client.download(*forged, [](auto, auto) {}, [] { return false; }); }),
            "signature verification failed");
  downloads.fault({.foreign_key = true});
  const auto foreign = client.check("0.1.0");
  EXPECT_EQ(error_of([&] { (void)client.download(*foreign, [](auto, auto) {}, [] { return false; }); }),
            "signature key id does not match the update key");
}

TEST(UpdaterClient, APackageOverTheBoundEndsTheDownload) {
  FakeDownloads downloads;
  // The content is no archive, which doesn't matter: the size ends the download before anything
  // reads it.
  downloads.publish({.version = "99.0.0", .package = std::string(3 << 20, 'p')});
  auto options = options_for(downloads);
  options.max_bytes = 2 << 20;
  UpdateClient client(options);
  // Announced by the server, by the manifest, or only found out while
  // receiving (no size given anywhere).
  for (const DownloadFaults& faults :
       {DownloadFaults{.manifest_size = 1}, DownloadFaults{}, DownloadFaults{.total = DownloadFaults::Total::none, .manifest_size = 1}}) {
    downloads.fault(faults);
    const auto update = client.check("0.1.0");
    std::uint64_t seen = 0;
    EXPECT_EQ(error_of([&] {
                (void)client.download(*update, [&](std::size_t n, auto) { seen += n; }, [] { return false; });
              }),
              "package larger than 2 MiB");
    // The chunk that would pass the bound is not reported, so the sum stays within 2 MiB even when
    // the excess only shows while receiving.
    EXPECT_LE(seen, std::uint64_t{2} << 20);
  }
  // Whole mebibytes are written as such and small sizes in bytes, so the message stays exact for
  // either.
  EXPECT_EQ(size_text(std::uint64_t{512} << 20), "512 MiB");
  EXPECT_EQ(size_text(700), "700 bytes");
}

}  // namespace
