#pragma once
// Addresses and identifiers of the outside services the agent core talks
// to, in one place. The API bases of the model providers are beside the
// provider table (providers.h).

#include <array>
#include <string_view>

namespace ordano {

// The login provider's OAuth token endpoint (refresh-token grant), and the
// client identifier it issued to this application.
inline constexpr std::string_view kRefreshTokenEndpoint = "https://auth.zizezad.com/oauth/token";
inline constexpr std::string_view kOAuthClientId = "appQuenlorOrdanoCli2026xy_ab";
// The key of the provider's namespaced claim in an ID token.
inline constexpr std::string_view kAuthClaimKey = "https://api.zizezad.com/auth";
// Announcement pages of new models.
inline constexpr std::string_view kAnnouncementBase = "https://zazero.com";
// Fragments of the host names under which Azure serves the models
// (matched anywhere in the lower-cased base URL).
inline constexpr std::array<std::string_view, 6> kAzureHostMarkers = {
    "zazero.azure.", "zazero.azure.us", "cognitiveservices.azure.", "aoai.azure.", "azure-api.", "azurefd.net/zazero"};

}  // namespace ordano
