#pragma once

// What a file holds now, for --show and --expect: the tag that prodtag would
// read from it, or the one that a later step left where prodtag no longer
// reads it, and where that tag sits.

#include <optional>
#include <string>
#include <string_view>

#include "stamp/plan.h"

namespace stamp {

/// Where the tag that a file holds sits.
enum class TagPlace {
  none,             // no tag
  signature,        // in the signature's tag attribute
  stamp,            // an unsigned stamp at the end of the file
  appended,         // what prodtag reads, put there by other means
  under_signature,  // an unsigned stamp from before the file was signed
};

struct Contents {
  FileKind kind = FileKind::plain;
  TagPlace where = TagPlace::none;
  std::string tag;    // its bytes, as prodtag writes them without the line end
  bool last = false;  // whether it ends the file, where prodtag reads
  // What prodtag does with the file: the tag it writes, without the line
  // end, or the message it fails with on the tag it reads (neither when
  // there is no marker for it).
  std::optional<std::string> written;
  std::string failure;
};

/// What the file that `file` prepared holds. Raises frame::Error for a tag
/// attribute whose value is not the form that stamping writes.
Contents contents_of(const PreparedFile& file);

/// One line, without its line end:
///   signature: TAG                          in the signature, at its end
///   signature, not last (stamp again): TAG  in the signature, no longer at its end
///   stamp: TAG                              an unsigned stamp
///   appended: TAG                           appended by other means
///   under a later signature (stamp after signing): TAG
///                                           a stamp that signing covered
///   none                                    no tag
/// TAG with each control character shown as \xNN.
std::string shown_line(const Contents& contents);

/// Whether `contents` is `tag` in the place it belongs: written by prodtag,
/// and in a signed file last in its signature.
bool holds_exactly(const Contents& contents, std::string_view tag);

/// What the file named `name` holds instead of a tag that holds_exactly
/// refused, as one line without its line end.
std::string mismatch(const Contents& contents, std::string_view name);

/// The names of the kinds and places, as --json gives them.
std::string_view kind_name(FileKind kind);
std::string_view place_name(TagPlace where);

/// --json's object, on one line without its line end: the file's name, its
/// kind, the tag (null when none), where it is, whether it is last, and
/// prodtag's message where it fails on the file (else null); with
/// `expected`, that tag and whether the file holds it exactly.
std::string json_object(const Contents& contents, std::string_view name,
                        std::optional<std::string_view> expected = std::nullopt);

}  // namespace stamp
