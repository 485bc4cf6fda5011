/*
 * Reads or creates the install's id text and holds one copy for the process. init_device_id works
 * on the disk alone and returns the id without filling the slot, so device_id() stays empty until
 * set_device_id is called. The accessors share that slot under its mutex.
 */
#include "app/shell/device_id.h"

#include <cerrno>
#include <mutex>

#include "app/shell/app_error.h"
#include "common/file_io.h"
#include "common/uuid.h"

namespace quenlor::app {
namespace device_id_detail {

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

struct Slot {
  std::mutex mutex;
  std::optional<std::string> id;
};

Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace device_id_detail

std::string init_device_id(const std::filesystem::path& data_dir) {
  const std::filesystem::path file = data_dir / "device-id";
  try {
    const std::string text = files::read_regular_file(file, 4096);
    const std::string_view id = device_id_detail::trim(text);
    // A file of white space alone counts as empty and falls through to a new id, which replaces
    // it.
    if (!id.empty()) return std::string(id);
  } catch (const files::FileError& e) {
    // Only a missing file may lead to a new id. On another read error an id may still be there,
    // and writing would replace it.
    if (e.code() != ENOENT) throw AppError(e.what());
  }
  std::string id = new_uuid_v4();
  std::error_code made;
  std::filesystem::create_directories(data_dir, made);
  if (made) throw AppError(made.message());
  try {
    files::replace_file_atomically(file, id, 0644);
  } catch (const files::FileError& e) {
    throw AppError(e.what());
  }
  return id;
}

std::optional<std::string> device_id() {
  auto& s = device_id_detail::slot();
  std::lock_guard held(s.mutex);
  return s.id;
}

void set_device_id(std::string id) {
  auto& s = device_id_detail::slot();
  std::lock_guard held(s.mutex);
  s.id = std::move(id);
}

void clear_device_id() {
  auto& s = device_id_detail::slot();
  std::lock_guard held(s.mutex);
  s.id.reset();
}

}  // namespace quenlor::app
