#pragma once
// DynCompletionModel: any vendor's completion model behind one type, its
// reply record handed on as the JSON value its fields write (what the
// developer program prints, and what a caller that only checks a key needs).
//
// A vendor model that makes one HTTP exchange per call offers its two halves
// as well (WireCompletionModel): the request it would send and the reading
// of a reply, which the erased model passes through:
//
//   wire_request(request) -> WireRequest {method, url, headers, body} or the
//                            error that stops the call before sending
//   read_reply(status, body) -> the response, or the call's error
//
// This header brings in Boost.Asio's awaitable and the JSON value codec.

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/json_value_codec.h"
#include "llm/core/completion_model.h"

namespace llm {

struct WireHeader {
  std::string name;
  std::string value;
  bool sensitive = false;  // a credential: shown as "***", never logged
};

struct WireRequest {
  std::string method = "POST";
  std::string url;
  std::vector<WireHeader> headers;
  std::string body;  // JSON text
  // Appended to the URL percent-encoded; a sensitive pair is a credential,
  // held to the same rule as a credential header.
  std::vector<WireHeader> query;
};

template <class M>
concept WireCompletionModel = CompletionModel<M> && requires(const M& model, CompletionRequest request, int status,
                                                             std::string body) {
  { model.wire_request(std::move(request)) } -> std::same_as<Result<WireRequest, CompletionError>>;
  {
    model.read_reply(status, std::move(body))
  } -> std::same_as<Result<CompletionResponse<typename M::Response>, CompletionError>>;
};

class DynCompletionModel {
 public:
  using Response = JsonData;
  using Reply = Result<CompletionResponse<JsonData>, CompletionError>;

  // Not for a DynCompletionModel itself: asking whether it is a model asks
  // whether it can be copied, which would ask this constructor again.
  template <class M>
    requires(!std::is_same_v<M, DynCompletionModel>) && WireCompletionModel<M>
  explicit DynCompletionModel(M model) : model_(std::make_shared<const Held<M>>(std::move(model))) {}

  boost::asio::awaitable<Reply> completion(CompletionRequest request) const {
    return model_->completion(std::move(request));
  }
  Result<WireRequest, CompletionError> wire_request(CompletionRequest request) const {
    return model_->wire_request(std::move(request));
  }
  Reply read_reply(int status, std::string body) const { return model_->read_reply(status, std::move(body)); }

 private:
  struct Erased {
    virtual ~Erased() = default;
    virtual boost::asio::awaitable<Reply> completion(CompletionRequest request) const = 0;
    virtual Result<WireRequest, CompletionError> wire_request(CompletionRequest request) const = 0;
    virtual Reply read_reply(int status, std::string body) const = 0;
  };

  template <class M>
  struct Held final : Erased {
    explicit Held(M m) : model(std::move(m)) {}
    M model;

    static Reply erase(Result<CompletionResponse<typename M::Response>, CompletionError> reply) {
      if (!reply) return std::move(reply).error();
      CompletionResponse<typename M::Response>& response = reply.value();
      JsonData raw(quenlor::codec::to_json_value(response.raw_response));
      return CompletionResponse<JsonData>{std::move(response.choice), std::move(raw)};
    }
    // A copy of the handle lives in the frame: the erased model may be
    // dropped while its call runs.
    static boost::asio::awaitable<Reply> run(M model, CompletionRequest request) {
      co_return erase(co_await model.completion(std::move(request)));
    }
    boost::asio::awaitable<Reply> completion(CompletionRequest request) const override {
      return run(model, std::move(request));
    }
    Result<WireRequest, CompletionError> wire_request(CompletionRequest request) const override {
      return model.wire_request(std::move(request));
    }
    Reply read_reply(int status, std::string body) const override {
      return erase(model.read_reply(status, std::move(body)));
    }
  };

  std::shared_ptr<const Erased> model_;
};

}  // namespace llm
