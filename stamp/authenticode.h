#pragma once

// The tag inside an Authenticode signature: an unsigned attribute of the
// project's own type on the last SignerInfo, whose one value is an OCTET
// STRING of zero filler and then the tag. Unsigned attributes are the last
// field of a SignerInfo, and each enclosing structure ends with the one that
// holds it, so the tag's last byte ends the whole PKCS#7 structure and with it
// the file. The attribute is outside what the signature covers, and so is the
// certificate table that holds it.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "stamp/der.h"
#include "stamp/refusal.h"

namespace stamp::authenticode {

/// The attribute type: the project's UUID, e650a952-a7d6-4297-a356-f2335474b3a0,
/// under the GUID arc 1.2.840.113556.1.8000.2554 as seven arcs of its hex
/// digits (4, 4, 4, 4, 4, 6, 6), each below 2^24, as every decoder reads them:
/// 1.2.840.113556.1.8000.2554.58960.43346.42966.17047.41814.15872852.7648160.
inline constexpr std::string_view kTagAttributeOid{
    "\x06\x22\x2a\x86\x48\x86\xf7\x14\x01\xbe\x40\x93\x7a\x83\xcc\x50\x82\xd2\x52\x82\xcf\x56\x81\x85"
    "\x17\x82\xc6\x56\x87\xc8\xe6\x54\x83\xd2\xe7\x20",
    36};

/// The type that earlier builds wrote, the same UUID under 2.25 as one 128-bit
/// arc (which GnuTLS and Go refuse): an attribute of it is a tag too, and is
/// replaced as one.
inline constexpr std::string_view kEarlierTagAttributeOid{
    "\x06\x14\x69\x83\xcc\xd0\xd4\xd4\xd4\xfd\xb2\x8a\xaf\xa3\xab\xbc\xc6\xb5\xa3\xd2\xe7\x20", 22};

/// What the signature held of an earlier stamp.
enum class EarlierTag {
  none,       // no tag attribute
  at_end,     // a tag attribute that ended the signature, as stamping leaves it
  displaced,  // one that no longer did: an attribute or other bytes came after it
};

/// The path into a signature to where its tag goes: the structures from the
/// ContentInfo in to the last SignerInfo, each the last element of the one
/// before, and what the SignerInfo's unsigned attributes hold besides tags.
/// Offsets into the signature read.
struct TagPath {
  struct Span {
    std::size_t begin = 0, end = 0;
  };
  std::array<der::Element, 5> levels;  // ContentInfo, [0], SignedData, signerInfos, SignerInfo
  std::size_t attributes_begin = 0;    // where the SignerInfo's unsigned attributes are, or go
  std::vector<Span> others;            // the other attributes in order, neighbours joined
  Span largest;                        // the other attribute that sorts last in a SET OF; empty when none
  Span tag;                            // the last tag attribute; empty when none
  EarlierTag earlier_tag = EarlierTag::none;
};

/// Reads `signature`, a WIN_CERTIFICATE's content that begins with a PKCS#7
/// SignedData ContentInfo (bytes after its end are dropped). Takes time in
/// proportion to its size. Refuses through `unsupported`.
TagPath read_signature(std::string_view signature, const Refusal& unsupported);

/// The escaped tag that the last tag attribute of `signature`, read as `path`,
/// holds: its value's bytes after the filler. Refuses through `unsupported` an
/// attribute whose value is not SET { OCTET STRING }.
std::string_view tag_text(std::string_view signature, const TagPath& path, const Refusal& unsupported);

struct StampedSignature {
  std::string der;  // the new PKCS#7 ContentInfo; 8 + its size is a multiple of 8
  EarlierTag earlier_tag = EarlierTag::none;
};

/// Stamps `tag` into `signature`, which read_signature read as `read`. Earlier
/// tag attributes are replaced. Only the lengths of the structures that
/// enclose the attribute change: everything else stays byte for byte. The
/// filler makes the entry a multiple of 8 bytes and sorts the attribute after
/// every other unsigned attribute, as DER orders a SET OF, so that re-encoding
/// the signature keeps it last. Refuses through `unsupported`.
StampedSignature stamp(std::string_view signature, const TagPath& read, std::string_view tag,
                       const Refusal& unsupported);

/// `signature`, which read_signature read as `read`, without its tag
/// attributes: the structures that enclose them take their shortest lengths,
/// and unsigned attributes left empty go. Of a signature that stamping made
/// from one in DER, this is that one.
std::string unstamped(std::string_view signature, const TagPath& read);

}  // namespace stamp::authenticode
