#pragma once
// The addresses the web tools reach when nothing overrides them, in one
// place: the HTML search endpoint (ORDANO_WEB_SEARCH_BASE_URL, then
// TOVRA_WEB_SEARCH_BASE_URL, override it per call), the site whose
// root-relative result links are resolved against, the agentic search
// service's base (QUENLOR_BASE_URL or the auth delegate's base header
// override it), and the example domain the agentic search tool's
// definition gives for its domain filter.

#include <string>
#include <string_view>

#include "ordano/model/providers.h"

namespace ordano {

inline constexpr std::string_view kDefaultWebSearchBaseUrl = "https://html.duckduckgo.com/html/";
inline constexpr std::string_view kWebSearchSiteOrigin = "https://duckduckgo.com";
inline constexpr std::string_view kDefaultAgenticSearchBaseUrl = kQuenlorApiBase;
inline constexpr std::string_view kAgenticSearchExampleDomain = "wikipedia.org";

// What a web handler is built with; tests point it elsewhere.
struct WebToolSettings {
  std::string default_search_base_url{kDefaultWebSearchBaseUrl};
  std::string search_site_origin{kWebSearchSiteOrigin};
  std::string default_agentic_base_url{kDefaultAgenticSearchBaseUrl};
};

}  // namespace ordano
