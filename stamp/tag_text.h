#pragma once

#include <string>
#include <string_view>

namespace stamp {

/// What keeps prodtag from reading `tag` back exactly, or nothing: a tag that
/// does not begin with the marker, holds it a second time, is not well-formed
/// UTF-8, holds a control character, or does not fit in the reader's window
/// once escaped (said with its size). The text is the failure's message.
std::string tag_fault(std::string_view tag);

/// `tag` with each "%" doubled, as prodtag's rendering reads it back.
std::string escape(std::string_view tag);

/// Appends to `tag` the text that `escaped` stands for, each "%%" made one
/// "%"; false when a "%" in it is not doubled.
bool unescape(std::string_view escaped, std::string& tag);

/// The bytes to stamp for `tag`, the text that prodtag is to write into the
/// tag file: the tag with each "%" doubled. Raises frame::Error with the
/// tag's fault, if it has one.
std::string escaped_tag(std::string_view tag);

}  // namespace stamp
