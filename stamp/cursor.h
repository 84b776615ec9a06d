#pragma once

// Reading bytes whose every read is checked: a cursor over a string_view that
// moves forward and refuses whatever would run past its end. What it says
// then is given once, when it is made; a read that has something more
// particular to say gives its own.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "stamp/der.h"
#include "stamp/refusal.h"

namespace stamp {

/// What a cursor over DER says of bytes that end inside an element.
inline constexpr std::string_view kElementCutShort = "an element is cut short";

class Cursor {
 public:
  /// Over `bytes`, which begin at `base` in whatever holds them: offsets and
  /// elements are given from there. A read past the end raises `cut_short`
  /// through `refuse`.
  Cursor(std::string_view bytes, const Refusal& refuse, std::string_view cut_short, std::size_t base = 0)
      : bytes_(bytes), refuse_(&refuse), cut_short_(cut_short), base_(base) {}

  std::size_t offset() const { return base_ + at_; }
  std::size_t left() const { return bytes_.size() - at_; }
  bool at_end() const { return at_ == bytes_.size(); }

  /// Each raises the cursor's cut-short message, or the one given, when
  /// fewer bytes are left.
  std::string_view span(std::size_t size) { return span(size, cut_short_); }
  std::string_view span(std::size_t size, std::string_view cut_short);
  void skip(std::size_t size) { span(size); }
  std::uint16_t u16le() { return u16le(cut_short_); }
  std::uint16_t u16le(std::string_view cut_short) { return static_cast<std::uint16_t>(little(2, cut_short)); }
  std::uint32_t u32le() { return static_cast<std::uint32_t>(little(4, cut_short_)); }
  std::uint32_t big(std::size_t count);  // 1 to 4 bytes, most significant first

  /// The DER element here: refuses indefinite lengths, multi-byte tags, lengths
  /// over four bytes and anything that runs past the cursor's end.
  der::Element element();

  /// A cursor over `e`'s content, which this cursor's element() gave.
  Cursor content(const der::Element& e) const;

  [[noreturn]] void refuse(std::string_view reason) const { (*refuse_)(reason); }

 private:
  std::uint64_t little(std::size_t count, std::string_view cut_short);

  std::string_view bytes_;
  const Refusal* refuse_;
  std::string_view cut_short_;
  std::size_t base_;
  std::size_t at_ = 0;
};

/// Hands each element of `cursor` to `visit` in order, one at a time: a
/// content of millions of elements costs no memory. They must fill it.
template <class Visit>
void for_each_element(Cursor cursor, Visit visit) {
  while (!cursor.at_end()) visit(cursor.element());
}

}  // namespace stamp
