// ordano web: the web tools' page reading on a saved page.
//
//   ordano web text FILE   the page's text as web_fetch reads an HTML page
//   ordano web hits FILE   the search hits web_search takes from a results
//                          page (every absolute link when it has no result
//                          links): [{"title":..,"url":..}]
//
// The file's bytes are read as UTF-8 (bad bytes as U+FFFD). A file that
// cannot be read: exit 1 with the system's text.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "common/codec/record.h"
#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "error_line.h"
#include "ordano/tools/handlers/web_text.h"

namespace ordano_tool {
namespace {

constexpr std::uint64_t kMaxPageBytes = std::uint64_t{64} << 20;

int web_usage() {
  std::fputs("usage: ordano web text FILE | hits FILE\n", stderr);
  return 2;
}

void web_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace

int run_web_command(const std::vector<std::string>& args) {
  if (args.size() != 2 || (args[0] != "text" && args[0] != "hits")) return web_usage();
  std::string page;
  try {
    page = quenlor::codec::lossy_utf8(quenlor::files::read_regular_file(args[1], kMaxPageBytes));
  } catch (const std::exception& e) {
    print_error_line("web", args[1] + ": " + e.what());
    return 1;
  }
  if (args[0] == "text") {
    web_line(ordano::html_to_text(page));
    return 0;
  }
  std::vector<ordano::SearchHit> hits = ordano::extract_search_hits(page);
  if (hits.empty()) hits = ordano::extract_search_hits_from_generic_links(page);
  web_line(quenlor::codec::to_json_text(hits));
  return 0;
}

}  // namespace ordano_tool
