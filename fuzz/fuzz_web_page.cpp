// A page as the web tools read it: its text, its entities, both result
// scans, every link they find, and the URLs in it as web URLs. The text is
// one line of single spaces with none at either end; hits have absolute
// targets (the generic scan: http or https, with a title); every output is
// valid UTF-8; a URL written back parses to the same text; the one-walk
// page text equals the step-by-step one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/codec/utf8.h"
#include "common/http/web_url.h"
#include "ordano/tools/handlers/web_text.h"

namespace {

void check_url(std::string_view text) {
  const auto url = quenlor::http::WebUrl::parse(text);
  if (!url) return;
  const std::string once = url->serialize();
  const auto again = quenlor::http::WebUrl::parse(once);
  if (!again || again->serialize() != once) std::abort();
  if (url->query()) {
    for (const auto& [key, value] : quenlor::http::parse_form_pairs(*url->query())) {
      if (!quenlor::codec::is_valid_utf8(key) || !quenlor::codec::is_valid_utf8(value)) std::abort();
    }
  }
}

void check_line(const std::string& text) {
  if (!quenlor::codec::is_valid_utf8(text)) std::abort();
  if (ordano::trim_white_space(text).size() != text.size()) std::abort();
  if (text.find("  ") != std::string::npos || text.find_first_of("\t\n\r\v\f") != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string page = quenlor::codec::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string text = ordano::html_to_text(page);
  check_line(text);
  if (text != ordano::web_text_detail::html_to_text_by_steps(page)) std::abort();
  const std::string decoded = ordano::decode_html_entities(page);
  if (decoded.size() > page.size() || !quenlor::codec::is_valid_utf8(decoded)) std::abort();

  for (const auto& hit : ordano::extract_search_hits(page)) {
    if (!hit.title.empty()) check_line(hit.title);
    if (!quenlor::codec::is_valid_utf8(hit.url)) std::abort();
    check_url(hit.url);
  }
  for (const auto& hit : ordano::extract_search_hits_from_generic_links(page)) {
    check_line(hit.title);
    if (hit.title.empty()) std::abort();
    if (!hit.url.starts_with("http://") && !hit.url.starts_with("https://")) std::abort();
    check_url(hit.url);
  }
  // The whole input as one link and as one URL.
  if (auto link = ordano::decode_duckduckgo_redirect(page)) {
    if (!quenlor::codec::is_valid_utf8(*link)) std::abort();
  }
  check_url(page);
  return 0;
}
