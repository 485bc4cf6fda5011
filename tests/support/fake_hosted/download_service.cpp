/*
 * Serves a release manifest and the package it names, signed in the minisign form, with faults
 * that a test can switch on. MinisignKeys derives its pair from a seed alone, so the settings, the
 * manifest handler and FakeDownloads::keys agree without passing a key around.
 * FakeDownloads::publish and fault write into the state under "download", and the handlers read
 * that state afresh at each request, so a change shows from the next request on. tar_of builds an
 * archive to publish.
 */
#include "support/fake_hosted/download_service.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <sodium.h>

#include "common/base64.h"

namespace quenlor::testing {

MinisignKeys::MinisignKeys(std::string_view seed) {
  // sodium_init returns 1 when the library was already started, so only a negative result is a
  // failure and several key pairs can be made in one process.
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  unsigned char hashed[crypto_sign_SEEDBYTES];
  // Hashing brings a seed of whatever length to the exact size crypto_sign_seed_keypair takes, and
  // the same seed gives the same pair.
  crypto_generichash(hashed, sizeof hashed, reinterpret_cast<const unsigned char*>(seed.data()), seed.size(),
                     nullptr, 0);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, hashed);
  secret.assign(reinterpret_cast<char*>(sk), sizeof sk);
  public_key.assign(reinterpret_cast<char*>(pk), sizeof pk);
  unsigned char id[8];
  // The id is a hash of the public key, not a random number, so it too repeats for the same seed
  // and changes with another.
  crypto_generichash(id, sizeof id, pk, sizeof pk, nullptr, 0);
  key_id.assign(reinterpret_cast<char*>(id), sizeof id);
}

std::string MinisignKeys::public_key_text() const {
  // The inner line packs 2 + 8 + 32 = 42 bytes, which is 56 base64 characters. The two lines are
  // then encoded again as a whole, so the setting is one line of text.
  return to_base64("untrusted comment: minisign public key of fake-hosted's download service\n" +
                   to_base64("Ed" + key_id + public_key) + "\n");
}

std::string MinisignKeys::sign(std::string_view bytes, bool prehash, std::string_view trusted_comment) const {
  const auto* sk = reinterpret_cast<const unsigned char*>(secret.data());
  const auto detached = [sk](std::string_view message) {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         sk);
    return std::string(reinterpret_cast<char*>(signature), sizeof signature);
  };
  std::string signed_bytes(bytes);
  // In the prehashed form the 64-byte hash of the bytes is signed in place of the bytes
  // themselves.
  if (prehash) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       nullptr, 0);
    signed_bytes.assign(reinterpret_cast<char*>(digest), sizeof digest);
  }
  const std::string signature = detached(signed_bytes);
  // The second signature covers the first one followed by the trusted comment, which ties the
  // comment to it. The comment written below must be the same bytes as signed here, without its
  // label or line end.
  const std::string global = detached(signature + std::string(trusted_comment));
  // The marker must agree with what was signed: "ED" for the hash, "Ed" for the plain bytes. The
  // line packs 2 + 8 + 64 = 74 bytes, or 100 base64 characters.
  return to_base64("untrusted comment: signature from fake-hosted's download service\n" +
                   to_base64(std::string(prehash ? "ED" : "Ed") + key_id + signature) + "\ntrusted comment: " +
                   std::string(trusted_comment) + "\n" + to_base64(global) + "\n");
}

