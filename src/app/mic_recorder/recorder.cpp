/*
 * Turns the buffers of an input stream into one WAV file for each start and stop pair.
 * start_recording resolves the device, prepares the folder, opens the writer and gives the stream
 * a callback that shares the writer through a WriterSlot. stop_recording closes the stream, takes
 * the writer out of the slot, finalizes it and returns the stored path. mutex_ keeps start and
 * stop apart, while the slot's own mutex stands between stop and the callback, which tries it
 * without waiting.
 */
#include "app/mic_recorder/recorder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <iostream>

#include <nlohmann/json.hpp>

#include "app/mic_recorder/devices.h"
#include "app/mic_recorder/samples.h"
#include "app/mic_recorder/wav_writer.h"
#include "app/shell/app_error.h"
#include "common/file_io.h"
#include "common/log/log.h"

namespace quenlor::app {

namespace fs = std::filesystem;

namespace {

// buffer.samples counts single interleaved values, not frames, so all channels go to the writer in
// the order they arrive. T must match the format the stream was opened with, as the buffer is read
// as an array of T.
template <class T>
void append_samples(mic::WavWriter& writer, const audio::InputBuffer& buffer) {
  const T* samples = buffer.as<T>();
  for (std::size_t i = 0; i < buffer.samples; ++i) writer.append(mic::record_sample(samples[i]));
}

std::string local_time_name() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &parts);
  return std::string(text) + ".wav";
}

// Must agree with the switch in start_recording: a format accepted here without a case there would
// record nothing.
bool recordable(audio::SampleFormat format) {
  using audio::SampleFormat;
  return format == SampleFormat::I8 || format == SampleFormat::I16 || format == SampleFormat::I32 ||
         format == SampleFormat::F32;
}

}  // namespace

fs::path recording_folder(const fs::path& base) {
  const fs::path folder = base / "mic-recorder";
  log::debug("mic-recorder save_dir: " + nlohmann::json(folder.string()).dump());
  if (const int code = files::create_folders(folder, 0700); code != 0) {
    throw AppError("cannot create folder " + folder.string() + ": " + files::error_text(code));
  }
  // lstat looks at a symbolic link itself, not at its target, so a link in the folder's place
  // fails the S_ISDIR test below even if it leads to a folder of the user.
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    throw AppError("cannot create folder " + folder.string() + ": " + files::error_text(errno));
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    throw AppError("folder " + folder.string() + " is not owned by you");
  }
  // A folder of an older run may let others in; recordings are private.
  if ((info.st_mode & 077) != 0) ::chmod(folder.c_str(), 0700);
  return folder;
}

MicRecorder::MicRecorder(std::shared_ptr<SettingsStores> stores, fs::path data_dir, AudioHostFactory host)
    : stores_(std::move(stores)), data_dir_(std::move(data_dir)), host_(std::move(host)) {}

MicRecorder::~MicRecorder() {
  // The stream first, so that no buffer arrives while the writer closes.
  stream_.close();
}

fs::path MicRecorder::save_path(bool use_temp_dir) const {
  fs::path base;
  if (use_temp_dir) {
    std::error_code error;
    base = fs::temp_directory_path(error);
    if (error) throw AppError("no temporary folder: " + error.message());
  } else {
    base = data_dir_;
  }
  return recording_folder(base) / local_time_name();
}

void MicRecorder::start_recording(bool use_temp_dir) {
  std::lock_guard lock(mutex_);
  if (is_recording_) throw AppError("Recording is already in progress.");
  // Set before the slow work; the outer catch clears it on any exception, so that a failed start
  // does not block the next one.
  is_recording_ = true;
  try {
    auto host = host_();
    const ResolvedDevice resolved = resolve_input_device(*stores_, *host);
    const fs::path path = save_path(use_temp_dir);
    auto slot = std::make_shared<WriterSlot>();
    try {
      slot->writer = mic::WavWriter::create(path, resolved.config.channels, resolved.config.sample_rate);
    } catch (const std::runtime_error& e) {
      throw AppError(e.what());
    }
    if (!recordable(resolved.config.format)) throw AppError("Unsupported sample format");
    const audio::SampleFormat format = resolved.config.format;
    // The callback holds its own reference to the slot, which keeps the mutex and the writer
    // pointer valid for as long as the stream keeps the callback.
    audio::DataCallback on_data = [slot, format](const audio::InputBuffer& buffer) {
      std::unique_lock held(slot->mutex, std::try_to_lock);
      if (!held.owns_lock() || !slot->writer) return;
      switch (format) {
        case audio::SampleFormat::I8: append_samples<std::int8_t>(*slot->writer, buffer); break;
        case audio::SampleFormat::I16: append_samples<std::int16_t>(*slot->writer, buffer); break;
        case audio::SampleFormat::I32: append_samples<std::int32_t>(*slot->writer, buffer); break;
        case audio::SampleFormat::F32: append_samples<float>(*slot->writer, buffer); break;
        default: break;
      }
    };
    audio::ErrorCallback on_error = [](const std::string& error) {
      std::cerr << "an error occurred on stream: " << error << std::endl;
    };
    auto stream = start_input_stream(resolved, std::move(on_data), std::move(on_error));
    {
      // Stored after the stream has started, so that a failed start leaves no new path behind.
      std::lock_guard held(path_mutex_);
      save_path_ = path;
    }
    writer_ = std::move(slot);
    stream_.put(std::move(stream));
  } catch (...) {
    is_recording_ = false;
    throw;
  }
}

std::string MicRecorder::stop_recording() {
  std::lock_guard lock(mutex_);
  if (!is_recording_) throw AppError("No recording in progress.");
  // Cleared before finalize, which may throw: the recorder can then still start again.
  is_recording_ = false;
  stream_.close();
  if (writer_) {
    std::unique_ptr<mic::WavWriter> writer;
    {
      std::lock_guard held(writer_->mutex);
      // Moving the writer out leaves null in the slot. A callback that gets the lock after this
      // sees the null and returns, and finalize can run without the lock.
      writer = std::move(writer_->writer);
    }
    if (writer) {
      try {
        writer->finalize();
      } catch (const std::runtime_error& e) {
        throw AppError(e.what());
      }
    }
  }
  std::lock_guard held(path_mutex_);
  if (!save_path_) throw AppError("No recording in progress or save path not set.");
  std::string path = save_path_->string();
  save_path_.reset();
  return path;
}

}  // namespace quenlor::app
