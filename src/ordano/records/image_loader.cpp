/*
 * Reads an image file into memory under a size limit, names its format from its leading bytes and
 * can render the result as a data URL. The loader chains the first two steps and passes the bytes
 * on unchanged, neither decoded nor resized. Failures come back as ImageProcessingError values:
 * Read for file trouble, Decode for an unknown signature. The lookup by file extension stands
 * apart and never opens the file.
 */
#include "ordano/records/image_loader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ascii_case.h"
#include "common/base64.h"
#include "common/file_io.h"

namespace ordano {
namespace {

ImageProcessingError read_failure(const std::filesystem::path& path, std::string_view why) {
  return ImageProcessingError{ImageProcessingError::Kind::Read, false,
                              "failed to read image at " + path.native() + ": " + std::string(why)};
}

constexpr std::string_view kTooLarge = "file too large";

// Owns an open descriptor and closes it on every return path. Copying is deleted because two
// owners would close the same number twice; a negative value from a failed open is held but not
// closed.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct MediaType {
  std::string_view extension;
  std::string_view type;
};

// Common extensions and their first media type, sorted by extension.
constexpr MediaType kMediaTypes[] = {
    {"7z", "application/x-7z-compressed"}, {"aac", "audio/aac"},
    {"apng", "image/apng"},                {"avif", "image/avif"},
    {"bmp", "image/bmp"},                  {"c", "text/x-c"},
    {"cpp", "text/x-c++"},                 {"css", "text/css"},
    {"csv", "text/csv"},                   {"doc", "application/msword"},
    {"flac", "audio/flac"},                {"gif", "image/gif"},
    {"gz", "application/gzip"},            {"h", "text/x-c"},
    {"heic", "image/heic"},                {"heif", "image/heif"},
    {"htm", "text/html"},                  {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},   {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},                {"jpg", "image/jpeg"},
    {"js", "text/javascript"},             {"json", "application/json"},
    {"jxl", "image/jxl"},                  {"md", "text/markdown"},
    {"mov", "video/quicktime"},            {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},                  {"ogg", "audio/ogg"},
    {"pdf", "application/pdf"},            {"png", "image/png"},
    {"py", "text/x-python"},               {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},          {"tif", "image/tiff"},
    {"tiff", "image/tiff"},                {"toml", "application/toml"},
    {"tsv", "text/tab-separated-values"},  {"txt", "text/plain"},
    {"wav", "audio/wav"},                  {"webm", "video/webm"},
    {"webp", "image/webp"},                {"xml", "application/xml"},
    {"yaml", "application/yaml"},          {"yml", "application/yaml"},
    {"zip", "application/zip"},
};

std::optional<std::string_view> image_format(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (bytes.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
  // Bytes 4 to 7 hold the RIFF size and are skipped. The length test must come first, since
  // substr(8, 4) throws on input shorter than 8 bytes.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

}  // namespace

std::string EncodedImage::into_data_url() && {
  std::string out = "data:";
  // Base64 writes 4 characters for every 3 bytes begun, so 10 bytes take (10 + 2) / 3 * 4 = 16.
  // With "image/png" that reserves 5 + 9 + 8 + 16 = 38.
  out.reserve(5 + mime_type.size() + 8 + (bytes.size() + 2) / 3 * 4);
  out.append(mime_type).append(";base64,");
  quenlor::append_base64(out, bytes);
  bytes.clear();
  return out;
}

std::variant<std::string, ImageProcessingError> read_image_file(const std::filesystem::path& path,
                                                                std::size_t max_bytes) {
  // Opened without blocking, so that a pipe with no writer does not hang.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return read_failure(path, quenlor::files::error_text(errno));
  struct stat st {};
  // Asking the open descriptor, not the path, ties the type and size to the very file that is
  // read, even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return read_failure(path, quenlor::files::error_text(errno));
  if (S_ISDIR(st.st_mode)) return read_failure(path, quenlor::files::error_text(EISDIR));
  // Refuses an oversized file before any buffer is allocated. Only a regular file's size is relied
  // on here; pipes and the like are measured while reading.
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return read_failure(path, kTooLarge);
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  // Non-blocking mode was wanted for the open alone; left on, a read from a pipe with no data yet
  // would fail instead of waiting.
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  std::string bytes;
  // The spare byte lets an unchanged file reach its end without growing the buffer: 100 bytes get
  // a buffer of 101, and after the first 100 a read for 1 more returns 0.
  bytes.resize(S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : 65536);
  std::size_t got = 0;
  for (;;) {
    // A full buffer must grow first, because a read of zero bytes returns 0 and would pass for the
    // end of the file.
    if (got == bytes.size()) {
      if (bytes.size() > max_bytes) return read_failure(path, kTooLarge);
      // One byte past the limit is enough to detect excess. With a limit of 100000, a pipe's
      // buffer goes from 65536 to 100001, not 131072.
      bytes.resize(std::min(bytes.size() * 2, max_bytes + 1));
    }
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_failure(path, quenlor::files::error_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    // Catches pipes and files that grew after the size check; exactly max_bytes is still accepted.
    if (got > max_bytes) return read_failure(path, kTooLarge);
  }
  bytes.resize(got);
  return bytes;
}

ImageLoadResult PlainImageLoader::load_and_resize_to_fit(const std::filesystem::path& path) const {
  auto read = read_image_file(path);
  if (auto* error = std::get_if<ImageProcessingError>(&read)) return std::move(*error);
  std::string& bytes = std::get<std::string>(read);
  const auto format = image_format(bytes);
  if (!format) {
    return ImageProcessingError{ImageProcessingError::Kind::Decode, false,
                                "failed to decode image at " + path.native() +
                                    ": the image format could not be determined"};
  }
  // The type comes from the content, so a PNG named photo.jpg is labelled image/png. The format
  // view refers to a literal, not to the bytes moved here.
  return EncodedImage{std::string(*format), std::move(bytes)};
}

std::optional<std::string_view> guess_media_type(const std::filesystem::path& path) {
  const std::string extension = path.extension().native();
  // The extension includes its dot, so this rejects both "name." and names without one; "a.tar.gz"
  // goes on as "gz".
  if (extension.size() < 2) return std::nullopt;
  const std::string lower = quenlor::ascii_lower(std::string_view(extension).substr(1));
  const auto* end = std::end(kMediaTypes);
  // Binary search depends on the table staying in byte order and lower case; an entry out of place
  // may not be found.
  const auto* found = std::lower_bound(std::begin(kMediaTypes), end, lower,
                                       [](const MediaType& entry, const std::string& key) { return entry.extension < key; });
  // The search stops at the first entry not below the key, so "jpx" lands on "js" and must be
  // compared; the end test has to precede the dereference.
  if (found == end || found->extension != lower) return std::nullopt;
  return found->type;
}

}  // namespace ordano
