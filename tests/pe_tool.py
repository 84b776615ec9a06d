#!/usr/bin/env python3
"""Makes small PE files and reads or changes the fields of their headers and
certificate table, for the stamper's tests and benchmark.

  pe_tool.py make 32|64 OUT [CODE_BYTES]  a PE32 or PE32+ console program with
                                          one code section (4 KiB by default)
  pe_tool.py info FILE                    NAME=VALUE lines (see info())
  pe_tool.py set FILE FIELD VALUE         writes one field: e_lfanew, signature,
                                          opt_size, magic, checksum, rva_count,
                                          cert_offset, cert_size, and of the last
                                          certificate entry dw_length, cert_type
  pe_tool.py sum FILE                     sets the CheckSum to the one FILE's bytes give
  pe_tool.py der FILE OUT                 the last certificate entry's DER
  pe_tool.py table FILE CONTENT...        gives FILE (unsigned) a certificate table
                                          of one PKCS#7 entry for each CONTENT file
  pe_tool.py flip FILE                    flips a byte of the first section
"""
import struct
import sys


def u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def make(bits, out, code_size):
    pe32 = bits == 32
    file_align, section_align = 0x200, 0x1000
    raw = (code_size + file_align - 1) // file_align * file_align
    optional_size = 224 if pe32 else 240
    headers = 0x40 + 4 + 20 + optional_size + 40
    size_of_headers = (headers + file_align - 1) // file_align * file_align
    image = section_align + (raw + section_align - 1) // section_align * section_align
    word = "I" if pe32 else "Q"

    coff = struct.pack("<HHIIIHH", 0x14C if pe32 else 0x8664, 1, 0, 0, 0, optional_size,
                       0x0102 if pe32 else 0x0022)
    optional = struct.pack("<HBBIIIII", 0x10B if pe32 else 0x20B, 2, 40, raw, 0, 0, section_align,
                           section_align)
    if pe32:
        optional += struct.pack("<I", 0)  # BaseOfData
    optional += struct.pack("<" + word, 0x400000 if pe32 else 0x140000000)
    optional += struct.pack("<IIHHHHHHIIIIHH", section_align, file_align, 4, 0, 0, 0, 4, 0, 0,
                            image, size_of_headers, 0, 3, 0)
    optional += struct.pack("<" + word * 4, 0x200000, 0x1000, 0x100000, 0x1000)
    optional += struct.pack("<II", 0, 16) + bytes(16 * 8)
    assert len(optional) == optional_size
    section = struct.pack("<8sIIIIIIHHI", b".text", code_size, section_align, raw, size_of_headers,
                          0, 0, 0, 0, 0x60000020)

    header = bytearray(size_of_headers)
    header[0:2] = b"MZ"
    struct.pack_into("<I", header, 0x3C, 0x40)
    header[0x40:headers] = b"PE\0\0" + coff + optional + section
    # The code: a return, then bytes that differ from place to place (a block
    # of 64 KiB over and over, so that a big file is quick to make).
    block = bytearray(min(code_size, 65536))
    state = 0x12345678
    for i in range(len(block)):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        block[i] = state >> 24
    block[0] = 0xC3
    with open(out, "wb") as f:
        f.write(header)
        for at in range(0, code_size, len(block)):
            f.write(block[:code_size - at])
        f.write(bytes(raw - code_size))


def layout(data):
    """Offsets of the fields, as far as the headers reach."""
    fields = {"e_lfanew": 0x3C}
    pe = u32(data, 0x3C)
    fields["signature"] = pe
    opt = pe + 24
    fields["opt_size"] = pe + 20
    fields["magic"] = opt
    fields["checksum"] = opt + 64
    dirs = opt + (96 if u16(data, opt) == 0x10B else 112)
    fields["rva_count"] = dirs - 4
    fields["cert_offset"] = dirs + 4 * 8
    fields["cert_size"] = dirs + 4 * 8 + 4
    sections = opt + u16(data, pe + 20)
    fields["section_raw"] = sections + 20
    return fields


