#pragma once
// Reading UTF-8 strictly, one sequence at a time: the theme file, the rows written for the page
// and the trimming of titles all read text this way.

#include <cstddef>
#include <string_view>

namespace zefko::core {

struct Utf8Sequence {
  // The bytes read. For text that is not UTF-8 (an overlong form, a surrogate, a value past
  // U+10FFFF, a stray byte, a truncated sequence) these are the bytes that one U+FFFD stands for:
  // the start of a sequence up to the byte that breaks it, which is read again as the next one.
  std::size_t length = 0;
  char32_t code_point = 0;  // valid sequences only
  bool valid = false;
};

// The sequence at text[i]; i must be inside the text.
Utf8Sequence next_utf8(std::string_view text, std::size_t i);

}  // namespace zefko::core
