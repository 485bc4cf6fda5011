#pragma once
// AppScheme: the "quenlor://app/" scheme of the web view, which serves the
// files of the front-end folder to the application's pages. No port is
// opened: WebKit hands each request of the scheme to the process.
//
// The folder: QUENLOR_FRONTEND_DIR when set, else "frontend" beside the
// executable (frontend_root).
//
// serve(uri), for "quenlor://app/" + PATH (a query or fragment is cut off):
//   - PATH is percent-decoded; a malformed escape, a NUL, a ".." segment,
//     or a path that leaves the folder through a link answers 404
//     (relative links that stay inside are followed; an absolute link
//     answers 404 wherever it points); "." and empty segments are skipped;
//     an empty PATH is "index.html";
//   - a regular file answers 200 with its bytes and the MIME type of its
//     extension (mime_type_of); anything else answers 404 "Not Found";
//   - "index.html" when the folder has none answers 200 with a built-in
//     page saying "No front end found: set QUENLOR_FRONTEND_DIR to a folder
//     holding index.html";
//   - a URI that is not of "quenlor://app/" answers 404.
// Files are opened beneath the folder by the kernel (openat2 with
// RESOLVE_BENEATH), so no link or rename race can reach outside it.
//
// No GTK here: the window layer hands requests in and the answers back.
// Thread-safe (serve reads only).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quenlor::app {

inline constexpr std::string_view kAppScheme = "quenlor";
inline constexpr std::string_view kAppOrigin = "quenlor://app/";
inline constexpr std::string_view kNoFrontEndText =
    "No front end found: set QUENLOR_FRONTEND_DIR to a folder holding index.html";

struct SchemeResponse {
  int status = 200;
  std::string mime;
  std::string body;
};

// Whether `uri` is a page of the application ("quenlor://app/...").
bool is_app_uri(std::string_view uri);

// The path below the folder that `uri` names, decoded and checked as above
// ("index.html" for the root); nothing for a 404.
std::optional<std::string> frontend_relative_path(std::string_view uri);

// The MIME type of a file name's extension (compared without case);
// "application/octet-stream" for one it does not know.
std::string_view mime_type_of(std::string_view name);

// QUENLOR_FRONTEND_DIR, else "frontend" beside the running executable.
std::filesystem::path frontend_root();

class AppScheme {
 public:
  explicit AppScheme(std::filesystem::path root) : root_(std::move(root)) {}
  const std::filesystem::path& root() const { return root_; }
  SchemeResponse serve(std::string_view uri) const;

 private:
  std::filesystem::path root_;
};

}  // namespace quenlor::app
