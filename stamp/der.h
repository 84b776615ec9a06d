#pragma once

// The little of DER that stamping a signature needs: reading the elements of
// a definite-length encoding, and writing headers.

#include <cstddef>
#include <string>
#include <string_view>

#include "stamp/refusal.h"

namespace stamp::der {

inline constexpr unsigned char kSequence = 0x30;
inline constexpr unsigned char kSet = 0x31;
inline constexpr unsigned char kOctetString = 0x04;
inline constexpr unsigned char kOid = 0x06;

/// One element: its header at [begin, content), its content up to end.
struct Element {
  std::size_t begin = 0;
  std::size_t content = 0;
  std::size_t end = 0;
  unsigned char tag = 0;

  std::string_view bytes(std::string_view all) const { return all.substr(begin, end - begin); }
};

/// Reads the element that starts at `pos` and must end by `limit`. Refuses
/// indefinite lengths, multi-byte tags and anything that overruns `limit`.
Element read_element(std::string_view bytes, std::size_t pos, std::size_t limit, const Refusal& refuse);

/// Hands the elements that make up `parent`'s content, which they must fill,
/// to `visit` in order, one at a time: a content of millions of elements
/// costs no memory.
template <class Visit>
void for_each_child(std::string_view bytes, const Element& parent, const Refusal& refuse, Visit visit) {
  for (std::size_t pos = parent.content; pos < parent.end;) {
    const Element child = read_element(bytes, pos, parent.end, refuse);
    visit(child);
    pos = child.end;
  }
}

/// The size of an element whose content has `content_size` bytes.
std::size_t encoded_size(std::size_t content_size);

/// Appends a header: `tag` and the shortest form of `content_size`.
void append_header(std::string& out, unsigned char tag, std::size_t content_size);

/// Whether `a` comes before `b` in a DER SET OF: encodings compared as byte
/// strings, the shorter padded with zero bytes at its end.
bool sorts_before(std::string_view a, std::string_view b);

}  // namespace stamp::der
