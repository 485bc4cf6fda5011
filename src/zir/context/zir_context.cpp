// Construction, scopes, variables, static variables, user functions, script
// objects and the current-bars slot.
#include "common/ascii_case.h"
#include "zir/context/zir_context.h"

#include <utility>

#include "zir/error/interpreter_error.h"
#include "zir/value/zir_object.h"

namespace zir {
namespace {

std::string upper(std::string_view name) { return quenlor::ascii_upper(name); }
std::string lower(std::string_view name) { return quenlor::ascii_lower(name); }

}  // namespace

ZirContext::ZirContext(Device device) : device_(device) {}
ZirContext::ZirContext(std::shared_ptr<DataProvider> provider, Device device)
    : device_(device), provider_(std::move(provider)) {}
ZirContext::ZirContext(ZirContext&&) noexcept = default;
ZirContext& ZirContext::operator=(ZirContext&&) noexcept = default;
ZirContext::~ZirContext() = default;

// --- Scopes and variables -----------------------------------------------------

void ZirContext::push_scope(NameSet global_names) {
  scopes_.push_back(LocalScope{VariableMap{}, std::move(global_names)});
}

std::optional<VariableMap> ZirContext::pop_scope() {
  if (scopes_.empty()) return std::nullopt;
  VariableMap variables = std::move(scopes_.back().variables);
  scopes_.pop_back();
  return variables;
}

const Value* ZirContext::get_variable(const PrehashedName& key) const {
  // One hash of the name serves every map consulted.
  if (!scopes_.empty()) {
    const LocalScope& scope = scopes_.back();
    if (!scope.global_names.contains(key)) {
      if (auto found = scope.variables.find(key); found != scope.variables.end()) return &found->second;
    }
  }
  auto found = globals_.find(key);
  return found == globals_.end() ? nullptr : &found->second;
}

void ZirContext::set_variable(const PrehashedName& key, Value value) {
  const std::string_view name = key.text;
  // An object lives as long as the variable that holds its key. Only the
  // variable being overwritten releases its object: a local or parameter that
  // shares its name with a global must not take the global's object with it.
  auto release_object_held_by = [this](const Value& old) {
    if (const ObjectRef* ref = old.get_if<ObjectRef>()) {
      if (auto found = objects_.find(ref->key); found != objects_.end()) objects_.erase(found);
    }
  };

  if (!scopes_.empty() && !scopes_.back().global_names.contains(key)) {
    VariableMap& locals = scopes_.back().variables;
    if (auto found = locals.find(key); found != locals.end()) {
      release_object_held_by(found->second);
      found->second = std::move(value);
    } else {
      locals.emplace(std::string(name), std::move(value));
    }
    return;
  }

  if (current_ticker_text_) {
    auto per_name = ticker_globals_.find(key);
    if (per_name == ticker_globals_.end()) per_name = ticker_globals_.emplace(std::string(name), NameMap<Value>{}).first;
    NameMap<Value>& by_ticker = per_name->second;
    auto slot = by_ticker.find(current_ticker_key());
    if (slot != by_ticker.end()) {
      release_object_held_by(slot->second);
      slot->second = value;
    } else {
      by_ticker.emplace(*current_ticker_text_, value);
    }
  }

  if (auto found = globals_.find(key); found != globals_.end()) {
    release_object_held_by(found->second);
    found->second = std::move(value);
  } else {
    globals_.emplace(std::string(name), std::move(value));
  }
}

// --- Static variables ---------------------------------------------------------------

const Value* ZirContext::static_var(std::string_view name) const {
  auto found = static_vars_.find(lower(name));
  return found == static_vars_.end() ? nullptr : &found->second;
}

void ZirContext::set_static_var(std::string_view name, Value value) {
  static_vars_.insert_or_assign(lower(name), std::move(value));
}

void ZirContext::remove_static_vars(std::string_view pattern) {
  const std::string key = lower(pattern);
  if (!key.empty() && key.back() == '*') {
    const std::string_view prefix = std::string_view(key).substr(0, key.size() - 1);
    std::erase_if(static_vars_, [prefix](const auto& entry) { return entry.first.starts_with(prefix); });
    return;
  }
  if (auto found = static_vars_.find(key); found != static_vars_.end()) static_vars_.erase(found);
}

// --- User functions -----------------------------------------------------------------

void ZirContext::register_function(std::string_view name, UserFunction function) {
  functions_.insert_or_assign(upper(name), std::make_shared<const UserFunction>(std::move(function)));
}

std::shared_ptr<const UserFunction> ZirContext::get_function(std::string_view name) const {
  auto found = functions_.find(upper(name));
  return found == functions_.end() ? nullptr : found->second;
}

// --- Script objects -------------------------------------------------------------------

std::string ZirContext::store_object(const ObjectHandle& object) {
  std::string name = object->lock()->name();
  std::string key;
  if (name.starts_with('*')) {
    key = std::move(name);
  } else {
    key = std::move(name);
    key.push_back('_');
    key.append(std::to_string(object_counter_));
  }
  if (objects_.contains(key)) return key;
  ++object_counter_;
  objects_.emplace(key, object);
  return key;
}

std::string ZirContext::store_global_object(const ObjectHandle& object, std::string name) {
  if (auto found = objects_.find(name); found != objects_.end()) {
    found->second = object;
  } else {
    ++object_counter_;
    objects_.emplace(name, object);
  }
  return name;
}

ObjectHandle ZirContext::get_object(std::string_view key) const {
  auto found = objects_.find(key);
  return found == objects_.end() ? nullptr : found->second;
}

// --- Current bars ---------------------------------------------------------------------

void ZirContext::install_current_data(std::shared_ptr<const BarColumns> data, std::optional<std::string> ticker_text) {
  replace_current_data(std::move(data));
  set_ticker_identity(ticker_text ? std::optional<Ticker>(Ticker::symbol(std::move(*ticker_text))) : std::nullopt);
  current_tickers_.reset();
  current_request_.reset();
  price_shadows_.clear();
  refresh_layout_quietly();
}

void ZirContext::replace_current_data(std::shared_ptr<const BarColumns> data) noexcept {
  current_data_ = std::move(data);
  writable_data_ = nullptr;
}

void ZirContext::set_ticker_identity(std::optional<Ticker> ticker) {
  current_ticker_text_ = ticker ? std::optional<std::string>(ticker->to_string()) : std::nullopt;
  current_ticker_hash_ = current_ticker_text_ ? hash_name(*current_ticker_text_) : 0;
  current_ticker_ = std::move(ticker);
}

void ZirContext::clear_current_data() { install_current_data(nullptr, std::nullopt); }

BarColumns& ZirContext::writable_data() {
  // Copy on write: the installed bars may be shared with a cache or with
  // other contexts, which must never see this run's signals.
  if (writable_data_ == nullptr || current_data_.use_count() > 1) {
    auto copy = std::make_shared<BarColumns>(*current_data_);
    writable_data_ = copy.get();
    current_data_ = std::move(copy);
  }
  return *writable_data_;
}

const BarColumns& ZirContext::require_data(const char* message) const {
  if (!current_data_) throw InterpreterError::runtime(message);
  return *current_data_;
}

}  // namespace zir