std::string tar_of(const std::vector<std::pair<std::string, std::string>>& files, char type) {
  std::string out;
  for (const auto& [name, bytes] : files) {
    std::string header(512, '\0');
    // The name field holds 100 bytes; a longer name is cut there.
    std::memcpy(header.data(), name.data(), std::min<std::size_t>(name.size(), 100));
    std::snprintf(header.data() + 100, 8, "%07o", 0755);
    std::snprintf(header.data() + 108, 8, "%07o", 0);
    std::snprintf(header.data() + 116, 8, "%07o", 0);
    // Numbers are octal text: 1000 bytes are written as "00000001750". Owner, group and time are
    // zero, so the same files give the same archive bytes.
    std::snprintf(header.data() + 124, 12, "%011llo", static_cast<unsigned long long>(bytes.size()));
    std::snprintf(header.data() + 136, 12, "%011o", 0);
    header[156] = type;
    std::memcpy(header.data() + 257, "ustar", 6);
    std::memcpy(header.data() + 263, "00", 2);
    // The checksum is taken with its own field read as eight spaces, so this comes after the other
    // fields are filled in and before the sum.
    std::memset(header.data() + 148, ' ', 8);
    unsigned sum = 0;
    // Read as unsigned, so that a name byte above 127 adds its value and does not subtract.
    for (unsigned char c : header) sum += c;
    std::snprintf(header.data() + 148, 8, "%06o", sum);
    header[155] = ' ';
    out += header;
    out += bytes;
    // Pads to a full 512-byte block: 1000 bytes get 24 zeros. The outer remainder keeps a size
    // that already fits, such as 512, from gaining a whole extra block.
    out.append((512 - bytes.size() % 512) % 512, '\0');
  }
  // Two zero blocks mark the end of a tar archive.
  out.append(1024, '\0');
  return out;
}

namespace download_detail {

// "package_base64" wins over "package" when it is a text. Bad base64 throws, which reaches the
// client as a 500 from serve.
std::string package_of(const HostedJson& release) {
  if (const auto b64 = release.find("package_base64"); b64 != release.end() && b64->is_string()) {
    const auto bytes = from_base64(b64->get<std::string>());
    if (!bytes) throw std::invalid_argument("the release's package_base64 is not base64");
    return *bytes;
  }
  return release.value("package", std::string());
}

// A state update replaces "faults" as a whole, so one written by hand must carry "manifest_size"
// and "stall_after_bytes" too: the handlers read these two with [] and no default.
HostedJson default_faults() {
  return {{"manifest_status", 200}, {"wrong_signature", false}, {"foreign_key", false},
          {"total", "announced"},   {"chunk_size", 65536},      {"chunk_gap_ms", 0},
          {"stall_after_bytes", nullptr}, {"manifest_size", nullptr}};
}

class DownloadService final : public HostedService {
 public:
  std::string name() const override { return "download"; }
  std::string mount() const override { return "/download"; }
  HostedJson initial_state() const override {
    return {{"seed", std::string(kDownloadSeed)}, {"release", nullptr}, {"faults", default_faults()}};
  }
  std::vector<std::pair<std::string, std::string>> settings(const std::string& base,
                                                            const HostedJson& state) const override {
    // The key text follows the seed held when settings is called; after a change of seed the
    // settings must be fetched again.
    return {{"QUENLOR_UPDATE_URL", base + "/download"},
            {"QUENLOR_UPDATE_PUBLIC_KEY", MinisignKeys(state["seed"].get<std::string>()).public_key_text()}};
  }
  void add_routes(HostedRoutes& routes) const override {
    routes.add("GET /releases/latest/download/latest.json", [](HostedCall& call) {
      const HostedJson& own = call.own();
      const HostedJson& faults = own["faults"];
      // The scripted status comes before the check for a release, so it is answered even when
      // nothing is published.
      const int status = faults.value("manifest_status", 200);
      if (status != 200) return HostedReply::json(status, HostedJson::object());
      const HostedJson& release = own["release"];
      if (!release.is_object()) return HostedReply{.status = 204, .body = ""};
      const std::string seed = own["seed"].get<std::string>();
      // Another seed gives another pair, so both the signature and the key id differ from the key
      // in the settings.
      const MinisignKeys signer(faults.value("foreign_key", false) ? seed + " (another key)" : seed);
      const std::string package = package_of(release);
      // Signs other bytes than the package handler serves, so the signature is well formed but
      // does not verify.
      const std::string signature =
          signer.sign(faults.value("wrong_signature", false) ? package + "tampered" : package);
      // The link uses the host the client called, so it leads back to this server on whatever port
      // it runs.
      const std::string origin = "http://" + call.request.header("host");
      const HostedJson& claimed = faults["manifest_size"];
      return HostedReply::json(
          200, {{"version", release["version"]},
                {"published", "2026-12-01T10:00:00Z"},
                {"packages",
                 {{{"platform", release.value("platform", "linux-x86_64")},
                   {"url", origin + "/download/packages/" + release.value("name", "quenlor-linux-x86_64.tar")},
                   {"size", claimed.is_number_unsigned() ? claimed.get<std::uint64_t>() : package.size()},
                   {"signature", signature}}}}});
    });
    routes.add("GET /packages/{name}", [](HostedCall& call) {
      const HostedJson& own = call.own();
      const HostedJson& release = own["release"];
      // The fallback name is the one the manifest handler uses, so a release without a "name" is
      // still found under its link.
      if (!release.is_object() ||
          release.value("name", "quenlor-linux-x86_64.tar") != call.request.params.at("name")) {
        return HostedReply::error(404, "no such package");
      }
      const HostedJson& faults = own["faults"];
      HostedReply reply;
      reply.body = package_of(release);
      reply.content_type = "application/octet-stream";
      reply.chunk_size = std::max<std::size_t>(faults.value("chunk_size", std::size_t{65536}), 1);
      reply.chunk_gap = std::chrono::milliseconds(faults.value("chunk_gap_ms", 0));
      if (faults["stall_after_bytes"].is_number_unsigned()) {
        reply.stall_after_bytes = faults["stall_after_bytes"].get<std::size_t>();
      }
      const std::string total = faults.value("total", "announced");
      reply.announce_length = total != "none";
      // A length of 0 announced: the answer for a package held empty.
      if (total == "zero") reply.body.clear();
      return reply;
    });
  }
};

}  // namespace download_detail

