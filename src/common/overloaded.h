#pragma once
// Overloaded{lambda, lambda, ...}: one callable made of several lambdas, so
// that std::visit can take a handler per variant alternative.

namespace quenlor {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace quenlor
