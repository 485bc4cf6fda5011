#pragma once
// WAV files of signed 16-bit little-endian samples, interleaved: written to
// a file as a recording goes (WavWriter), or made whole in memory for one
// mono chunk (mono_wav_bytes).
//
// Header: one or two channels take the 16-byte PCM "fmt " chunk (44-byte
// header); more channels the WAVE_FORMAT_EXTENSIBLE one (40-byte "fmt "
// chunk, a channel mask of the first N speaker positions, 68-byte header).
// The sizes start at zero and are written by finalize().
//
// The RIFF sizes are 32-bit: a writer takes samples up to its limit (by
// default the last whole frame that keeps the file under 4 GiB), then drops
// the rest and logs "recording reached the WAV size limit" once; the file
// stays valid.
//
// Errors: std::runtime_error with the system's text ("cannot create P:
// Permission denied", "cannot write P: No space left on device").

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace quenlor::mic {

// The header of a file of `data_bytes` bytes of samples.
std::string wav_header(std::uint16_t channels, std::uint32_t sample_rate, std::uint32_t data_bytes);
// The largest number of sample bytes a file of `channels` can hold.
std::uint64_t wav_data_limit(std::uint16_t channels);

class WavWriter {
 public:
  // Creates (or truncates) the file, 0600, without following a link at
  // `path`, and writes its header.
  static std::unique_ptr<WavWriter> create(const std::filesystem::path& path, std::uint16_t channels,
                                           std::uint32_t sample_rate, std::uint64_t max_data_bytes = 0);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Through an 8192-byte buffer; a failed write is dropped (the next sample
  // is tried), a sample past the limit too.
  void append(std::int16_t sample);
  // Flushes, writes the sizes and closes; once (later calls do nothing).
  void finalize();
  std::uint64_t data_bytes() const noexcept { return data_bytes_; }

 private:
  WavWriter(int fd, std::filesystem::path path, std::uint16_t channels, std::uint32_t rate, std::uint64_t limit);
  void flush_buffer();
  int fd_;
  std::filesystem::path path_;
  std::uint16_t channels_;
  std::uint32_t rate_;
  std::uint64_t limit_;
  std::uint64_t data_bytes_ = 0;
  bool limit_logged_ = false;
  unsigned char buffer_[8192];
  std::size_t buffered_ = 0;
};

// A whole mono WAV file of `samples` at `sample_rate`: 44 + 2n bytes.
std::string mono_wav_bytes(std::span<const std::int16_t> samples, std::uint32_t sample_rate);

}  // namespace quenlor::mic
