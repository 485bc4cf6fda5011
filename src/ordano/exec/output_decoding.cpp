#include "ordano/exec/output_decoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <vector>

#include "common/codec/utf8.h"

namespace ordano {

namespace {

constexpr bool is_windows_punctuation(unsigned char b) { return (b >= 0x91 && b <= 0x97) || b == 0x99; }

// ASCII text with curly quotes or dashes from a Windows code page.
bool looks_like_windows_punctuation(std::string_view bytes) {
  bool letter = false, punctuation = false;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      letter = letter || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    } else if (is_windows_punctuation(b)) {
      punctuation = true;
    } else {
      return false;
    }
  }
  return letter && punctuation;
}

// The WHATWG encoding a detector's name stands for, where the standard
// reads that label as another encoding; empty for the encodings the
// standard decodes as nothing at all (their text is never trusted).
std::string whatwg_encoding(std::string name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "iso-8859-1" || lower == "us-ascii" || lower == "latin1") return "windows-1252";
  if (lower == "iso-8859-9") return "windows-1254";
  if (lower == "iso-8859-11" || lower == "tis-620") return "windows-874";
  if (lower == "iso-2022-kr" || lower == "iso-2022-cn") return {};
  // The detector's EBCDIC guesses name their direction: "IBM420_rtl".
  if (const auto cut = name.find('_'); cut != std::string::npos) name.resize(cut);
  return name;
}

std::string detect_encoding(std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCharsetDetector, decltype(&ucsdet_close)> detector(ucsdet_open(&status), &ucsdet_close);
  if (U_FAILURE(status)) return "windows-1252";
  ucsdet_setText(detector.get(), bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  const UCharsetMatch* match = ucsdet_detect(detector.get(), &status);
  if (U_FAILURE(status) || match == nullptr) return "windows-1252";
  const char* name = ucsdet_getName(match, &status);
  if (U_FAILURE(status) || name == nullptr) return "windows-1252";
  return name;
}

// The text of `bytes` in `encoding`, or nothing when a sequence is
// malformed or unmapped (or the encoding is unknown).
std::optional<std::string> decode_strictly(std::string_view bytes, const std::string& encoding) {
  if (encoding.empty()) return std::nullopt;
  if (encoding == "UTF-8") {
    if (!quenlor::codec::is_valid_utf8(bytes)) return std::nullopt;
    return std::string(bytes);
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(encoding.c_str(), &status), &ucnv_close);
  if (U_FAILURE(status) || converter == nullptr) return std::nullopt;
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // At most one UTF-16 unit per byte, and two for the few that decode to a
  // character above U+FFFF.
  std::vector<UChar> units(bytes.size() * 2 + 1);
  const int32_t length = ucnv_toUChars(converter.get(), units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                                       static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string text(static_cast<std::size_t>(length) * 3, '\0');
  int32_t written = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(text.data(), static_cast<int32_t>(text.size()), &written, units.data(), length, &status);
  if (U_FAILURE(status)) return std::nullopt;
  text.resize(static_cast<std::size_t>(written));
  return text;
}

}  // namespace

std::string bytes_to_string_smart(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (quenlor::codec::is_valid_utf8(bytes)) return std::string(bytes);

  std::string encoding = whatwg_encoding(detect_encoding(bytes));
  if (looks_like_windows_punctuation(bytes)) encoding = "windows-1252";
  std::string_view body = bytes;
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    encoding = "UTF-8";
    body = bytes.substr(3);
  } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
    encoding = "UTF-16LE";
    body = bytes.substr(2);
  } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
    encoding = "UTF-16BE";
    body = bytes.substr(2);
  }
  if (auto text = decode_strictly(body, encoding)) return std::move(*text);
  return quenlor::codec::lossy_utf8(bytes);
}

}  // namespace ordano
