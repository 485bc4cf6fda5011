#include "app/mic_recorder/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "common/file_io.h"
#include "common/log/log.h"

namespace quenlor::mic {

namespace {

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
std::size_t header_size(std::uint16_t channels) { return channels > 2 ? 68 : 44; }

[[noreturn]] void failed(const char* what, const std::filesystem::path& path, int code) {
  throw std::runtime_error(std::string(what) + " " + path.string() + ": " + files::error_text(code));
}

bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string wav_header(std::uint16_t channels, std::uint32_t sample_rate, std::uint32_t data_bytes) {
  const bool extensible = channels > 2;
  const std::uint16_t block = static_cast<std::uint16_t>(channels * 2);
  std::string out;
  out.reserve(header_size(channels));
  out += "RIFF";
  put32(out, static_cast<std::uint32_t>(header_size(channels) - 8 + data_bytes));
  out += "WAVEfmt ";
  put32(out, extensible ? 40 : 16);
  put16(out, extensible ? 0xFFFE : 1);
  put16(out, channels);
  put32(out, sample_rate);
  put32(out, sample_rate * block);
  put16(out, block);
  put16(out, 16);
  if (extensible) {
    put16(out, 22);
    put16(out, 16);
    put32(out, channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1);
    // KSDATAFORMAT_SUBTYPE_PCM
    static constexpr unsigned char kPcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                               0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    out.append(reinterpret_cast<const char*>(kPcm), 16);
  }
  out += "data";
  put32(out, data_bytes);
  return out;
}

std::uint64_t wav_data_limit(std::uint16_t channels) {
  const std::uint64_t block = 2u * std::max<std::uint16_t>(channels, 1);
  const std::uint64_t room = 0xFFFFFFFFull - (header_size(channels) - 8);
  return room / block * block;
}

std::unique_ptr<WavWriter> WavWriter::create(const std::filesystem::path& path, std::uint16_t channels,
                                             std::uint32_t sample_rate, std::uint64_t max_data_bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) failed("cannot create", path, errno);
  const std::uint64_t limit = max_data_bytes != 0 ? std::min(max_data_bytes, wav_data_limit(channels))
                                                  : wav_data_limit(channels);
  std::unique_ptr<WavWriter> writer(new WavWriter(fd, path, channels, sample_rate, limit));
  const std::string header = wav_header(channels, sample_rate, 0);
  if (!write_all(fd, reinterpret_cast<const unsigned char*>(header.data()), header.size())) {
    const int code = errno;
    writer->fd_ = -1;
    ::close(fd);
    failed("cannot write", path, code);
  }
  return writer;
}

WavWriter::WavWriter(int fd, std::filesystem::path path, std::uint16_t channels, std::uint32_t rate, std::uint64_t limit)
    : fd_(fd), path_(std::move(path)), channels_(channels), rate_(rate), limit_(limit) {}

WavWriter::~WavWriter() {
  try {
    finalize();
  } catch (const std::exception& e) {
    log::warn(std::string("finishing the recording failed: ") + e.what());
  }
}

void WavWriter::append(std::int16_t sample) {
  if (fd_ < 0) return;
  if (data_bytes_ + 2 > limit_) {
    if (!limit_logged_) {
      limit_logged_ = true;
      log::warn("recording reached the WAV size limit");
    }
    return;
  }
  if (buffered_ + 2 > sizeof buffer_) flush_buffer();
  const auto v = static_cast<std::uint16_t>(sample);
  buffer_[buffered_++] = static_cast<unsigned char>(v & 0xff);
  buffer_[buffered_++] = static_cast<unsigned char>(v >> 8);
  data_bytes_ += 2;
}

void WavWriter::flush_buffer() {
  // A failed write loses these samples only; the sizes follow what is there.
  if (buffered_ > 0 && !write_all(fd_, buffer_, buffered_)) data_bytes_ -= buffered_;
  buffered_ = 0;
}

void WavWriter::finalize() {
  if (fd_ < 0) return;
  flush_buffer();
  const int fd = fd_;
  fd_ = -1;
  const std::string header = wav_header(channels_, rate_, static_cast<std::uint32_t>(data_bytes_));
  const bool ok = ::pwrite(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size());
  const int code = errno;
  if (::close(fd) != 0 && ok) failed("cannot write", path_, errno);
  if (!ok) failed("cannot write", path_, code);
}

std::string mono_wav_bytes(std::span<const std::int16_t> samples, std::uint32_t sample_rate) {
  std::string out = wav_header(1, sample_rate, static_cast<std::uint32_t>(samples.size() * 2));
  out.reserve(out.size() + samples.size() * 2);
  for (const std::int16_t s : samples) {
    const auto v = static_cast<std::uint16_t>(s);
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
  }
  return out;
}

}  // namespace quenlor::mic
