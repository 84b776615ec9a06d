#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace frame {

/// The UTF-8 form of UTF-16 text, surrogate pairs joined into one character;
/// nullopt when the text holds a surrogate without its partner, which no
/// UTF-8 can stand for.
std::optional<std::string> utf8_from_utf16(std::u16string_view text);

}  // namespace frame
