/*
 * Turns the errors of embedding and index lookups into user texts, debug texts and source links.
 * Each method picks its branch by the variant's index, and an outer error builds its text from the
 * inner one's, so a provider failure "x" during embedding reads "Embedding error: ProviderError:
 * x".
 */
#include "llm/core/vector_store.h"

namespace llm {

std::string EmbeddingError::display() const {
  // The index decides, not the type: the last two alternatives are both std::string, so only their
  // position tells a response error from a provider error. The case numbers must follow the order
  // of Value and Kind.
  switch (value_.index()) {
    case 0: return "HttpError: " + std::get<0>(value_).message;
    case 1: return "JsonError: " + std::get<1>(value_).display();
    case 2: return "DocumentError: " + std::get<2>(value_).display();
    case 3: return "ResponseError: " + std::get<3>(value_);
    default: return "ProviderError: " + std::get<4>(value_);
  }
}

std::string EmbeddingError::debug() const {
  switch (value_.index()) {
    case 0: return "HttpError(" + debug_quoted(std::get<0>(value_).message) + ")";
    case 1: return "JsonError(" + std::get<1>(value_).debug() + ")";
    case 2: return "DocumentError(" + std::get<2>(value_).debug() + ")";
    case 3: return "ResponseError(" + debug_quoted(std::get<3>(value_)) + ")";
    default: return "ProviderError(" + debug_quoted(std::get<4>(value_)) + ")";
  }
}

const DynError* EmbeddingError::source() const {
  // Only the JSON alternative is handed out as a source; the detail of the others shows only in
  // the texts.
  if (value_.index() == 1) return &std::get<1>(value_);
  return nullptr;
}

std::string EmbedError::debug() const { return "EmbedError(" + error_.debug() + ")"; }

std::string VectorStoreError::display() const {
  switch (value_.index()) {
    case 0: return "Embedding error: " + std::get<0>(value_).display();
    case 1: return "Json error: " + std::get<1>(value_).display();
    case 2: return "Datastore error: " + std::get<2>(value_).display();
    case 3: return "Missing Id: " + std::get<3>(value_);
    case 4: return "HTTP request error: " + std::get<4>(value_).message;
    default: {
      const ExternalApi& api = std::get<5>(value_);
      return "External call to API returned an error. Error code: " + std::to_string(api.status) +
             " Message: " + api.message;
    }
  }
}

// Uses the names of Kind where display() uses prose: status 503 with message busy gives
// ExternalAPIError(503, "busy").
std::string VectorStoreError::debug() const {
  switch (value_.index()) {
    case 0: return "EmbeddingError(" + std::get<0>(value_).debug() + ")";
    case 1: return "JsonError(" + std::get<1>(value_).debug() + ")";
    case 2: return "DatastoreError(" + std::get<2>(value_).debug() + ")";
    case 3: return "MissingIdError(" + debug_quoted(std::get<3>(value_)) + ")";
    case 4: return "HttpClientError(" + debug_quoted(std::get<4>(value_).message) + ")";
    default: {
      const ExternalApi& api = std::get<5>(value_);
      return "ExternalAPIError(" + std::to_string(api.status) + ", " + debug_quoted(api.message) + ")";
    }
  }
}

const DynError* VectorStoreError::source() const {
  switch (value_.index()) {
    case 0: return &std::get<0>(value_);
    case 1: return &std::get<1>(value_);
    // The datastore box is opened and its content returned, while the two cases above return the
    // held error itself. The pointers are valid only as long as this object.
    case 2: return std::get<2>(value_).held();
    default: return nullptr;
  }
}

}  // namespace llm