std::unique_ptr<HostedService> download_service() { return std::make_unique<download_detail::DownloadService>(); }

// The services are built in a lambda because a vector of unique_ptr cannot be filled from an
// initializer list, which would copy them. The keys use the same seed as the service's initial
// state.
FakeDownloads::FakeDownloads()
    : hosted_([] {
        std::vector<std::unique_ptr<HostedService>> services;
        services.push_back(download_service());
        return services;
      }()),
      keys_(kDownloadSeed) {}

void FakeDownloads::publish(const PublishedRelease& release) {
  package_name_ = release.name;
  HostedJson published = HostedJson::object();
  published["version"] = release.version;
  published["platform"] = release.platform;
  published["name"] = release.name;
  // Base64 because a package is raw bytes, while a JSON text must be valid UTF-8.
  published["package_base64"] = to_base64(release.package);
  HostedJson state = HostedJson::object();
  // Only "release" is replaced; faults set earlier stay in force.
  state["download"]["release"] = published;
  hosted_.merge_state(state);
}

// Writes a full set of faults, so a member left at its default switches off what an earlier call
// had set; a default DownloadFaults clears them.
void FakeDownloads::fault(const DownloadFaults& faults) {
  HostedJson f = HostedJson::object();
  f["manifest_status"] = faults.manifest_status;
  f["wrong_signature"] = faults.wrong_signature;
  f["foreign_key"] = faults.foreign_key;
  f["total"] = faults.total == DownloadFaults::Total::none   ? "none"
               : faults.total == DownloadFaults::Total::zero ? "zero"
                                                              : "announced";
  f["chunk_size"] = faults.chunk_size;
  f["chunk_gap_ms"] = faults.chunk_gap.count();
  f["stall_after_bytes"] = faults.stall_after_bytes ? HostedJson(*faults.stall_after_bytes) : HostedJson(nullptr);
  f["manifest_size"] = faults.manifest_size ? HostedJson(*faults.manifest_size) : HostedJson(nullptr);
  HostedJson state = HostedJson::object();
  state["download"]["faults"] = f;
  hosted_.merge_state(state);
}

std::size_t FakeDownloads::manifest_requests() const {
  return hosted_.log_of("GET /download/releases/latest/download/latest.json").size();
}

std::size_t FakeDownloads::package_requests() const {
  // Counts requests for the latest published name only, whatever status they got; before the first
  // publish there is no name to look for.
  return package_name_.empty() ? 0 : hosted_.log_of("GET /download/packages/" + package_name_).size();
}

}  // namespace quenlor::testing
