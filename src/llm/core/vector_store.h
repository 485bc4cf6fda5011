#pragma once
// A searchable document index an agent may draw context and tools from, and
// the errors such an index reports. The system holds no index of its own;
// agents only hold and call them (a turn's request assembly, agent.h).
//
//   top_documents(query, n)  -> [(score, id, document)] in the index's order
//   top_ids(query, n)        -> [(score, id)]
//
// Texts: VectorStoreError "Embedding error: ", "Json error: ", "Datastore
// error: ", "Missing Id: ", "HTTP request error: " + the detail, and
// "External call to API returned an error. Error code: <status> Message:
// <message>"; EmbeddingError "HttpError: ", "JsonError: ", "DocumentError: ",
// "ResponseError: ", "ProviderError: " + the detail; EmbedError is its
// held error's text.
//
// This header brings in Boost.Asio's awaitable.

#include <cstddef>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/json_data.h"
#include "common/http/http_client.h"
#include "llm/core/llm.h"

namespace llm {

class EmbeddingError final : public DynError {
 public:
  enum class Kind { HttpError, JsonError, DocumentError, ResponseError, ProviderError };
  static EmbeddingError http(quenlor::http::HttpError error) {
    return EmbeddingError(Value(std::in_place_index<0>, std::move(error)));
  }
  static EmbeddingError json(JsonError error) { return EmbeddingError(Value(std::in_place_index<1>, std::move(error))); }
  static EmbeddingError document(BoxedError error) {
    return EmbeddingError(Value(std::in_place_index<2>, std::move(error)));
  }
  static EmbeddingError response(std::string text) {
    return EmbeddingError(Value(std::in_place_index<3>, std::move(text)));
  }
  static EmbeddingError provider(std::string text) {
    return EmbeddingError(Value(std::in_place_index<4>, std::move(text)));
  }
  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }

  std::string display() const override;
  std::string debug() const override;
  const DynError* source() const override;

 private:
  using Value = std::variant<quenlor::http::HttpError, JsonError, BoxedError, std::string, std::string>;
  explicit EmbeddingError(Value value) : value_(std::move(value)) {}
  Value value_;
};

// An embedder's own failure; its text is the held error's.
class EmbedError final : public DynError {
 public:
  explicit EmbedError(BoxedError error) : error_(std::move(error)) {}
  std::string display() const override { return error_.display(); }
  // EmbedError(...)
  std::string debug() const override;
  const DynError* source() const override { return error_.held(); }

 private:
  BoxedError error_;
};

class VectorStoreError final : public DynError {
 public:
  enum class Kind { EmbeddingError, JsonError, DatastoreError, MissingIdError, HttpClientError, ExternalAPIError };
  struct ExternalApi {
    int status = 0;
    std::string message;
  };
  static VectorStoreError embedding(EmbeddingError error) {
    return VectorStoreError(Value(std::in_place_index<0>, std::move(error)));
  }
  static VectorStoreError json(JsonError error) { return VectorStoreError(Value(std::in_place_index<1>, std::move(error))); }
  static VectorStoreError datastore(BoxedError error) {
    return VectorStoreError(Value(std::in_place_index<2>, std::move(error)));
  }
  static VectorStoreError missing_id(std::string id) {
    return VectorStoreError(Value(std::in_place_index<3>, std::move(id)));
  }
  static VectorStoreError http_client(quenlor::http::HttpError error) {
    return VectorStoreError(Value(std::in_place_index<4>, std::move(error)));
  }
  static VectorStoreError external_api(int status, std::string message) {
    return VectorStoreError(Value(std::in_place_index<5>, ExternalApi{status, std::move(message)}));
  }
  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }

  std::string display() const override;
  std::string debug() const override;
  const DynError* source() const override;

 private:
  using Value = std::variant<EmbeddingError, JsonError, BoxedError, std::string, quenlor::http::HttpError, ExternalApi>;
  explicit VectorStoreError(Value value) : value_(std::move(value)) {}
  Value value_;
};

struct ScoredDocument {
  double score = 0;
  std::string id;
  quenlor::codec::JsonData document;
};

struct ScoredId {
  double score = 0;
  std::string id;
};

class VectorStoreIndexDyn {
 public:
  virtual ~VectorStoreIndexDyn() = default;
  virtual boost::asio::awaitable<Result<std::vector<ScoredDocument>, VectorStoreError>> top_documents(
      std::string query, std::size_t count) const = 0;
  virtual boost::asio::awaitable<Result<std::vector<ScoredId>, VectorStoreError>> top_ids(std::string query,
                                                                                          std::size_t count) const = 0;
};

}  // namespace llm
