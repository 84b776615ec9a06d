#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "fake_files.h"
#include "frame/error.h"
#include "install/install.h"
#include "tag/tag_line.h"
#include "memory_files.h"
#include "signed_pe.h"
#include "stamp/arguments.h"
#include "stamp/authenticode.h"
#include "stamp/cursor.h"
#include "stamp/der.h"
#include "stamp/der_builder.h"
#include "stamp/json_text.h"
#include "stamp/pe_checksum.h"
#include "stamp/show.h"
#include "stamp/stamped_file.h"
#include "stamp/tag_text.h"
#include "stamp/unsigned_stamp.h"

namespace {

using namespace std::literals;
using test::stamp_file;

std::string refusal(const std::string& file, std::string_view tag = "PROD t") {
  try {
    stamp_file(file, tag);
  } catch (const frame::Error& e) {
    return std::string(e.message());
  }
  return "";
}

using test::read_back;
using test::reference_checksum;

TEST(TagText, RefusesWhatTheReaderWouldNotGiveBack) {
  const std::string longest = "PROD" + std::string(96, 'x');
  const std::string percents = "PROD" + std::string(48, '%');
  const std::string limit = "; at most 100 fit, as prodtag reads only a file's last 100 bytes";
  const struct {
    std::string tag, fault;
  } cases[] = {
      {"PROD", ""},
      {"PROD 50% off \xc3\xa9 \xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac", ""},
      {longest, ""},
      {percents, ""},
      {longest + "x", "the tag is 101 bytes long" + limit},
      {percents + "x", "the tag is 101 bytes long with each % doubled" + limit},
      {percents + "%", "the tag is 102 bytes long with each % doubled" + limit},
      {"", "the tag must begin with PROD"},
      {"prod x", "the tag must begin with PROD"},
      {" PROD", "the tag must begin with PROD"},
      {"PRODPROD", "the tag holds PROD a second time"},
      {"PROD x PROD", "the tag holds PROD a second time"},
      {"PROD \xc3", "4invalid UTF-8 sequence"},
      {"PROD \xed\xa0\x80", "4invalid UTF-8 sequence"},
      {"PROD a\r", "the tag holds a control character"},
      {"PROD a\n", "the tag holds a control character"},
      {std::string("PROD a\0b", 8), "the tag holds a control character"},
      {"PROD \x1f", "the tag holds a control character"},
      {"PROD \x7f", "the tag holds a control character"},
  };
  for (const auto& c : cases) EXPECT_EQ(stamp::tag_fault(c.tag), c.fault) << c.tag;
  EXPECT_EQ(stamp::escaped_tag("PROD 50% off %%"), "PROD 50%% off %%%%");
  EXPECT_THROW(stamp::escaped_tag("PROD\n"), frame::Error);
}

// Each byte comes back from the JSON text: as itself inside a well-formed
// sequence, escaped where JSON needs it, a lone low surrogate otherwise.
TEST(JsonString, CarriesEveryByteOfATag) {
  const struct {
    std::string bytes, json;
  } cases[] = {
      {"PROD 50% off", R"("PROD 50% off")"},
      {"PROD \"q\" \\", R"("PROD \"q\" \\")"},
      {std::string("\0\x01\t\x1f\x7f", 5), R"("\u0000\u0001\u0009\u001f\u007f")"},
      {"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"caf\xe9", R"("caf\udce9")"},                          // Latin-1
      {"\xc0\x80", R"("\udcc0\udc80")"},                      // an overlong NUL
      {"\xed\xa0\x80", R"("\udced\udca0\udc80")"},            // a surrogate's own encoding
      {"\xf4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},  // past U+10FFFF
      {"\xe2\x82", R"("\udce2\udc82")"},                      // cut short at the end
      {"\xe2\x82x", R"("\udce2\udc82x")"},                    // cut short by another byte
      {"\xff\xfe\x80", R"("\udcff\udcfe\udc80")"},
  };
  for (const auto& c : cases) EXPECT_EQ(stamp::json_string(c.bytes), c.json) << c.bytes;
}

// The bytes a writing builder gives for `build`, run first by a counting one.
template <class Build>
std::string built(Build build) {
  // A DER length stands before its content, so the sizes must be known before the bytes are
  // written. The build function therefore runs twice and must make the same calls both times; an
  // expectation inside it is checked in both runs.
  stamp::DerBuilder count;
  build(count);
  auto out = stamp::DerBuilder::writing(count);
  build(out);
  EXPECT_EQ(out.size(), count.size());
  return out.take();
}

TEST(Der, WritesTheShortestLengthAndReadsItBack) {
  const struct {
    std::size_t size;
    std::string_view header;
  } cases[] = {
      {0, "\x30\x00"sv},
      {1, "\x30\x01"sv},
      {0x7F, "\x30\x7f"sv},
      {0x80, "\x30\x81\x80"sv},
      {0xFF, "\x30\x81\xff"sv},
      {0x100, "\x30\x82\x01\x00"sv},
      {0xFFFF, "\x30\x82\xff\xff"sv},
      {0x10000, "\x30\x83\x01\x00\x00"sv},
      {0xFFFFFF, "\x30\x83\xff\xff\xff"sv},
  };
  const stamp::Refusal refuse("");
  for (const auto& c : cases) {
    const std::string bytes = built([&](stamp::DerBuilder& b) {
      b.open(0x30);
      b.append_zeros(c.size);
      EXPECT_EQ(b.close(), c.size);
    });
    EXPECT_EQ(bytes.substr(0, c.header.size()), c.header) << c.size;
    EXPECT_EQ(bytes.size(), c.header.size() + c.size) << c.size;
    const auto e = stamp::Cursor(bytes, refuse, stamp::kElementCutShort).element();
    EXPECT_EQ(e.content, c.header.size());
    EXPECT_EQ(e.end, bytes.size());
  }
  // Each length counts the headers of the elements inside it.
  EXPECT_EQ(built([](stamp::DerBuilder& b) {
              b.open(0x30);
              b.open(0x04);
              b.append_zeros(0x7E);
              b.close();
              b.open(0x05);
              b.close();
              b.close();
            }).substr(0, 5),
            "\x30\x81\x82\x04\x7e"sv);
}

TEST(Der, RefusesWhatItCannotReadExactly) {
  const stamp::Refusal refuse("bad: ");
  const struct {
    std::string_view bytes, message;
  } cases[] = {
      {"", "an element is cut short"},
      {"\x30", "an element is cut short"},
      {"\x30\x82\x01", "an element is cut short"},
      {"\x30\x80\x00\x00"sv, "an element has an indefinite length"},
      {"\x1f\x01\x00"sv, "an element has a multi-byte tag"},
      {"\x30\x85\x01\x01\x01\x01\x01", "an element is too long"},
      {"\x30\x05\x01", "an element runs past its container"},
      {"\x30\x84\xff\xff\xff\xff", "an element runs past its container"},
  };
  for (const auto& c : cases) {
    try {
      stamp::Cursor(c.bytes, refuse, stamp::kElementCutShort).element();
      ADD_FAILURE() << c.message;
    } catch (const frame::Error& e) {
      EXPECT_EQ(e.message(), "bad: " + std::string(c.message));
    }
  }
}

TEST(Cursor, ReadsBothByteOrdersAndNothingPastItsEnd) {
  const stamp::Refusal refuse("bad: ");
  const std::string_view bytes = "\x01\x02\x03\x04\x05\x06\x07\x30\x02\x0a\x0b\x0c"sv;
  stamp::Cursor in(bytes, refuse, "short");
  EXPECT_EQ(in.u16le(), 0x0201u);
  EXPECT_EQ(in.big(2), 0x0304u);
  EXPECT_EQ(in.u32le(), 0x30070605u);
  EXPECT_EQ(in.offset(), 8u);
  EXPECT_THROW(in.span(5), frame::Error);
  // An element's content: offsets from the start, and its end is the end.
  stamp::Cursor whole(bytes.substr(7), refuse, "short", 7);
  const auto e = whole.element();
  EXPECT_EQ(e.begin, 7u);
  EXPECT_EQ(e.end, 11u);
  stamp::Cursor content = whole.content(e);
  EXPECT_EQ(content.span(2), "\x0a\x0b");
  EXPECT_TRUE(content.at_end());
  try {
    content.u16le("cut short");
    ADD_FAILURE();
  } catch (const frame::Error& error) {
    EXPECT_EQ(error.message(), "bad: cut short");
  }
}

TEST(Der, SortsAsASetOf) {
  using stamp::der::sorts_before;
  EXPECT_TRUE(sorts_before("\x30\x05", "\x30\x06"));
  EXPECT_TRUE(sorts_before("\x30\x7f", "\x30\x81\x80"));  // a longer length form comes later
  EXPECT_TRUE(sorts_before("\x30\x81\xff", "\x30\x82\x01\x00"));
  EXPECT_TRUE(sorts_before("\x30", "\x30\x01"));
  EXPECT_FALSE(sorts_before(std::string("\x30\x00", 2), "\x30"));  // padded with zero: equal
  EXPECT_FALSE(sorts_before("\x31", "\x30\xff"));
}

TEST(PeChecksum, MatchesTheWordSumWhateverThePieces) {
  std::mt19937 random(7);
  // With the field at 64, sizes 67, 68 and 69 end inside the field, right at its end, and one byte
  // past it. The odd sizes leave a last byte with no partner, which counts as the low half of a
  // word.
  for (std::size_t size : {0u, 1u, 2u, 67u, 68u, 69u, 1000u, 4097u}) {
    std::string file(size, '\0');
    for (auto& c : file) c = static_cast<char>(random());
    // The folded word sum alone: the CheckSum but for the size, with no field.
    EXPECT_EQ(stamp::pe::word_sum(file), reference_checksum(file, size) - size) << size;
    // Field 3 starts in the middle of a word, so zeroing it touches three words; field 200 lies
    // past the end of the smaller files, where nothing is left out.
    for (std::size_t field : {0u, 3u, 64u, 200u}) {
      // Pieces of 1 and 3 bytes split words between calls, so the sum has to carry its position
      // within a word from one call to the next.
      for (std::size_t piece : {1u, 3u, 8u, 1000u}) {
        stamp::pe::Checksum checksum(field);
        for (std::size_t at = 0; at < size; at += piece) checksum.add(file.data() + at, std::min(piece, size - at));
        EXPECT_EQ(checksum.value(), reference_checksum(file, field)) << size << " " << field << " " << piece;
      }
    }
  }
}

TEST(UnsignedStamp, RoundTripsThroughTheReader) {
  const std::string content(300, 'z');
  for (const std::string& tag :
       std::vector<std::string>{"PROD", "PROD 50% off", "PROD %%d", "PROD \xc3\xa9 \xe2\x82\xac \xe6\x97\xa5",
                                "PROD" + std::string(96, 'x'), "PROD" + std::string(48, '%')}) {
    const auto out = stamp_file(content, tag);
    EXPECT_EQ(out.bytes.substr(0, 300), content);
    EXPECT_EQ(out.bytes.substr(300, stamp::kStampMarker.size()), stamp::kStampMarker);
    EXPECT_EQ(read_back(out.bytes), tag + "\r\n");
  }
}

TEST(UnsignedStamp, ReplacesItsOwnStampAndNothingElse) {
  const std::string content(300, 'z');
  const std::string once = stamp_file(content, "PROD first").bytes;
  const std::string twice = stamp_file(once, "PROD second one").bytes;
  // Stamping a stamped file must equal stamping its original content, otherwise stamps would pile
  // up with each run. The next line goes back to the first, shorter tag and shows that no bytes of
  // the longer one stay behind.
  EXPECT_EQ(twice, stamp_file(content, "PROD second one").bytes);
  EXPECT_EQ(stamp_file(twice, "PROD first").bytes, once);

  // A tag added by hand, before or after a stamp, stays; the stamp follows.
  for (const std::string& before :
       std::vector<std::string>{content + "PROD by hand\r\n", once + "PROD by hand", once + "\n", once + "%"}) {
    const std::string after = stamp_file(before, "PROD new").bytes;
    // In these inputs the file does not end in a stamp, even where one lies just before the end,
    // so the whole input is kept as content and the new stamp follows it.
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_EQ(read_back(after), "PROD new\r\n");
  }
}

TEST(UnsignedStamp, NeedsAHundredBytesOnceStamped) {
  // The marker takes 15 bytes, as the pair of results shows: 81 + 15 + 4 is 100 and passes, while
  // 80 gives 99. With no content the tag must be 85 bytes long, which is PROD and 81 letters.
  EXPECT_EQ(refusal(std::string(80, 'z'), "PROD"), "'x' would be shorter than 100 bytes once stamped");
  EXPECT_EQ(refusal(std::string(81, 'z'), "PROD"), "");
  EXPECT_EQ(refusal("", "PROD" + std::string(80, 'x')), "'x' would be shorter than 100 bytes once stamped");
  EXPECT_EQ(refusal("", "PROD" + std::string(81, 'x')), "");
  // A file that begins with MZ is handled as a PE file, and this fault is reported ahead of the
  // length rule, which two bytes would break too.
  EXPECT_EQ(refusal("MZ"), "Damaged PE file 'x': too short for its DOS header");
}

// Splits a stamped signed file into the parts the tests compare. The shape must be the one the
// file was made from, since the places of the directory and of the last entry are computed from
// it.
struct SignedStamp {
  std::string file;
  test::PeShape shape;
  std::size_t table = 0;  // where the certificate table begins
  std::size_t last = 0;   // where the last entry begins
  std::string signature;  // that entry's DER

  SignedStamp(std::string stamped, test::PeShape s) : file(std::move(stamped)), shape(std::move(s)) {
    table = test::get_u32(file, test::certificate_entry(shape));
    last = table + shape.leading_entries.size();
    // The entry's length includes its own 8-byte header, which is taken off to leave the DER.
    const std::uint32_t length = test::get_u32(file, last);
    signature = file.substr(last + 8, length - 8);
  }
};

// A whole WIN_CERTIFICATE of `type`, padded to a multiple of 8.
std::string certificate_entry(std::uint16_t type, std::string_view content) {
  std::string entry(8, '\0');
  // The length leaves out the padding added at the end: with 14 bytes of content it is 22, and 2
  // zeros bring the entry to 24.
  test::put_u32(entry, 0, static_cast<std::uint32_t>(8 + content.size()));
  test::put_u16(entry, 4, 0x0200);
  test::put_u16(entry, 6, type);
  entry += content;
  return entry + std::string(-entry.size() % 8, '\0');
}

TEST(SignedStamp, EndsTheSignatureWithTheTagAndKeepsTheRest) {
  const std::string two_entries = certificate_entry(1, "an X.509 entry") + certificate_entry(2, test::signed_data());
  const struct {
    std::string_view name;
    bool pe32_plus, checksum;  // a CheckSum updated from the old one, or computed anew
    std::string leading_entries;
  } shapes[] = {
      {"PE32", false, true, ""},
      {"PE32+", true, true, ""},
      {"PE32, no CheckSum", false, false, ""},
      {"PE32+, no CheckSum", true, false, ""},
      {"PE32, after two entries", false, true, two_entries},
      {"PE32+, after two entries", true, true, two_entries},
  };
  for (const auto& form : shapes) {
    SCOPED_TRACE(form.name);
    test::PeShape shape;
    shape.pe32_plus = form.pe32_plus;
    shape.checksum = form.checksum;
    shape.padding = 5;  // signers pad inside dwLength; the DER's own length counts
    shape.leading_entries = form.leading_entries;
    const std::string original = test::pe_file(shape);
    const std::string tag = "PROD signed 50% \xc3\xa9";
    const auto stamped = stamp_file(original, tag);
    EXPECT_FALSE(stamped.plan.tag_was_displaced);  // the signer's padding, and no tag before
    const SignedStamp s(stamped.bytes, shape);

    EXPECT_EQ(read_back(s.file), tag + "\r\n");
    // The entries before the signature's kept byte for byte, the stamped one whole.
    EXPECT_EQ(s.file.substr(s.table, s.last - s.table), shape.leading_entries);
    EXPECT_EQ(s.file.size(), s.last + 8 + s.signature.size());
    EXPECT_EQ(stamp_file(s.file, tag).bytes, s.file);
    // One DER structure fills the entry, the entry ends the table, the table the file.
    const stamp::Refusal refuse("");
    const auto whole = stamp::Cursor(s.signature, refuse, stamp::kElementCutShort).element();
    EXPECT_EQ(whole.end, s.signature.size());
    EXPECT_EQ((8 + s.signature.size()) % 8, 0u);
    EXPECT_EQ(test::get_u32(s.file, test::certificate_entry(shape) + 4), s.file.size() - s.table);
    EXPECT_EQ(test::get_u32(s.file, test::kOptionalHeader + 64),
              reference_checksum(s.file, test::kOptionalHeader + 64));
    EXPECT_TRUE(s.file.ends_with(std::string(stamp::escaped_tag(tag))));

    // Outside the table only the CheckSum and the table's size changed.
    std::string before = original.substr(0, s.table), after = s.file.substr(0, s.table);
    for (std::size_t field : {test::kOptionalHeader + 64, test::certificate_entry(shape) + 4}) {
      before.replace(field, 4, 4, '\0');
      after.replace(field, 4, 4, '\0');
    }
    EXPECT_EQ(before, after);
    // The certificates and the signature are there byte for byte.
    EXPECT_NE(s.signature.find(test::der(0xA0, std::string(700, 'c'))), std::string::npos);
    EXPECT_NE(s.signature.find(test::der(0x04, std::string(256, 's'))), std::string::npos);
    EXPECT_NE(s.signature.find(std::string(stamp::authenticode::kTagAttributeOid)), std::string::npos);
  }
}

TEST(SignedStamp, ReplacesAnEarlierTagAndSortsAfterOtherAttributes) {
  std::vector<std::vector<std::string>> cases;
  // The four sizes need one, two, three and four length bytes. The attributes are ordered by their
  // encodings, in which the length follows the tag directly, so the stamp has to make its own
  // attribute at least as long as the one it must follow.
  for (std::size_t size : {10u, 200u, 2500u, 70000u}) cases.push_back({test::other_attribute(size)});
  // A type that sorts after ours: where the two headers are the same, its
  // content wins, and the filler must be one byte longer. A small attribute
  // before it of eight sizes brings the entry to every remainder of 8 there.
  const std::string above =
      test::der(0x30, test::oid(std::string(0x23, '\x01')) + test::der(0x31, test::der(0x04, std::string(90, 'a'))));
  for (std::size_t size = 0; size < 8; ++size) cases.push_back({test::other_attribute(size), above});
  for (const auto& others : cases) {
    std::string joined;
    for (const auto& other : others) joined += other;
    test::PeShape shape;
    shape.signature = test::signed_data(others);
    const std::string once = stamp_file(test::pe_file(shape), "PROD one").bytes;
    const auto again = stamp_file(once, "PROD one");
    EXPECT_EQ(again.bytes, once);
    EXPECT_FALSE(again.plan.tag_was_displaced);
    const std::string two = stamp_file(once, "PROD two").bytes;
    EXPECT_EQ(read_back(two), "PROD two\r\n");

    const SignedStamp s(two, shape);
    const std::size_t at = s.signature.find(joined);
    ASSERT_NE(at, std::string::npos) << joined.size();
    const std::string_view ours = std::string_view(s.signature).substr(at + joined.size());
    for (const auto& other : others) EXPECT_TRUE(stamp::der::sorts_before(other, ours)) << other.size();
    // First and last occurrence coincide when the type occurs once, so the earlier tag was
    // replaced and not left beside the new one.
    EXPECT_EQ(s.signature.find(std::string(stamp::authenticode::kTagAttributeOid)),
              s.signature.rfind(std::string(stamp::authenticode::kTagAttributeOid)));
  }
}

TEST(SignedStamp, PutsBackATagThatASignerMovedAndSaysSo) {
  // Ours first, then another: as a re-signing sorts a short attribute.
  test::PeShape shape;
  const std::string first = stamp_file(test::pe_file(shape), "PROD old").bytes;
  const SignedStamp s(first, shape);
  // The constant begins with the OID's own tag and length. The two bytes before it are the
  // attribute's SEQUENCE tag and length, which works only while the attribute is short enough for
  // a one-byte length.
  const std::size_t begin = s.signature.find(std::string(stamp::authenticode::kTagAttributeOid)) - 2;
  const std::string attribute = s.signature.substr(begin);
  shape.signature = test::signed_data({attribute, test::other_attribute(40)});
  const auto fixed = stamp_file(test::pe_file(shape), "PROD new");
  EXPECT_TRUE(fixed.plan.tag_was_displaced);
  EXPECT_EQ(read_back(fixed.bytes), "PROD new\r\n");
}

// Changes a copy, so the good file can be reused for the next case. Four bytes are written,
// little-endian: at a 16-bit field such as the optional header's size the two bytes after it are
// overwritten as well.
std::string mutated(std::string file, std::size_t at, std::uint32_t value) {
  test::put_u32(file, at, value);
  return file;
}

TEST(SignedStamp, TagTypeIsAnOidEveryDecoderReads) {
  // Decoders bound an OID's arcs, and all of them read arcs below 2^28.
  const std::string_view type = stamp::authenticode::kTagAttributeOid;
  ASSERT_EQ(type[0], stamp::der::kOid);
  ASSERT_EQ(static_cast<unsigned char>(type[1]), type.size() - 2);
  std::vector<std::uint32_t> arcs;
  std::uint32_t arc = 0;
  for (const char c : type.substr(2)) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_FALSE(arc == 0 && byte == 0x80) << "not the shortest form";
    // Each byte adds seven bits, highest first, and a set top bit says that more follow: 86 48
    // gives 6 * 128 + 72 = 840, the third number in the text below.
    arc = (arc << 7) | (byte & 0x7F);
    ASSERT_LT(arc, 1u << 28);
    if (byte & 0x80) continue;
    arcs.push_back(arc);
    arc = 0;
  }
  ASSERT_EQ(static_cast<unsigned char>(type.back()) & 0x80, 0);
  // The first encoded number packs two arcs as 40 * first + second, so 42 is read as 1.2. Dividing
  // by 40 holds for a first arc of 0 or 1, but not in general for 2.
  std::string dotted = std::to_string(arcs[0] / 40) + "." + std::to_string(arcs[0] % 40);
  for (std::size_t i = 1; i < arcs.size(); ++i) dotted += "." + std::to_string(arcs[i]);
  EXPECT_EQ(dotted, "1.2.840.113556.1.8000.2554.58960.43346.42966.17047.41814.15872852.7648160");
}

// The signature with these unsigned attributes (o: a tag of ours, e: a tag of
// an earlier build's type, x: another attribute); a last tag's filler makes
// the entry a multiple of 8 bytes, as a stamp does.
std::string signature_of(std::string_view attributes) {
  // The filler grows until the 8-byte entry header and the DER together are a multiple of 8. It
  // goes to the last attribute only, and only if that is a tag.
  for (std::size_t last_filler = 0;; ++last_filler) {
    std::vector<std::string> list;
    for (std::size_t i = 0; i < attributes.size(); ++i) {
      const std::size_t filler = i + 1 == attributes.size() ? last_filler : 0;
      list.push_back(attributes[i] == 'x' ? test::other_attribute(30)
                     : attributes[i] == 'o'
                         ? test::tag_attribute(stamp::authenticode::kTagAttributeOid, filler, "PROD o")
                         : test::tag_attribute(stamp::authenticode::kEarlierTagAttributeOid, filler, "PROD e"));
    }
    const std::string signature = test::signed_data(list);
    // An empty list, or one that ends in x, does not use the filler, so its size would stay the
    // same on each pass; without these two conditions the loop might not end. Testing for empty
    // first also keeps back() off an empty view.
    if ((8 + signature.size()) % 8 == 0 || attributes.empty() || attributes.back() == 'x') return signature;
  }
}

TEST(SignedStamp, ReplacesTagsOfThisAndEarlierBuildsAndSaysWhenOneNoLongerEndedTheFile) {
  // The attributes, padding inside dwLength after the DER; the warning.
  const struct {
    // The warning is expected when the signature holds a tag but the file did not end in one:
    // another attribute is last, or padding follows the DER. Which type of tag comes last makes no
    // difference, and padding alone, with no tag, gives no warning.
    std::string attributes;
    std::size_t padding;
    bool displaced;
  } cases[] = {
      {"e", 0, false},  {"o", 0, false},   {"eo", 0, false},  // stamped by two builds: the later tag ended the file
      {"oe", 0, false}, {"oxe", 0, false}, {"xe", 0, false}, {"ex", 0, true},  // re-encoded by a later signing step
      {"ox", 0, true},  {"oxox", 0, true}, {"o", 3, true},  // padded after the DER by a later signing step
      {"e", 7, true},   {"", 3, false},                     // a signer's own padding, and no tag before
      {"x", 3, false},
  };
  for (const auto& c : cases) {
    test::PeShape shape, plain;
    shape.signature = signature_of(c.attributes);
    shape.padding = c.padding;
    std::string others = c.attributes;
    // Taking out the tags leaves the other attributes in order, so oxe is compared with x. The
    // plain file also has no padding, which shows that the padding is dropped too.
    std::erase_if(others, [](char a) { return a != 'x'; });
    plain.signature = signature_of(others);
    const auto stamped = stamp_file(test::pe_file(shape), "PROD new");
    // The same bytes as from the signature without the tags.
    EXPECT_EQ(stamped.bytes, stamp_file(test::pe_file(plain), "PROD new").bytes) << c.attributes;
    EXPECT_EQ(stamped.plan.tag_was_displaced, c.displaced) << c.attributes << " " << c.padding;
  }
  // A tag that ends the DER and the entry, but an entry whose dwLength is not
  // a multiple of 8 is followed by the table's padding.
  for (std::size_t filler = 0; filler < 8; ++filler) {
    test::PeShape shape;
    shape.signature = test::signed_data({test::tag_attribute(stamp::authenticode::kTagAttributeOid, filler, "PROD x")});
    // When 8 + size is not a multiple of 8, pe_file adds zeros after the entry. They end the file
    // in place of the tag, so it counts as displaced although the signature itself ends with it.
    EXPECT_EQ(stamp_file(test::pe_file(shape), "PROD new").plan.tag_was_displaced,
              (8 + shape.signature.size()) % 8 != 0)
        << filler;
  }
}

// The filler is the least that sorts our attribute after the others and
// makes the entry a multiple of 8: the stamped file is the one whose
// signature holds our attribute with the least filler found by trying each
// from 0, and its size is stated for each layout, as signers make them.
TEST(SignedStamp, TheFillerIsTheLeastThatKeepsItDer) {
  const auto attribute = [](std::string_view type, std::size_t size) {
    return test::der(0x30, test::oid(type) + test::der(0x31, test::der(0x30, std::string(size, 'v'))));
  };
  const std::string time_stamp = attribute("\x2b\x06\x01\x04\x01\x82\x37\x03\x03\x01", 2400);
  const std::string nested = attribute("\x2b\x06\x01\x04\x01\x82\x37\x02\x04\x01", 1500);
  const std::string nested_time_stamped = attribute("\x2b\x06\x01\x04\x01\x82\x37\x02\x04\x01", 4000);
  const struct {
    std::string_view name;
    std::vector<std::string> others;
    std::size_t size;  // stamped, PE32; PE32+ is 16 bytes more
  } layouts[] = {
      {"plain", {}, 2464},
      {"time-stamped", {time_stamp}, 7264},
      {"nested", {nested}, 5464},
      {"time-stamped and nested", {time_stamp, nested_time_stamped}, 12888},
  };
  const std::string tag = "PROD 50% off";
  for (const auto& layout : layouts)
    for (const bool pe32_plus : {false, true}) {
      SCOPED_TRACE(std::string(layout.name) + (pe32_plus ? ", PE32+" : ", PE32"));
      test::PeShape shape;
      shape.pe32_plus = pe32_plus;
      shape.signature = test::signed_data(layout.others);
      const std::string stamped = stamp_file(test::pe_file(shape), tag).bytes;
      EXPECT_EQ(stamped.size(), layout.size + (pe32_plus ? 16 : 0));
      for (std::size_t filler = 0;; ++filler) {
        std::vector<std::string> attributes = layout.others;
        attributes.push_back(test::tag_attribute(stamp::authenticode::kTagAttributeOid, filler, "PROD 50%% off"));
        const bool sorted = std::ranges::all_of(
            layout.others, [&](const std::string& a) { return stamp::der::sorts_before(a, attributes.back()); });
        shape.signature = test::signed_data(attributes);
        if (!sorted || (8 + shape.signature.size()) % 8 != 0) continue;
        EXPECT_TRUE(stamped == test::pe_file(shape)) << "the least filler: " << filler;
        break;
      }
    }
}

TEST(SignedStamp, ChecksumHoldsWhateverWasStored) {
  // One that holds is updated from the old one; one that cannot hold (none,
  // below the file's size, above it by more than 16 bits) is computed anew.
  test::PeShape shape;
  shape.checksum = false;
  const std::string file = test::pe_file(shape);
  const auto size = static_cast<std::uint32_t>(file.size());
  const std::size_t field = test::kOptionalHeader + 64;
  // A CheckSum is the file's size plus a sum folded into 16 bits, so it lies from size to size +
  // 0xFFFF. The values size - 1 and size + 0x10000 are the nearest ones outside that range.
  for (std::uint32_t stored : {reference_checksum(file, field), 0u, 1u, size - 1, size + 0x10000, 0xFFFFFFFFu}) {
    const std::string out = stamp_file(mutated(file, field, stored), "PROD sum").bytes;
    EXPECT_EQ(test::get_u32(out, field), reference_checksum(out, field)) << stored;
  }
}

TEST(SignedStamp, RefusesDamagedFilesWithTheReason) {
  const test::PeShape shape;
  const std::string good = test::pe_file(shape);
  const std::size_t entry = test::certificate_entry(shape);
  const std::uint32_t table = test::get_u32(good, entry);
  const std::uint32_t size = test::get_u32(good, entry + 4);
  const std::string damaged = "Damaged PE file 'x': ";
  const std::string unsupported = "Unsupported signature in 'x': ";
  std::string not_pkcs7 = good;
  not_pkcs7[table + 6] = 1;
  std::string indefinite = good;
  indefinite[table + 9] = '\x80';
  std::string no_signature = good;
  no_signature[test::kFileHeader + 1] = 'X';
  std::string unknown_header = good;
  unknown_header[test::kOptionalHeader] = 7;
  std::string unaligned_header =
      good.substr(0, test::kFileHeader) + std::string(2, '\0') + good.substr(test::kFileHeader);
  test::put_u32(unaligned_header, 0x3C, test::kFileHeader + 2);
  const auto with_signature = [](std::string signature, std::size_t padding = 0) {
    test::PeShape s;
    s.signature = std::move(signature);
    s.padding = padding;
    return test::pe_file(s);
  };
  // A table of exactly 16 MiB (the signer's padding fills it), and 8 bytes more.
  const std::size_t most = 16 * 1024 * 1024 - 8 - shape.signature.size();
  const std::string fields = test::signed_data_fields();
  const std::string signers = test::der(0x31, test::signer_info());
  const std::string signed_data = test::der(0x30, fields + signers);
  const std::string signed_type("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02", 11);
  // Every length the stamper reads or rewrites in its longest form (needless,
  // but BER); one on another attribute leaves no shortest form to sort after.
  const auto long_form = [](unsigned char tag, std::string_view content) {
    std::string out{static_cast<char>(tag), '\x84', '\0', '\0', '\0', '\0'};
    for (int i = 0; i < 4; ++i) out[2 + i] = static_cast<char>((content.size() >> (24 - 8 * i)) & 0xFF);
    return out + std::string(content);
  };
  const std::string long_forms = long_form(
      0x30,
      signed_type +
          long_form(0xA0, long_form(0x30, test::der(0x02, "\x01") + test::der(0x31, "") +
                                              test::der(0x30, test::oid("\x2b\x06\x01\x04\x01\x82\x37\x02\x01\x04")) +
                                              long_form(0xA0, std::string(300, 'c')) +
                                              long_form(0x31, test::signer_info({test::other_attribute(5)})))));
  const struct {
    std::string file, message;
  } cases[] = {
      {good.substr(0, 50), damaged + "too short for its DOS header"},
      {good.substr(0, 56), damaged + "too short for its DOS header"},
      {good.substr(0, 63), damaged + "too short for its DOS header"},
      {unaligned_header, damaged + "the PE header is not aligned to 4 bytes"},
      {mutated(good, test::kFileHeader + 20, 0x50), damaged + "the optional header is cut short"},
      {mutated(good, 0x3C, 0xFFFFFFF0), damaged + "the PE header lies outside the file"},
      {no_signature, damaged + "no PE signature"},
      {unknown_header, damaged + "unknown optional header"},
      {mutated(good, test::kFileHeader + 20, 0xFFFF), damaged + "the optional header lies outside the file"},
      {mutated(good, test::kOptionalHeader + 92, 1000), damaged + "more data directories than its header holds"},
      {mutated(good, test::kFileHeader + 6, 0xFFFF), damaged + "the section table lies outside the file"},
      {mutated(good, test::kFileHeader + 6, 1), damaged + "a section lies outside the file"},  // its size: "QRST"
      {mutated(good, entry, table + 4), damaged + "the certificate table is not aligned to 8 bytes"},
      {mutated(good, entry + 4, size - 4), damaged + "the certificate table is not aligned to 8 bytes"},
      {mutated(good, entry + 4, size + 8), damaged + "the certificate table lies outside the file"},
      {mutated(good, entry, 0xFFFFFFF8), damaged + "the certificate table lies outside the file"},
      {mutated(good, entry, 8), damaged + "the certificate table overlaps the headers"},
      {mutated(good, entry + 4, 4), damaged + "the certificate table is too small"},
      {mutated(good, table, size + 1), damaged + "a certificate entry runs past the table"},
      {mutated(good, table, 7), damaged + "a certificate entry runs past the table"},
      {good + std::string(8, '\0'),
       "Signed file 'x' has data after its signature: stamp the signed file itself, before anything else is "
       "appended"},
      {not_pkcs7, unsupported + "its last certificate is not PKCS#7 signed data"},
      {indefinite, unsupported + "an element has an indefinite length"},
      {with_signature(shape.signature, most), ""},
      {with_signature(shape.signature, most + 8), unsupported + "its certificate table is larger than 16 MiB"},
      {with_signature(test::der(0x31, signed_type)), unsupported + "it is not a PKCS#7 ContentInfo"},
      {with_signature(test::der(0x30, signed_type + test::der(0xA0, signed_data) + test::der(0x05, ""))),
       unsupported + "it is not PKCS#7 signed data"},
      {with_signature(
           test::der(0x30, test::oid("\x2a\x86\x48\x86\xf7\x0d\x01\x07\x01") + test::der(0xA0, signed_data))),
       unsupported + "it is not PKCS#7 signed data"},
      {with_signature(test::content_info("")), unsupported + "no SignedData"},
      {with_signature(test::content_info(signed_data + signed_data)), unsupported + "no SignedData"},
      {with_signature(test::content_info(test::der(0x31, fields + signers))), unsupported + "no SignedData"},
      {with_signature(test::content_info(test::der(0x30, signers + fields))),
       unsupported + "no signer infos at its end"},
      {with_signature(test::content_info(test::der(0x30, fields + test::der(0x31, "")))),
       unsupported + "no signer info"},
      {with_signature(
           test::content_info(test::der(0x30, fields + test::der(0x31, test::signer_info() + test::der(0x31, ""))))),
       unsupported + "no signer info"},
      {with_signature(test::signed_data({test::der(0x31, "xx")})),
       unsupported + "an unsigned attribute is not a SEQUENCE"},
      {with_signature(test::signed_data({test::other_attribute(5), long_form(0x30, test::oid("\x01"))})),
       unsupported + "its unsigned attributes are too large to place the tag after them"},
      {with_signature(long_forms), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.file), c.message) << c.message;
  // The long forms inside what the stamp keeps stay as they were.
  EXPECT_NE(stamp_file(with_signature(long_forms), "PROD t").bytes.find(long_form(0xA0, std::string(300, 'c'))),
            std::string::npos);
}

TEST(UnsignedPe, IsStampedAfterItsContentWithItsChecksumKept) {
  test::PeShape shape;
  shape.is_signed = false;
  const std::string file = test::pe_file(shape);
  const std::string out = stamp_file(file, "PROD pe").bytes;
  EXPECT_EQ(read_back(out), "PROD pe\r\n");
  EXPECT_EQ(test::get_u32(out, test::kOptionalHeader + 64), reference_checksum(out, test::kOptionalHeader + 64));
  EXPECT_EQ(out.substr(test::kOptionalHeader + 68, file.size() - test::kOptionalHeader - 68),
            file.substr(test::kOptionalHeader + 68));
  const std::string again = stamp_file(out, "PROD pe again, longer").bytes;
  EXPECT_EQ(test::get_u32(again, test::kOptionalHeader + 64), reference_checksum(again, test::kOptionalHeader + 64));
  // A CheckSum of zero means none is kept, and stays so.
  const std::string unchecked = mutated(file, test::kOptionalHeader + 64, 0);
  EXPECT_EQ(test::get_u32(stamp_file(unchecked, "PROD pe").bytes, test::kOptionalHeader + 64), 0u);
  // Odd sizes: the words of the stamp start in the middle of one.
  const std::string odd = test::with_checksum(file + "x", shape);
  const std::string stamped_odd = stamp_file(odd, "PROD odd").bytes;
  EXPECT_EQ(test::get_u32(stamped_odd, test::kOptionalHeader + 64),
            reference_checksum(stamped_odd, test::kOptionalHeader + 64));
  // With no directory for a certificate table (four directories, or none),
  // a table is data like any other, and the stamp follows it.
  for (std::uint32_t count : {0u, 4u}) {
    // The certificate table's directory is the fifth, so a count of four leaves it out. Changing
    // the count makes the stored CheckSum wrong, which is why it is computed again before
    // stamping.
    const test::PeShape signed_shape;
    const std::string few =
        test::with_checksum(mutated(test::pe_file(signed_shape), test::kOptionalHeader + 92, count), signed_shape);
    const std::string stamped = stamp_file(few, "PROD few").bytes;
    EXPECT_EQ(stamped.substr(few.size()), std::string(stamp::kStampMarker) + "PROD few") << count;
    EXPECT_EQ(test::get_u32(stamped, test::kOptionalHeader + 64),
              reference_checksum(stamped, test::kOptionalHeader + 64));
  }
}

// The stamp's marker and a tag inside a PE file's own content are its bytes,
// not a stamp: the stamp follows the headers and the sections' bytes, and a
// stamp that follows them is replaced.
stamp::Contents contents_of(std::string_view file) {
  test::MemorySource source(file);
  return stamp::contents_of(stamp::prepare_stamp(source, "x"));
}

// What --show and --expect work from, for each place a tag can be: where it
// is, whether it ends the file, and what prodtag writes from the file.
TEST(Show, EachPlaceOfATagAndWhatProdtagMakesOfIt) {
  using stamp::FileKind;
  using stamp::TagPlace;
  using test::PeShape;
  const std::string plain(300, 'b');
  PeShape displaced;  // another attribute after the tag: a later signing step sorted it there
  displaced.signature = test::signed_data(
      {test::tag_attribute(stamp::authenticode::kTagAttributeOid, 0, "PROD 5%% off"), test::other_attribute(40)});
  PeShape padded;  // zeros after the DER, inside the entry
  padded.signature = test::signed_data({test::tag_attribute(stamp::authenticode::kTagAttributeOid, 0, "PROD x")});
  padded.padding = 8;
  const struct {
    std::string name, file;
    FileKind kind;
    TagPlace where;
    std::string tag;
    bool last;
    std::optional<std::string> written;
    std::string failure;
  } cases[] = {
      {"plain", plain, FileKind::plain, TagPlace::none, "", false, std::nullopt, ""},
      {"plain, stamped", stamp_file(plain, "PROD 5% off").bytes, FileKind::plain, TagPlace::stamp, "PROD 5% off", true,
       "PROD 5% off", ""},
      {"plain, by hand", plain + "PROD 5%% off", FileKind::plain, TagPlace::appended, "PROD 5% off", true,
       "PROD 5% off", ""},
      {"plain, by hand, not rendered", plain + "PROD 5%", FileKind::plain, TagPlace::appended, "PROD 5%", true,
       std::nullopt, "std.format invalid specifier"},
      {"unsigned PE", test::pe_file([] {
         PeShape shape;
         shape.is_signed = false;
         return shape;
       }()),
       FileKind::unsigned_pe, TagPlace::none, "", false, std::nullopt, ""},
      {"signed", test::pe_file(), FileKind::signed_pe, TagPlace::none, "", false, std::nullopt, ""},
      {"signed, stamped", stamp_file(test::pe_file(), "PROD 5% off").bytes, FileKind::signed_pe, TagPlace::signature,
       "PROD 5% off", true, "PROD 5% off", ""},
      // prodtag reads on into the next attribute's bytes, and fails on them.
      {"signed, its tag no longer last", test::pe_file(displaced), FileKind::signed_pe, TagPlace::signature,
       "PROD 5% off", false, std::nullopt, "4invalid UTF-8 sequence"},
      // prodtag writes the zeros too: 8 of padding, 7 to align the entry.
      {"signed, its entry padded after the tag", test::pe_file(padded), FileKind::signed_pe, TagPlace::signature,
       "PROD x", false, "PROD x" + std::string(15, '\0'), ""},
      {"signed, then appended", test::pe_file() + "PROD more", FileKind::signed_appended, TagPlace::appended,
       "PROD more", true, "PROD more", ""},
  };
  for (const auto& c : cases) {
    const stamp::Contents got = contents_of(c.file);
    EXPECT_EQ(got.kind, c.kind) << c.name;
    EXPECT_EQ(got.where, c.where) << c.name;
    EXPECT_EQ(got.tag, c.tag) << c.name;
    EXPECT_EQ(got.last, c.last) << c.name;
    EXPECT_EQ(got.written, c.written) << c.name;
    EXPECT_EQ(got.failure, c.failure) << c.name;
    // --expect holds only where prodtag writes the tag, from its place.
    EXPECT_EQ(stamp::holds_exactly(got, c.tag),
              c.last && c.written == c.tag && c.kind != FileKind::signed_appended && c.where != TagPlace::none)
        << c.name;
  }
  // A tag attribute whose value is not the form a stamp writes: stamped over,
  // but not shown.
  PeShape odd;
  odd.signature =
      test::signed_data({test::der(0x30, std::string(stamp::authenticode::kTagAttributeOid) + test::der(0x31, ""))});
  try {
    contents_of(test::pe_file(odd));
    ADD_FAILURE() << "an empty tag attribute shown";
  } catch (const frame::Error& e) {
    EXPECT_EQ(e.message(), "Unsupported signature in 'x': an element is cut short");
  }
  EXPECT_EQ(test::read_back(stamp_file(test::pe_file(odd), "PROD x").bytes), "PROD x\r\n");
}

TEST(UnsignedPe, AStampFollowsItsHeadersAndSections) {
  test::PeShape shape;
  shape.is_signed = false;
  shape.body = 0;
  const std::string inside = std::string(stamp::kStampMarker) + "PROD inside";
  const auto ending_inside = [&](std::string file) {
    file.replace(file.size() - inside.size(), inside.size(), inside);
    return test::with_checksum(file, shape);
  };
  const std::string headers = test::pe_file(shape);
  // One section of `size` bytes after the section table, then `after` bytes.
  const auto with_section = [&](std::uint32_t size, std::size_t after) {
    std::string file = headers + std::string(40 + size + after, 's');
    test::put_u16(file, test::kFileHeader + 6, 1);
    test::put_u32(file, headers.size() + 16, size);
    test::put_u32(file, headers.size() + 20, static_cast<std::uint32_t>(headers.size() + 40));
    return ending_inside(file);
  };
  const auto unsummed = [](std::string file) { return file.replace(test::kOptionalHeader + 64, 4, 4, '\0'); };
  const std::string stamp = std::string(stamp::kStampMarker) + "PROD new";
  for (const std::string& file : {ending_inside(headers), with_section(200, 0)}) {
    SCOPED_TRACE(file.size());
    const std::string once = stamp_file(file, "PROD new").bytes;
    EXPECT_EQ(unsummed(once), unsummed(file) + stamp);
    EXPECT_EQ(stamp_file(once, "PROD new").bytes, once);
    EXPECT_EQ(read_back(once), "PROD new\r\n");
  }
  for (const std::string& file : {headers + inside, with_section(200, inside.size())}) {
    SCOPED_TRACE(file.size());
    EXPECT_EQ(unsummed(stamp_file(file, "PROD new").bytes), unsummed(file.substr(0, file.size() - inside.size())) + stamp);
  }
}

// A sink that records how each stretch reached it: copied from the file, or
// written.
struct RecordingSink final : stamp::Sink {
  std::string bytes;
  std::vector<std::string> calls;
  void write(const char* data, std::size_t size) override {
    bytes.append(data, size);
    calls.push_back("write " + std::to_string(size));
  }
  // Both ways add the same bytes; only the log tells them apart, so a test can see what was copied
  // from the source without passing through a write.
  void copy(stamp::Source& source, std::uint64_t offset, std::uint64_t size) override {
    calls.push_back("copy " + std::to_string(offset) + " " + std::to_string(size));
    bytes += stamp::read_string(source, offset, static_cast<std::size_t>(size));
  }
  void commit() override {}
};

// `length` bytes of `bytes` from `at`, positions of a stamped file.
std::string slice(const std::string& bytes, std::uint64_t at, std::uint64_t length) {
  return bytes.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
}

struct CountingSource final : stamp::Source {
  explicit CountingSource(std::string_view bytes) : inner(bytes) {}
  test::MemorySource inner;
  std::uint64_t read = 0;
  std::uint64_t size() const override { return inner.size(); }
  void read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
    read += size;
    inner.read_at(offset, buffer, size);
  }
  bool was_written() const override { return false; }
};

TEST(Plan, PiecesCoverTheStampedFileAndEveryRangeIsItsSlice) {
  test::PeShape pe32, pe64, unchecked, unsigned_pe;
  pe64.pe32_plus = true;
  pe64.padding = 5;
  unchecked.checksum = false;
  unsigned_pe.is_signed = false;
  const std::string plain(300, 'z');
  const struct {
    std::string_view name;
    std::string file;
    std::size_t patched;  // the fields the stamp rewrites
  } cases[] = {
      {"not a PE file", plain, 0},
      {"not a PE file, stamped before", stamp_file(plain, "PROD earlier, longer").bytes, 0},
      {"an unsigned PE file", test::pe_file(unsigned_pe), 1},
      {"signed PE32", test::pe_file(pe32), 2},
      {"signed PE32+, padded", test::pe_file(pe64), 2},
      {"signed, no CheckSum", test::pe_file(unchecked), 2},
      {"signed, a CheckSum summed anew", mutated(test::pe_file(pe32), test::kOptionalHeader + 64, 1), 2},
      {"signed, stamped before", stamp_file(test::pe_file(pe32), "PROD earlier").bytes, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto whole = stamp_file(c.file, "PROD 50% off");
    const auto pieces = whole.plan.pieces();
    std::uint64_t at = 0;
    std::size_t patched = 0;
    for (const auto& piece : pieces) {
      EXPECT_EQ(piece.at, at);
      EXPECT_NE(piece.length, 0u);
      if (piece.from_file) {
        EXPECT_EQ(piece.file_offset, piece.at);  // kept bytes stay where they were
        EXPECT_EQ(slice(whole.bytes, piece.at, piece.length), slice(c.file, piece.file_offset, piece.length));
      } else {
        EXPECT_EQ(piece.bytes, slice(whole.bytes, piece.at, piece.length));
        // The last piece is the new end and is not counted, so what remains is the rewritten
        // fields: the CheckSum in an unsigned PE file, and the table's size as well in a signed
        // one. Comparing addresses works because the loop takes the pieces by reference.
        patched += &piece != &pieces.back();
      }
      at = piece.end();
    }
    EXPECT_EQ(at, whole.plan.size());
    EXPECT_EQ(whole.bytes.size(), whole.plan.size());
    EXPECT_EQ(patched, c.patched);
    EXPECT_FALSE(pieces.back().from_file);  // the new end

    // Every range whose ends lie at, or one byte off, the pieces' edges.
    std::vector<std::uint64_t> edges{0, 1, whole.plan.size() - 1};
    // An edge of 0 is skipped, as e - 1 has no meaning there and 0 and 1 are in the list already.
    // Values past the end are left out because a range must end inside the file.
    for (const auto& piece : pieces)
      for (const std::uint64_t e : {piece.at, piece.end()})
        for (const std::uint64_t d : {e - 1, e, e + 1})
          if (e != 0 && d < whole.plan.size()) edges.push_back(d);
    test::MemorySource source(c.file);
    for (const std::uint64_t first : edges)
      for (const std::uint64_t last : edges) {
        // Both ends belong to the range, so first equal to last asks for one byte and the length
        // is last - first + 1.
        if (first > last) continue;
        RecordingSink sink;
        stamp::write_stamped_range(source, whole.plan, first, last, sink);
        ASSERT_EQ(sink.bytes, slice(whole.bytes, first, last - first + 1)) << first << "-" << last;
      }
  }
}

TEST(Plan, CopiesWhatTheFileHoldsAndReadsOnlyItsHeadersAndTable) {
  test::PeShape shape;
  shape.body = 4 << 20;
  const std::string file = test::pe_file(shape);
  CountingSource source(file);
  const auto plan = stamp::plan_stamp(source, stamp::prepare_stamp(source, "x"), "PROD large");
  // The body is 4 MiB, yet planning may ask for less than 16 KiB. That works because the stored
  // CheckSum holds and can be updated from the changed parts; one computed anew would need the
  // whole file.
  EXPECT_LT(source.read, 16u << 10);
  // A range from the middle of the file: the kept bytes are copied, so that
  // the system may move them, up to the tail.
  const std::uint64_t table = test::get_u32(file, test::certificate_entry(shape));
  RecordingSink sink;
  // The header ends at 312, so a start at 1000 lies past the CheckSum and the table's size. What
  // is left is one stretch of kept bytes up to the table and one written tail from there.
  stamp::write_stamped_range(source, plan, 1000, plan.size() - 1, sink);
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"copy 1000 " + std::to_string(table - 1000),
                                                  "write " + std::to_string(plan.size() - table)}));
  RecordingSink header;
  // Eight bytes with the CheckSum in the middle: offsets 62 and 63 of the optional header are
  // kept, 64 to 67 are new, 68 and 69 are kept, so the range splits into 2, 4 and 2 bytes.
  stamp::write_stamped_range(source, plan, test::kOptionalHeader + 62, test::kOptionalHeader + 69, header);
  EXPECT_EQ(header.calls,
            (std::vector<std::string>{"copy " + std::to_string(test::kOptionalHeader + 62) + " 2", "write 4",
                                      "copy " + std::to_string(test::kOptionalHeader + 68) + " 2"}));
}

