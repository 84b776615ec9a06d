#pragma once

// Writing bytes whose nested DER lengths fix themselves. A building is run
// twice: once by a builder that only counts, which learns every element's
// length when it is closed, and then, if the bytes are wanted, by one made
// from it that writes each header when the element is opened.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace stamp {

class DerBuilder {
 public:
  /// Counts the bytes built, and the lengths of the elements.
  DerBuilder() = default;

  /// Writes the same building that `counted` counted.
  static DerBuilder writing(const DerBuilder& counted);

  /// Writes a building that opens no element.
  static DerBuilder writing() { return writing(DerBuilder()); }

  /// Begins an element of `tag`; close() ends the last one begun and gives its
  /// content's size.
  void open(unsigned char tag);
  std::size_t close();

  void append(std::string_view bytes);
  void append_zeros(std::size_t count);
  void u16le(std::uint16_t value);
  void u32le(std::uint32_t value);

  /// The bytes built so far, written or counted.
  std::size_t size() const { return size_; }

  /// The bytes, of a writing builder.
  std::string take() { return std::move(out_); }

 private:
  struct Open {
    std::size_t content;  // where the content began
    std::size_t index;    // into lengths_
  };

  bool writes_ = false;
  std::size_t size_ = 0;
  std::string out_;
  std::vector<std::size_t> lengths_;  // of the elements, in the order opened
  std::size_t next_ = 0;              // the next element's index
  std::vector<Open> open_;
};

}  // namespace stamp
