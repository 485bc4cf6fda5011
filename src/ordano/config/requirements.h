#pragma once
// Administrator requirements: which approval policies the agent may run
// under, from /etc/ordano/requirements.toml (allowed_approval_policies) or,
// in the older form, the approval_policy of a managed layer (a list of
// one). The first source that sets the list wins: requirements.toml, then
// the managed preference, then the managed config file.
//
// Constrained<T>: a value with the rule of the values it may take; set
// refuses what the rule refuses and keeps the old value. ConstraintError's
// texts:
//   "value `OnRequest` is not in the allowed set [Never, UnlessTrusted]"
//   "field `allowed_approval_policies` cannot be empty"
// A list that does not hold on-request starts at its first element.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ordano/config/toml_value.h"
#include "ordano/records/policies.h"

namespace ordano {

class ConstraintError : public std::exception {
 public:
  explicit ConstraintError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

  static ConstraintError empty_field(std::string_view field);
  // ConstraintError { message: "..." }
  std::string debug_text() const;

 private:
  std::string message_;
};

template <class T>
class Constrained {
 public:
  // Returns the error text, or nothing when the value is allowed.
  using Validator = std::function<std::optional<ConstraintError>(const T&)>;

  static Constrained allow_any(T value) {
    return Constrained(std::move(value), std::make_shared<const Validator>([](const T&) {
                         return std::optional<ConstraintError>();
                       }),
                       std::nullopt);
  }
  // Throws ConstraintError when `value` is not in `allowed`.
  static Constrained allow_values(T value, std::vector<T> allowed);
  // Throws ConstraintError when the validator refuses `value`.
  static Constrained make(T value, Validator validator) {
    auto shared = std::make_shared<const Validator>(std::move(validator));
    if (auto error = (*shared)(value)) throw *error;
    return Constrained(std::move(value), std::move(shared), std::nullopt);
  }

  const T& get() const noexcept { return value_; }
  std::optional<ConstraintError> validate(const T& candidate) const { return (*validator_)(candidate); }
  // On refusal the value stays as it was.
  std::optional<ConstraintError> set(T candidate) {
    if (auto error = validate(candidate)) return error;
    value_ = std::move(candidate);
    return std::nullopt;
  }
  // The allowed list of allow_values, none for the other rules.
  const std::optional<std::vector<T>>& allowed() const noexcept { return allowed_; }

 private:
  Constrained(T value, std::shared_ptr<const Validator> validator, std::optional<std::vector<T>> allowed)
      : value_(std::move(value)), validator_(std::move(validator)), allowed_(std::move(allowed)) {}

  T value_;
  std::shared_ptr<const Validator> validator_;
  std::optional<std::vector<T>> allowed_;
};

// `UnlessTrusted`, `OnFailure`, `OnRequest`, `Never`.
std::string_view approval_debug_name(AskForApproval policy) noexcept;

template <>
Constrained<AskForApproval> Constrained<AskForApproval>::allow_values(AskForApproval value,
                                                                     std::vector<AskForApproval> allowed);

struct ConfigRequirementsToml {
  std::optional<std::vector<AskForApproval>> allowed_approval_policies;

  // Takes `other`'s fields where this one has none.
  void merge_unset_fields(const ConfigRequirementsToml& other);
};

// The contents of requirements.toml; throws TomlReadError, whose problem
// line names where the bad value stands (" at line L column C").
ConfigRequirementsToml read_requirements_toml(const TomlValue& root);

// The older form read from a managed layer's table (its approval_policy
// alone), converted to a list of one; throws TomlReadError.
ConfigRequirementsToml read_legacy_managed_requirements(const TomlValue& layer);

struct ConfigRequirements {
  Constrained<AskForApproval> approval_policy = Constrained<AskForApproval>::allow_any(AskForApproval::OnRequest);

  // Throws ConstraintError for an empty list.
  static ConfigRequirements from_toml(const ConfigRequirementsToml& toml);
};

}  // namespace ordano
