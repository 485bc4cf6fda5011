#pragma once
// OneOrMany<T>: an ordered list that is never empty, `first` then `rest`.
// Message contents, a request's chat history and a response's choice are
// held in one.
//
//   auto one = OneOrMany<int>::one(1);
//   auto many = OneOrMany<int>::many({1, 2, 3});     // EmptyListError for {}
//   for (const int& x : one) ...                     // first, then rest in order
//   auto [calls, others] = list.partition([](const T& t) { ... });
//
// JSON: always written as an array (one element too). Read (plain form) only
// from an array of at least one element: an empty one fails with "invalid
// length 0, expected a sequence of at least one element", any other kind
// with "invalid type: <found>, expected a sequence of at least one element".
//
// read_string_or_one_or_many<T> (a field reader for .read_with): a string
// becomes one element made by T::from_text, an object one element read as T,
// an array as in the plain form (the empty one with the plain form's
// message), anything else "invalid type: ..., expected a string or sequence".
// T offers `static T from_text(std::string)`.

#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/codec/record.h"
#include "llm/core/llm.h"

namespace llm {

// The failure of building a OneOrMany from an empty list.
struct EmptyListError {
  std::string debug() const { return "EmptyListError"; }
};

template <class T>
class OneOrMany {
 public:
  using value_type = T;

  // One default element: the value the codec's readers fill. Every
  // operation below keeps at least one element.
  OneOrMany() = default;

  static OneOrMany one(T item) {
    OneOrMany out;
    out.first_ = std::move(item);
    return out;
  }

  static Result<OneOrMany, EmptyListError> many(std::vector<T> items) {
    if (items.empty()) return EmptyListError{};
    OneOrMany out;
    out.first_ = std::move(items.front());
    out.rest_.reserve(items.size() - 1);
    for (std::size_t i = 1; i < items.size(); ++i) out.rest_.push_back(std::move(items[i]));
    return out;
  }

  // A list that cannot be empty by construction; `invariant` names why
  // when it is (a fatal assertion no input reaches).
  static OneOrMany of_non_empty(std::vector<T> items, const char* invariant) {
    auto made = many(std::move(items));
    if (!made) fatal(invariant);
    return std::move(made).value();
  }

  const T& first() const noexcept { return first_; }
  T& first() noexcept { return first_; }
  const std::vector<T>& rest() const noexcept { return rest_; }
  std::vector<T>& rest() noexcept { return rest_; }
  std::size_t size() const noexcept { return 1 + rest_.size(); }

  void push_back(T item) { rest_.push_back(std::move(item)); }

  const T& operator[](std::size_t i) const { return i == 0 ? first_ : rest_[i - 1]; }
  T& operator[](std::size_t i) { return i == 0 ? first_ : rest_[i - 1]; }

  // Elements in order, by reference.
  template <class Owner, class Ref>
  class Iter {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = std::remove_reference_t<Ref>*;
    using reference = Ref;
    Iter() = default;
    Iter(Owner* owner, std::size_t index) : owner_(owner), index_(index) {}
    Ref operator*() const { return (*owner_)[index_]; }
    pointer operator->() const { return &(*owner_)[index_]; }
    Iter& operator++() {
      ++index_;
      return *this;
    }
    Iter operator++(int) {
      Iter before = *this;
      ++index_;
      return before;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.index_ == b.index_; }