// What a front end decides on is the kind, set where each failure is raised.
TEST(ErrorKinds, EachFailureCarriesTheKindOfWhatFailed) {
  using frame::ErrorKind;
  const std::string plain(300, 'z');
  std::string appended = test::pe_file();
  appended += "after";
  const struct {
    std::string_view name;
    std::function<void()> raise;
    ErrorKind kind;
    std::string message;
  } cases[] = {
      {"a refused tag", [&] { stamp_file(plain, "PROD a PROD b"); }, ErrorKind::refused,
       "the tag holds PROD a second time"},
      {"a damaged file", [] { stamp_file(std::string("MZ") + std::string(298, '\0'), "PROD 1"); }, ErrorKind::refused,
       "Damaged PE file 'x': no PE signature"},
      {"data after the signature", [&] { stamp_file(appended, "PROD 1"); }, ErrorKind::refused,
       "Signed file 'x' has data after its signature: stamp the signed file itself, before anything else is "
       "appended"},
      {"too short once stamped", [] { stamp_file("tiny", "PROD 1"); }, ErrorKind::refused,
       "'x' would be shorter than 100 bytes once stamped"},
      {"a name that is not UTF-8",
       [&] {
         test::MemorySource source(plain);
         stamp::prepare_stamp(source, "caf\xe9");
       },
       ErrorKind::refused, "4invalid UTF-8 sequence"},
      {"a read past the end",
       [&] {
         test::MemorySource source(plain);
         stamp::read_string(source, 299, 2);
       },
       ErrorKind::read, "Cannot read file 'x'"},
      {"a command line without TAG",
       [] {
         const std::string_view args[] = {"prodtag-stamp", "file"};
         stamp::parse_arguments(args);
       },
       ErrorKind::usage, std::string(stamp::kUsage)},
      {"a range past the end", [] { stamp::last_in_range(300, 300, 400); }, ErrorKind::out_of_range,
       "the range is outside the stamped file (300 bytes)"},
      {"a directive without a value",
       [] {
         std::string line;
         struct {
           std::string& line;
           void write_text(std::string_view bytes) { line += bytes; }
         } writer{line};
         tag::write_formatted_line(writer, "PROD 50%d");
       },
       ErrorKind::refused, "std.format"},
  };
  for (const auto& c : cases) {
    try {
      c.raise();
      ADD_FAILURE() << c.name << ": nothing raised";
    } catch (const frame::Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.name;
      EXPECT_EQ(e.message(), c.message) << c.name;
    }
  }
}

}  // namespace
