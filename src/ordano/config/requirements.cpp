/*
 * Turns administrator TOML into the rule for which approval policies may be set. Two readers, one
 * for a list and one for a managed layer's single policy, produce the same optional list.
 * merge_unset_fields keeps the list already held, so sources must be merged with the strongest
 * first. from_toml then builds a Constrained value whose validator enforces the list on later
 * changes.
 */
#include "ordano/config/requirements.h"

#include <algorithm>

#include "common/codec/debug_writer.h"
#include "ordano/config/toml_reader.h"

namespace ordano {

ConstraintError ConstraintError::empty_field(std::string_view field) {
  return ConstraintError("field `" + std::string(field) + "` cannot be empty");
}

std::string ConstraintError::debug_text() const {
  std::string out = "ConstraintError { message: ";
  quenlor::codec::append_debug_text(out, message_);
  out += " }";
  return out;
}

std::string_view approval_debug_name(AskForApproval policy) noexcept {
  for (const auto& entry : enum_table(AskForApproval{}).entries)
    if (entry.value == policy) return entry.name;
  return {};
}

template <>
Constrained<AskForApproval> Constrained<AskForApproval>::allow_values(AskForApproval value,
                                                                     std::vector<AskForApproval> allowed) {
  // The validator captures its own copy of the list, since `allowed` itself is moved into the
  // result below.
  Validator validator = [allowed](const AskForApproval& candidate) -> std::optional<ConstraintError> {
    if (std::find(allowed.begin(), allowed.end(), candidate) != allowed.end()) return std::nullopt;
    std::string set = "[";
    for (std::size_t i = 0; i < allowed.size(); ++i) {
      if (i) set += ", ";
      set += approval_debug_name(allowed[i]);
    }
    set += "]";
    return ConstraintError("value `" + std::string(approval_debug_name(candidate)) + "` is not in the allowed set " +
                           set);
  };
  auto shared = std::make_shared<const Validator>(std::move(validator));
  // The starting value passes the same check as later ones, so the result never begins outside its
  // list.
  if (auto error = (*shared)(value)) throw *error;
  return Constrained(value, std::move(shared), std::move(allowed));
}

void ConfigRequirementsToml::merge_unset_fields(const ConfigRequirementsToml& other) {
  // Presence is tested, not content: an empty list still blocks `other`, and from_toml later
  // refuses it.
  if (!allowed_approval_policies && other.allowed_approval_policies) {
    allowed_approval_policies = other.allowed_approval_policies;
  }
}

namespace {

std::string at_position(const TomlValue& v) {
  const TomlPosition p = v.position();
  if (p.line == 0) return {};
  return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

// A reader whose failures name the value's place in the file.
struct PositionedFailure {
  TomlReader& reader;
  const TomlValue& value;
  template <class F>
  auto operator()(F&& read) -> decltype(read()) {
    try {
      return read();
    } catch (const TomlReadError& e) {
      // Wrappers nest, so an element's failure passes through the list's wrapper too. The position
      // added first is the innermost and most exact, and it is kept instead of gaining a second
      // one.
      if (e.problem().find(" at line ") != std::string::npos) throw;
      throw TomlReadError(e.problem() + at_position(value), e.path());
    }
  }
};

}  // namespace

ConfigRequirementsToml read_requirements_toml(const TomlValue& root) {
  TomlReader r;
  TableFields f(r, root, "struct ConfigRequirementsToml");
  ConfigRequirementsToml out;
  f.read("allowed_approval_policies", out.allowed_approval_policies, [](TomlReader& rr, const TomlValue& list) {
    return PositionedFailure{rr, list}([&] {
      if (list.kind() != TomlValue::Kind::Array) rr.fail_invalid_type(list, "a sequence");
      std::vector<AskForApproval> policies;
      for (const TomlValue& element : list.as_array()) {
        policies.push_back(PositionedFailure{rr, element}([&] {
          if (element.kind() != TomlValue::Kind::String && !element.is_table()) rr.fail("wanted string or table");
          return read_enum<AskForApproval>(rr, element);
        }));
      }
      return policies;
    });
  });
  return out;
}

ConfigRequirementsToml read_legacy_managed_requirements(const TomlValue& layer) {
  TomlReader r;
  TableFields f(r, layer, "struct LegacyManagedConfigToml");
  std::optional<AskForApproval> policy;
  f.read("approval_policy", policy,
         [](TomlReader& rr, const TomlValue& v) { return read_enum<AskForApproval>(rr, v); });
  ConfigRequirementsToml out;
  // A policy of Never becomes the list [Never], which then permits nothing else.
  if (policy) out.allowed_approval_policies = std::vector<AskForApproval>{*policy};
  return out;
}

ConfigRequirements ConfigRequirements::from_toml(const ConfigRequirementsToml& toml) {
  ConfigRequirements out;
  // With no list the default stays: OnRequest to start with, and any policy accepted.
  if (!toml.allowed_approval_policies) return out;
  const std::vector<AskForApproval>& list = *toml.allowed_approval_policies;
  if (list.empty()) throw ConstraintError::empty_field("allowed_approval_policies");
  const bool has_on_request = std::find(list.begin(), list.end(), AskForApproval::OnRequest) != list.end();
  // [Never, OnRequest] starts at OnRequest, [Never, UnlessTrusted] at Never. Both picks come from
  // the list, so allow_values does not refuse them, and front() relies on the empty check above.
  out.approval_policy =
      Constrained<AskForApproval>::allow_values(has_on_request ? AskForApproval::OnRequest : list.front(), list);
  return out;
}

}  // namespace ordano
