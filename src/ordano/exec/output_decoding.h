#pragma once
// Command output bytes turned into text. Valid UTF-8 is kept as it is (one
// validation pass and one copy). Otherwise a byte-order mark decides
// (EF BB BF UTF-8, FF FE UTF-16LE, FE FF UTF-16BE, the mark dropped), else
// ICU's charset detector guesses, its names read as the WHATWG Encoding
// Standard reads labels (ISO-8859-1 is windows-1252, no guess is
// windows-1252); ASCII with Windows punctuation (0x91-0x97, 0x99) and at
// least one letter is always windows-1252, whatever the guess. The chosen
// encoding is decoded by ICU's converters; when that meets a malformed
// sequence, or the encoding cannot be decoded, the whole input is read as
// UTF-8 with every malformed sequence replaced by U+FFFD.
//
// Never fails.

#include <string>
#include <string_view>

namespace ordano {

std::string bytes_to_string_smart(std::string_view bytes);

}  // namespace ordano
