#pragma once

// The tag inside an Authenticode signature: an unsigned attribute of the
// project's own type on the last SignerInfo, whose one value is an OCTET
// STRING of zero filler and then the tag. Unsigned attributes are the last
// field of a SignerInfo, and each enclosing structure ends with the one that
// holds it, so the tag's last byte ends the whole PKCS#7 structure and with it
// the file. The attribute is outside what the signature covers, and so is the
// certificate table that holds it.

#include <string>
#include <string_view>

#include "stamp/refusal.h"

namespace stamp::authenticode {

/// The attribute type: an OID under 2.25, made from a UUID.
inline constexpr std::string_view kTagAttributeOid{
    "\x06\x14\x69\x83\xcc\xd0\xd4\xd4\xd4\xfd\xb2\x8a\xaf\xa3\xab\xbc\xc6\xb5\xa3\xd2\xe7\x20", 22};

/// What the signature held of an earlier stamp.
enum class EarlierTag {
  none,       // no tag attribute
  at_end,     // a tag attribute that ended the signature, as stamping leaves it
  displaced,  // one that no longer did: an attribute or other bytes came after it
};

struct StampedSignature {
  std::string der;  // the new PKCS#7 ContentInfo; 8 + its size is a multiple of 8
  EarlierTag earlier_tag = EarlierTag::none;
};

/// Stamps `tag` into `signature`, a WIN_CERTIFICATE's content that begins with
/// a PKCS#7 SignedData ContentInfo (bytes after its end are dropped). Earlier
/// tag attributes are replaced. Only the lengths of the structures that
/// enclose the attribute change: everything else stays byte for byte. The
/// filler makes the entry a multiple of 8 bytes and sorts the attribute after
/// every other unsigned attribute, as DER orders a SET OF, so that re-encoding
/// the signature keeps it last. Takes time and memory in proportion to the
/// signature's size. Refuses through `unsupported`.
StampedSignature stamp(std::string_view signature, std::string_view tag, const Refusal& unsupported);

}  // namespace stamp::authenticode
