#pragma once

// ZirObject: the interface of script-visible objects (the backtester and the
// trade, signal and statistics objects it hands out). A Value of kind Object
// holds one through an ObjectHandle: a shared SharedObject that pairs the
// object with the mutex guarding it. The evaluator holds that lock for one
// property or method operation at a time.
//
// Errors: implementations throw InterpreterError, usually its
// PropertyNotFound, MethodNotFound or InvalidPropertyValue variants; the
// evaluator locates it.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zir/value/value.h"

namespace zir {

class ZirContext;

class ZirObject {
 public:
  virtual ~ZirObject() = default;

  // Shown inside Object(...) in the debug form of a value.
  virtual std::string debug_string() const = 0;

  virtual Value get_property(const std::string& property) = 0;
  virtual void set_property(ZirContext& context, const std::string& property, Value value) = 0;
  // May return an Object value holding a new object.
  virtual Value call_method(ZirContext& context, const std::string& method,
                            std::vector<Value> arguments) = 0;

  // Downcasts to a concrete object type; null when the object is another type.
  template <class T>
  const T* as_any() const noexcept {
    return dynamic_cast<const T*>(this);
  }
  template <class T>
  T* as_any_mut() noexcept {
    return dynamic_cast<T*>(this);
  }

  // The class name the script sees, e.g. "Backtester".
  virtual std::string name() const = 0;
};

// A script object and its lock. Shared by every Value that holds it.
class SharedObject {
 public:
  explicit SharedObject(std::unique_ptr<ZirObject> object) : object_(std::move(object)) {}

  SharedObject(const SharedObject&) = delete;
  SharedObject& operator=(const SharedObject&) = delete;

  // The object with its lock held for as long as the guard lives.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : lock_(std::move(other.lock_)), object_(other.object_), owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr) owner_->store(std::thread::id(), std::memory_order_relaxed);
    }
    ZirObject& operator*() const noexcept { return *object_; }
    ZirObject* operator->() const noexcept { return object_; }

   private:
    friend class SharedObject;
    Guard(std::unique_lock<std::mutex> lock, ZirObject* object, std::atomic<std::thread::id>* owner) noexcept
        : lock_(std::move(lock)), object_(object), owner_(owner) {
      owner_->store(std::this_thread::get_id(), std::memory_order_relaxed);
    }

    std::unique_lock<std::mutex> lock_;
    ZirObject* object_;
    std::atomic<std::thread::id>* owner_;  // cleared before the lock goes
  };

  // Blocks until the lock is free. The lock is not recursive: a thread that
  // already holds a Guard of this object must not ask again.
  Guard lock() { return Guard(std::unique_lock<std::mutex>(mutex_), object_.get(), &owner_); }

  // Nothing when another holder has the lock (used by the debug form, which
  // must never wait or deadlock). The holder may be this thread itself (a
  // log line written from inside one of the object's methods): a mutex must
  // not be tried by the thread that holds it, so that case is told apart
  // first by the owner the guard wrote down.
  std::optional<Guard> try_lock() {
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) return std::nullopt;
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return Guard(std::move(lock), object_.get(), &owner_);
  }

 private:
  std::mutex mutex_;
  // The thread holding mutex_, or none. Only that thread can find its own
  // id here: any other reads none or another thread's.
  std::atomic<std::thread::id> owner_{};
  std::unique_ptr<ZirObject> object_;
};

// A new shared object for an Object value.
inline ObjectHandle make_shared_object(std::unique_ptr<ZirObject> object) {
  return std::make_shared<SharedObject>(std::move(object));
}

}  // namespace zir