   private:
    Owner* owner_ = nullptr;
    std::size_t index_ = 0;
  };
  using iterator = Iter<OneOrMany, T&>;
  using const_iterator = Iter<const OneOrMany, const T&>;
  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, size()); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }

  // Every element in order, moved out (the value is left empty).
  std::vector<T> into_vector() && {
    std::vector<T> out;
    out.reserve(size());
    out.push_back(std::move(first_));
    for (T& item : rest_) out.push_back(std::move(item));
    rest_.clear();
    return out;
  }

  template <class F>
  auto map(F&& f) const& -> OneOrMany<std::invoke_result_t<F&, const T&>> {
    using U = std::invoke_result_t<F&, const T&>;
    OneOrMany<U> out = OneOrMany<U>::one(f(first_));
    out.rest().reserve(rest_.size());
    for (const T& item : rest_) out.push_back(f(item));
    return out;
  }
  template <class F>
  auto map(F&& f) && -> OneOrMany<std::invoke_result_t<F&, T&&>> {
    using U = std::invoke_result_t<F&, T&&>;
    OneOrMany<U> out = OneOrMany<U>::one(f(std::move(first_)));
    out.rest().reserve(rest_.size());
    for (T& item : rest_) out.push_back(f(std::move(item)));
    return out;
  }

  // f: T&& -> Result<U, E>; the first error ends the mapping.
  template <class F>
  auto try_map(F&& f) && {
    using R = std::invoke_result_t<F&, T&&>;
    using U = std::remove_cvref_t<decltype(std::declval<R&>().value())>;
    using E = std::remove_cvref_t<decltype(std::declval<R&>().error())>;
    using Out = Result<OneOrMany<U>, E>;
    R head = f(std::move(first_));
    if (!head) return Out(std::move(head).error());
    OneOrMany<U> out = OneOrMany<U>::one(std::move(head).value());
    out.rest().reserve(rest_.size());
    for (T& item : rest_) {
      R next = f(std::move(item));
      if (!next) return Out(std::move(next).error());
      out.push_back(std::move(next).value());
    }
    return Out(std::move(out));
  }

  // The elements for which `pred` holds, then the others, as references in
  // their relative order.
  template <class Pred>
  std::pair<std::vector<const T*>, std::vector<const T*>> partition(Pred&& pred) const {
    std::pair<std::vector<const T*>, std::vector<const T*>> out;
    for (const T& item : *this) (pred(item) ? out.first : out.second).push_back(&item);
    return out;
  }

  friend bool operator==(const OneOrMany& a, const OneOrMany& b) {
    return a.first_ == b.first_ && a.rest_ == b.rest_;
  }

 private:
  T first_{};
  std::vector<T> rest_;
};

inline constexpr std::string_view kOneOrManyExpected = "a sequence of at least one element";

namespace one_or_many_detail {

[[noreturn]] void throw_empty(const quenlor::codec::ReadContext& ctx);

template <class T>
void read_elements(quenlor::codec::Content& c, OneOrMany<T>& out, const quenlor::codec::ReadContext& ctx) {
  quenlor::codec::Content::Array& elements = c.as_array();
  if (elements.empty()) throw_empty(ctx);
  T head{};
  quenlor::codec::ValueCodec<T>::read(elements[0], head, ctx);
  out = OneOrMany<T>::one(std::move(head));
  out.rest().reserve(elements.size() - 1);
  for (std::size_t i = 1; i < elements.size(); ++i) {
    T item{};
    quenlor::codec::ValueCodec<T>::read(elements[i], item, ctx);
    out.push_back(std::move(item));
  }
}

}  // namespace one_or_many_detail

// A field reader: see the top of this file.
template <class T>
void read_string_or_one_or_many(quenlor::codec::Content& c, OneOrMany<T>& out,
                                const quenlor::codec::ReadContext& ctx) {
  using quenlor::codec::Content;
  switch (c.kind()) {
    case Content::Kind::String: {
      std::string text;
      quenlor::codec::read_text(c, text, ctx);
      out = OneOrMany<T>::one(T::from_text(std::move(text)));
      return;
    }
    case Content::Kind::Object: {
      T item{};
      quenlor::codec::ValueCodec<T>::read(c, item, ctx);
      out = OneOrMany<T>::one(std::move(item));
      return;
    }
    case Content::Kind::Array: one_or_many_detail::read_elements(c, out, ctx); return;
    default: quenlor::codec::throw_invalid_type(ctx, c, "a string or sequence");
  }
}

}  // namespace llm

namespace quenlor::codec {

template <class T>
struct ValueCodec<llm::OneOrMany<T>> {
  template <class W>
  static void write(W& w, const llm::OneOrMany<T>& list) {
    w.begin_array();
    for (const T& element : list) ValueCodec<T>::write(w, element);
    w.end_array();
  }
  static bool could_read(const Content& c) noexcept {
    return c.kind() == Content::Kind::Array && !c.as_array().empty();
  }
  static void read(Content& c, llm::OneOrMany<T>& out, const ReadContext& ctx) {
    if (c.kind() != Content::Kind::Array) throw_invalid_type(ctx, c, llm::kOneOrManyExpected);
    llm::one_or_many_detail::read_elements(c, out, ctx);
  }
  // OneOrMany { first: ..., rest: [...] }
  static void debug(DebugWriter& d, const llm::OneOrMany<T>& list) {
    d.begin_record("OneOrMany");
    d.field("first");
    ValueCodec<T>::debug(d, list.first());
    d.field("rest");
    ValueCodec<std::vector<T>>::debug(d, list.rest());
    d.end_record();
  }
};

}  // namespace quenlor::codec
