#include "stamp/authenticode.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "stamp/der.h"

namespace stamp::authenticode {
namespace {

using der::Element;

constexpr std::string_view kSignedDataOid{"\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02", 11};
constexpr unsigned char kExplicitContent = 0xA0;
constexpr unsigned char kUnsignedAttributes = 0xA1;
constexpr std::string_view kTooLarge = "its unsigned attributes are too large to place the tag after them";

// The structures from the ContentInfo in to the last SignerInfo, each the last
// element of the one before, and what the SignerInfo's unsigned attributes
// hold besides tags.
constexpr std::size_t kLevels = 5;

struct SignaturePath {
  std::array<Element, kLevels> levels;   // ContentInfo, [0], SignedData, signerInfos, SignerInfo
  std::size_t attributes_begin = 0;      // where the SignerInfo's unsigned attributes are, or go
  std::vector<std::string_view> others;  // the other attributes in order, neighbours joined
  std::size_t others_size = 0;
  std::string_view largest;  // the other attribute that sorts last in a SET OF; empty when none
  EarlierTag earlier_tag = EarlierTag::none;
};

Element only_child(std::string_view bytes, const Element& parent, unsigned char tag, std::string_view what,
                   const Refusal& refuse) {
  std::size_t count = 0;
  Element child;
  der::for_each_child(bytes, parent, refuse, [&](const Element& e) { ++count, child = e; });
  if (count != 1 || child.tag != tag) refuse(what);
  return child;
}

Element last_child(std::string_view bytes, const Element& parent, unsigned char tag, std::string_view what,
                   const Refusal& refuse) {
  std::optional<Element> last;
  der::for_each_child(bytes, parent, refuse, [&](const Element& e) { last = e; });
  if (!last || last->tag != tag) refuse(what);
  return *last;
}

bool is_tag_attribute(std::string_view bytes, const Element& attribute, const Refusal& refuse) {
  if (attribute.tag != der::kSequence) refuse("an unsigned attribute is not a SEQUENCE");
  const Element type = der::read_element(bytes, attribute.content, attribute.end, refuse);
  return type.bytes(bytes) == kTagAttributeOid || type.bytes(bytes) == kEarlierTagAttributeOid;
}

// One walk over the unsigned attributes: tags left out, the others kept in
// runs, and the one of them that sorts last found on the way (a comparison
// stops within the shorter one's header or content, so the walk stays linear).
void read_attributes(std::string_view bytes, const Element& attributes, SignaturePath& path, const Refusal& refuse) {
  bool tag_seen = false, tag_last = false;
  der::for_each_child(bytes, attributes, refuse, [&](const Element& attribute) {
    tag_last = is_tag_attribute(bytes, attribute, refuse);
    if (tag_last) {
      tag_seen = true;
      return;
    }
    const std::string_view other = attribute.bytes(bytes);
    if (!path.others.empty() && path.others.back().data() + path.others.back().size() == other.data())
      path.others.back() = std::string_view(path.others.back().data(), path.others.back().size() + other.size());
    else
      path.others.push_back(other);
    path.others_size += other.size();
    if (path.largest.empty() || der::sorts_before(path.largest, other)) path.largest = other;
  });
  if (tag_seen) path.earlier_tag = tag_last ? EarlierTag::at_end : EarlierTag::displaced;
}

SignaturePath find_path(std::string_view bytes, const Refusal& refuse) {
  SignaturePath path;
  const Element info = der::read_element(bytes, 0, bytes.size(), refuse);
  if (info.tag != der::kSequence) refuse("it is not a PKCS#7 ContentInfo");
  std::size_t count = 0;
  Element type, content;
  der::for_each_child(bytes, info, refuse, [&](const Element& e) { (count++ == 0 ? type : content) = e; });
  if (count != 2 || type.bytes(bytes) != kSignedDataOid || content.tag != kExplicitContent)
    refuse("it is not PKCS#7 signed data");
  const Element signed_data = only_child(bytes, content, der::kSequence, "no SignedData", refuse);
  const Element signers = last_child(bytes, signed_data, der::kSet, "no signer infos at its end", refuse);
  const Element signer = last_child(bytes, signers, der::kSequence, "no signer info", refuse);
  path.levels = {info, content, signed_data, signers, signer};

  path.attributes_begin = signer.end;
  std::optional<Element> last_field;
  der::for_each_child(bytes, signer, refuse, [&](const Element& e) { last_field = e; });
  if (last_field && last_field->tag == kUnsignedAttributes) {
    path.attributes_begin = last_field->begin;
    read_attributes(bytes, *last_field, path, refuse);
  }
  if (path.earlier_tag == EarlierTag::at_end && info.end != bytes.size()) path.earlier_tag = EarlierTag::displaced;
  return path;
}

// Our attribute: SEQUENCE { type, SET { OCTET STRING { filler, tag } } }.
std::size_t attribute_content_size(std::size_t filler, std::size_t tag_size) {
  return kTagAttributeOid.size() + der::encoded_size(der::encoded_size(filler + tag_size));
}

void append_tag_attribute(std::string& out, std::size_t filler, std::string_view tag) {
  const std::size_t value = filler + tag.size();
  der::append_header(out, der::kSequence, attribute_content_size(filler, tag.size()));
  out += kTagAttributeOid;
  der::append_header(out, der::kSet, der::encoded_size(value));
  der::append_header(out, der::kOctetString, value);
  out.append(filler, '\0');
  out += tag;
}

// The least content size whose header, in its shortest form, does not sort
// before the header of `attribute` (a SEQUENCE, as ours is).
std::size_t least_content_reaching(std::string_view attribute) {
  const auto first = static_cast<unsigned char>(attribute[1]);
  if (first < 0x80) return first;
  const std::size_t count = first & 0x7F;  // at most 4, as read
  std::size_t length = 0;
  for (std::size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<unsigned char>(attribute[2 + i]);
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
  const std::size_t least = least_content_reaching(largest);
  // Beyond the signature's size only for a length in a needlessly long form.
  if (least > signature_size) refuse(kTooLarge);
  // The content is the filler, the tag, the type and two headers of 2 to 6
  // bytes: from here it reaches `least` within 8 more bytes of filler.
  const std::size_t most_overhead = tag.size() + kTagAttributeOid.size() + 12;
  std::size_t filler = least > most_overhead ? least - most_overhead : 0;
  while (attribute_content_size(filler, tag.size()) < least) ++filler;
  std::string attribute;
  append_tag_attribute(attribute, filler, tag);
  return der::sorts_before(largest, attribute) ? filler : filler + 1;
}

// The bytes that level `i` keeps: its content up to where the next level, or
// the unsigned attributes, begin.
std::string_view kept(std::string_view bytes, const SignaturePath& path, std::size_t i) {
  const std::size_t end = i + 1 < path.levels.size() ? path.levels[i + 1].begin : path.attributes_begin;
  return bytes.substr(path.levels[i].content, end - path.levels[i].content);
}

// The content sizes of the levels, from the ContentInfo in, when the unsigned
// attributes have `attributes_size` content bytes.
std::array<std::size_t, kLevels> level_sizes(std::string_view bytes, const SignaturePath& path,
                                             std::size_t attributes_size) {
  std::array<std::size_t, kLevels> sizes;
  std::size_t inner = der::encoded_size(attributes_size);
  for (std::size_t i = path.levels.size(); i-- > 0;) {
    sizes[i] = kept(bytes, path, i).size() + inner;
    inner = der::encoded_size(sizes[i]);
  }
  return sizes;
}

std::size_t stamped_size(std::string_view bytes, const SignaturePath& path, std::size_t filler, std::size_t tag_size) {
  const std::size_t attribute = der::encoded_size(attribute_content_size(filler, tag_size));
  return der::encoded_size(level_sizes(bytes, path, path.others_size + attribute)[0]);
}

// The least filler from `filler` on that makes 8 + the DER's size a multiple
// of 8. Each byte of filler adds one byte, and one more for each header that
// takes a longer form. Nine headers can (three in the attribute, the unsigned
// attributes' and the five levels'), each at most once in 80 bytes of filler,
// over which its content grows by less than the 128 between two length forms.
// So 80 fillers give 80 sizes out of 80 + at most 9 consecutive ones, which
// hold at least 10 multiples of 8: not all of them are skipped.
constexpr std::size_t kAlignmentSteps = 80;

std::size_t aligned_filler(std::string_view bytes, const SignaturePath& path, std::size_t filler, std::size_t tag_size,
                           const Refusal& refuse) {
  for (const std::size_t end = filler + kAlignmentSteps; filler < end; ++filler)
    if ((8 + stamped_size(bytes, path, filler, tag_size)) % 8 == 0) return filler;
  refuse(kTooLarge);
}

// The stamped DER in one pass: each level's header for its new size and its
// kept bytes, then the unsigned attributes, the others first.
std::string assemble(std::string_view bytes, const SignaturePath& path, std::size_t filler, std::string_view tag) {
  const std::size_t attributes_size = path.others_size + der::encoded_size(attribute_content_size(filler, tag.size()));
  const auto sizes = level_sizes(bytes, path, attributes_size);
  std::string out;
  out.reserve(der::encoded_size(sizes[0]));
  for (std::size_t i = 0; i < path.levels.size(); ++i) {
    der::append_header(out, path.levels[i].tag, sizes[i]);
    out += kept(bytes, path, i);
  }
  der::append_header(out, kUnsignedAttributes, attributes_size);
  for (const auto run : path.others) out += run;
  append_tag_attribute(out, filler, tag);
  return out;
}

}  // namespace

StampedSignature stamp(std::string_view signature, std::string_view tag, const Refusal& unsupported) {
  const SignaturePath path = find_path(signature, unsupported);
  const std::size_t sorted = sorting_filler(path.largest, tag, signature.size(), unsupported);
  const std::size_t filler = aligned_filler(signature, path, sorted, tag.size(), unsupported);
  return {assemble(signature, path, filler, tag), path.earlier_tag};
}

}  // namespace stamp::authenticode
