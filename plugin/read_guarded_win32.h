#pragma once

#include <cstddef>
#include <string_view>

namespace plugin {

/// What one call of the plugin came to.
enum class Outcome { tag, none, error };

/// The one catch of the plugin's entries: reads the tag of the file named
/// `name` (UTF-16, up to its zero or `max_units` units, read inside the
/// catch and the fault guard), as the program reads it, writes
/// the outcome's text into `text` (`capacity` UTF-16 units and the zero,
/// made by the caller before the call, so that saying what failed needs no
/// memory) and returns the outcome. The text is the tag line without its CR
/// LF; nothing for none; for error the failure's message cut to fit,
/// `too_long` for a tag longer than the capacity (never a cut tag), or the
/// program's message for a processor fault that arose inside (the name's
/// own memory included).
Outcome read_guarded(const wchar_t* name, std::size_t max_units, wchar_t* text, std::size_t capacity,
                     std::string_view too_long);

/// Writes `utf8` (well-formed UTF-8), cut at a whole character to fit
/// `capacity` units, into `out` with its zero.
void write_utf16(std::string_view utf8, wchar_t* out, std::size_t capacity);

}  // namespace plugin
