#pragma once

// Small PE files with the shape of a signed one, made in memory: the headers,
// a body, and a certificate table whose last entry holds a PKCS#7 SignedData
// with one SignerInfo. Nothing in them is a real signature; the stamper only
// looks at their structure.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace test {

inline std::string der(unsigned char tag, std::string_view content) {
  std::string out(1, static_cast<char>(tag));
  const std::size_t n = content.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else if (n < 0x100) {
    out += "\x81";
    out += static_cast<char>(n);
  } else if (n < 0x10000) {
    out += "\x82";
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += "\x83";
    out += static_cast<char>(n >> 16);
    out += static_cast<char>((n >> 8) & 0xFF);
    out += static_cast<char>(n & 0xFF);
  }
  out += content;
  return out;
}

inline std::string oid(std::string_view body) { return der(0x06, body); }

/// An unsigned attribute of another type, whose value has `size` bytes.
inline std::string other_attribute(std::size_t size, char fill = 'a') {
  return der(0x30, oid("\x2b\x06\x01\x04\x01\x82\x37\x02\x04\x01") + der(0x31, der(0x04, std::string(size, fill))));
}

/// A SignerInfo with these unsigned attributes (none: no [1] field at all).
inline std::string signer_info(const std::vector<std::string>& unsigned_attributes = {}) {
  std::string signer =
      der(0x02, "\x01") + der(0x30, "issuer-and-serial") + der(0x30, oid("\x60\x86\x48\x01\x65\x03\x04\x02\x01")) +
      der(0xA0, der(0x30, oid("\x2a\x86\x48\x86\xf7\x0d\x01\x09\x04") + der(0x31, der(0x04, "digest")))) +
      der(0x30, oid("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01")) + der(0x04, std::string(256, 's'));
  if (!unsigned_attributes.empty()) {
    std::string attributes;
    for (const auto& a : unsigned_attributes) attributes += a;
    signer += der(0xA1, attributes);
  }
  return der(0x30, signer);
}

/// The fields of a SignedData before its signerInfos: version, digest
/// algorithms, content, certificates.
inline std::string signed_data_fields() {
  return der(0x02, "\x01") + der(0x31, "") + der(0x30, oid("\x2b\x06\x01\x04\x01\x82\x37\x02\x01\x04")) +
         der(0xA0, std::string(700, 'c'));
}

/// A ContentInfo of type SignedData whose [0] holds `content`.
inline std::string content_info(std::string_view content) {
  return der(0x30, std::string("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02", 11) + der(0xA0, content));
}

/// A PKCS#7 ContentInfo with SignedData and one SignerInfo, with these
/// unsigned attributes (none: no [1] field at all).
inline std::string signed_data(const std::vector<std::string>& unsigned_attributes = {}) {
  return content_info(der(0x30, signed_data_fields() + der(0x31, signer_info(unsigned_attributes))));
}

/// A tag attribute of type `type` (an OID's whole encoding) as a stamp makes
/// it, with `filler` zero bytes before the tag.
inline std::string tag_attribute(std::string_view type, std::size_t filler, std::string_view tag) {
  return der(0x30, std::string(type) + der(0x31, der(0x04, std::string(filler, '\0') + std::string(tag))));
}

inline void put_u32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void put_u16(std::string& s, std::size_t at, std::uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}
inline std::uint32_t get_u32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 4; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

/// The CheckSum of `file` with its field at `field`, word by word.
inline std::uint32_t reference_checksum(std::string_view file, std::size_t field) {
  std::string bytes(file);
  for (std::size_t i = field; i < field + 4 && i < bytes.size(); ++i) bytes[i] = 0;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const unsigned low = static_cast<unsigned char>(bytes[i]);
    const unsigned high = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    sum += low | (high << 8);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return sum + static_cast<std::uint32_t>(bytes.size());
}

struct PeShape {
  bool pe32_plus = false;
  std::size_t body = 1000;  // bytes between the headers and the table
  std::string signature = signed_data();
  std::size_t padding = 0;  // zero bytes after the DER inside dwLength
  bool is_signed = true;
  bool checksum = true;         // a CheckSum that holds, or none (0)
  std::string leading_entries;  // whole WIN_CERTIFICATEs before the signature's, each a multiple of 8 bytes
};

inline constexpr std::size_t kFileHeader = 0x40;
inline constexpr std::size_t kOptionalHeader = kFileHeader + 24;

inline std::size_t directories(const PeShape& shape) { return kOptionalHeader + (shape.pe32_plus ? 112 : 96); }
inline std::size_t certificate_entry(const PeShape& shape) { return directories(shape) + 4 * 8; }

inline std::string with_checksum(std::string file, const PeShape& shape) {
  if (shape.checksum) put_u32(file, kOptionalHeader + 64, reference_checksum(file, kOptionalHeader + 64));
  return file;
}

/// The file: its table at the end, 8-byte aligned.
inline std::string pe_file(const PeShape& shape = {}) {
  const std::size_t optional_size = (shape.pe32_plus ? 112 : 96) + 16 * 8;
  std::string file(kOptionalHeader + optional_size, '\0');
  file[0] = 'M';
  file[1] = 'Z';
  put_u32(file, 0x3C, kFileHeader);
  file.replace(kFileHeader, 4, std::string("PE\0\0", 4));
  put_u16(file, kFileHeader + 4, shape.pe32_plus ? 0x8664 : 0x14C);
  put_u16(file, kFileHeader + 20, static_cast<std::uint16_t>(optional_size));
  put_u16(file, kOptionalHeader, shape.pe32_plus ? 0x20B : 0x10B);
  put_u32(file, kOptionalHeader + (shape.pe32_plus ? 108 : 92), 16);
  // The directories after the certificate table's hold something, as
  // relocations and debug data do.
  for (std::size_t i = 5 * 8; i < 16 * 8; ++i) file[directories(shape) + i] = static_cast<char>(0x80 + i);
  for (std::size_t i = 0; i < shape.body; ++i) file += static_cast<char>('A' + i % 26);
  if (!shape.is_signed) return with_checksum(file, shape);
  file.append((8 - file.size() % 8) % 8, '\0');
  const std::size_t table = file.size();
  file += shape.leading_entries;
  std::string entry(8, '\0');
  entry += shape.signature;
  entry.append(shape.padding, '\0');
  put_u32(entry, 0, static_cast<std::uint32_t>(entry.size()));
  put_u16(entry, 4, 0x0200);
  put_u16(entry, 6, 0x0002);
  entry.append((8 - entry.size() % 8) % 8, '\0');
  file += entry;
  put_u32(file, certificate_entry(shape), static_cast<std::uint32_t>(table));
  put_u32(file, certificate_entry(shape) + 4, static_cast<std::uint32_t>(file.size() - table));
  return with_checksum(file, shape);
}

}  // namespace test
