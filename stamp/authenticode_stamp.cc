// The stamped signature: its filler worked out from the sizes a counting
// builder gives, then written in one pass.

#include <algorithm>

#include "stamp/authenticode.h"
#include "stamp/cursor.h"
#include "stamp/der_builder.h"

namespace stamp::authenticode {
namespace {

constexpr unsigned char kUnsignedAttributes = 0xA1;
constexpr std::string_view kTooLarge = "its unsigned attributes are too large to place the tag after them";

// Our attribute: SEQUENCE { type, SET { OCTET STRING { filler, tag } } }. Gives
// the SEQUENCE's content size.
std::size_t build_tag_attribute(DerBuilder& out, std::size_t filler, std::string_view tag) {
  out.open(der::kSequence);
  out.append(kTagAttributeOid);
  out.open(der::kSet);
  out.open(der::kOctetString);
  out.append_zeros(filler);
  out.append(tag);
  out.close();
  out.close();
  return out.close();
}

std::size_t attribute_content_size(std::size_t filler, std::string_view tag) {
  DerBuilder count;
  return build_tag_attribute(count, filler, tag);
}

// The least content size whose header, in its shortest form, does not sort
// before the header of `attribute` (a SEQUENCE, as ours is).
// The attribute was read whole, so its header is there to read.
std::size_t least_content_reaching(std::string_view attribute, const Refusal& refuse) {
  Cursor header(attribute.substr(1), refuse, kElementCutShort);
  const std::size_t first = header.big(1);
  if (first < 0x80) return first;
  const std::size_t count = first & 0x7F;  // at most 4, as read
  const std::size_t length = header.big(count);
  return std::max(length, count == 1 ? std::size_t{0x80} : std::size_t{1} << (8 * (count - 1)));
}

// The least filler that sorts our attribute after `largest`, and so after
// every other one. Both begin with a SEQUENCE's tag and then its length, whose
// first byte gives the length's form and size, so where the two headers differ
// they decide. The shortest forms of growing lengths sort in growing order (a
// longer form after every shorter one), and our header grows with the filler:
// it sorts after the other's from the first filler whose content reaches the
// least size above, but at that filler the two headers may be the same, and
// then the contents decide; one byte more decides by the header.
std::size_t sorting_filler(std::string_view largest, std::string_view tag, std::size_t signature_size,
                           const Refusal& refuse) {
  if (largest.empty()) return 0;
  const std::size_t least = least_content_reaching(largest, refuse);
  // Beyond the signature's size only for a length in a needlessly long form.
  if (least > signature_size) refuse(kTooLarge);
  // The content is the filler, the tag, the type and two headers of 2 to 6
  // bytes: from here it reaches `least` within 8 more bytes of filler.
  const std::size_t most_overhead = tag.size() + kTagAttributeOid.size() + 12;
  std::size_t filler = least > most_overhead ? least - most_overhead : 0;
  while (attribute_content_size(filler, tag) < least) ++filler;
  DerBuilder count;
  build_tag_attribute(count, filler, tag);
  DerBuilder attribute = DerBuilder::writing(count);
  build_tag_attribute(attribute, filler, tag);
  return der::sorts_before(largest, attribute.take()) ? filler : filler + 1;
}

// The stamped DER: each level's header and the bytes it keeps, its content up
// to where the next level, or the unsigned attributes, begin; then the
// unsigned attributes, the others first.
void build(DerBuilder& out, std::string_view bytes, const TagPath& path, std::size_t filler, std::string_view tag) {
  for (std::size_t i = 0; i < path.levels.size(); ++i) {
    const std::size_t end = i + 1 < path.levels.size() ? path.levels[i + 1].begin : path.attributes_begin;
    out.open(path.levels[i].tag);
    out.append(bytes.substr(path.levels[i].content, end - path.levels[i].content));
  }
  out.open(kUnsignedAttributes);
  for (const auto run : path.others) out.append(bytes.substr(run.begin, run.end - run.begin));
  build_tag_attribute(out, filler, tag);
  out.close();
  for (std::size_t i = 0; i < path.levels.size(); ++i) out.close();
}

// The least filler from `filler` on that makes 8 + the DER's size a multiple
// of 8. Each byte of filler adds one byte, and one more for each header that
// takes a longer form. Nine headers can (three in the attribute, the unsigned
// attributes' and the five levels'), each at most once in 80 bytes of filler,
// over which its content grows by less than the 128 between two length forms.
// So 80 fillers give 80 sizes out of 80 + at most 9 consecutive ones, which
// hold at least 10 multiples of 8: not all of them are skipped.
constexpr std::size_t kAlignmentSteps = 80;

DerBuilder aligned(std::string_view bytes, const TagPath& path, std::size_t& filler, std::string_view tag,
                   const Refusal& refuse) {
  for (const std::size_t end = filler + kAlignmentSteps; filler < end; ++filler) {
    DerBuilder count;
    build(count, bytes, path, filler, tag);
    if ((8 + count.size()) % 8 == 0) return count;
  }
  refuse(kTooLarge);
}

}  // namespace

StampedSignature stamp(std::string_view signature, const TagPath& read, std::string_view tag,
                       const Refusal& unsupported) {
  const std::string_view largest = signature.substr(read.largest.begin, read.largest.end - read.largest.begin);
  std::size_t filler = sorting_filler(largest, tag, signature.size(), unsupported);
  const DerBuilder count = aligned(signature, read, filler, tag, unsupported);
  DerBuilder out = DerBuilder::writing(count);
  build(out, signature, read, filler, tag);
  return {out.take(), read.earlier_tag};
}

}  // namespace stamp::authenticode