def entries(data, start, size):
    """(offset, dwLength) of each WIN_CERTIFICATE, each entry 8-aligned."""
    found, at = [], start
    while at + 8 <= start + size and len(found) < 100:
        length = u32(data, at)
        found.append((at, length))
        if length < 8:
            break
        at += (length + 7) // 8 * 8
    return found


def der_length(data, at):
    """Length of the DER element at at, from its own header."""
    first = data[at + 1]
    if first < 0x80:
        return 2 + first
    count = first & 0x7F
    return 2 + count + int.from_bytes(data[at + 2:at + 2 + count], "big")


def checksum(data, field):
    total = 0
    for at in range(0, len(data) - len(data) % 2, 2):
        if field <= at < field + 4:
            continue
        total += u16(data, at)
        total = (total & 0xFFFF) + (total >> 16)
    if len(data) % 2:
        total += data[-1]
    total = (total & 0xFFFF) + (total >> 16)
    return (total & 0xFFFF) + len(data)


def info(path):
    """NAME=VALUE lines: file_size, cert_offset, cert_size, entries, last_entry,
    dw_length, cert_type, der_length, checksum_ok."""
    data = open(path, "rb").read()
    fields = layout(data)
    cert_offset, cert_size = u32(data, fields["cert_offset"]), u32(data, fields["cert_size"])
    print(f"file_size={len(data)}")
    print(f"cert_offset={cert_offset}")
    print(f"cert_size={cert_size}")
    stored = u32(data, fields["checksum"])
    print(f"checksum_ok={int(stored == checksum(data, fields['checksum']))}")
    if cert_size:
        found = entries(data, cert_offset, cert_size)
        at, length = found[-1]
        print(f"entries={len(found)}")
        print(f"last_entry={at}")
        print(f"dw_length={length}")
        print(f"cert_type={u16(data, at + 6)}")
        print(f"der_length={der_length(data, at + 8)}")


def set_field(path, name, value):
    data = bytearray(open(path, "rb").read())
    fields = layout(data)
    if name in ("dw_length", "cert_type"):
        last = entries(data, u32(data, fields["cert_offset"]), u32(data, fields["cert_size"]))[-1][0]
        at, form = (last, "<I") if name == "dw_length" else (last + 6, "<H")
    else:
        at = fields[name]
        form = "<H" if name in ("magic", "opt_size") else "<I"
    struct.pack_into(form, data, at, int(value, 0))
    open(path, "wb").write(data)


def set_checksum(path):
    data = bytearray(open(path, "rb").read())
    field = layout(data)["checksum"]
    struct.pack_into("<I", data, field, checksum(data, field))
    open(path, "wb").write(data)


def der(path, out):
    data = open(path, "rb").read()
    fields = layout(data)
    at = entries(data, u32(data, fields["cert_offset"]), u32(data, fields["cert_size"]))[-1][0] + 8
    open(out, "wb").write(data[at:at + der_length(data, at)])


def table(path, contents):
    data = bytearray(open(path, "rb").read())
    fields = layout(data)
    data += bytes(-len(data) % 8)
    start = len(data)
    for content in contents:
        body = open(content, "rb").read()
        entry = struct.pack("<IHH", 8 + len(body), 0x0200, 2) + body
        data += entry + bytes(-len(entry) % 8)
    struct.pack_into("<II", data, fields["cert_offset"], start, len(data) - start)
    open(path, "wb").write(data)


def flip(path):
    data = bytearray(open(path, "rb").read())
    at = u32(data, layout(data)["section_raw"]) + 1
    data[at] ^= 0x01
    open(path, "wb").write(data)


def main(args):
    if args[0] == "make":
        make(int(args[1]), args[2], int(args[3]) if len(args) > 3 else 4096)
    elif args[0] == "info":
        info(args[1])
    elif args[0] == "set":
        set_field(args[1], args[2], args[3])
    elif args[0] == "sum":
        set_checksum(args[1])
    elif args[0] == "der":
        der(args[1], args[2])
    elif args[0] == "table":
        table(args[1], args[2:])
    elif args[0] == "flip":
        flip(args[1])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
