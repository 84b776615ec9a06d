// The unwinder's search for the unwind table of the function that holds an
// address, replaced for size.
//
// The start-up code registers the module's .eh_frame before main (or when
// the DLL is attached), and the unwinder asks for the frame description
// entry (FDE) of each address that it unwinds through. The library's
// version sorts every module's FDEs on the first search, into memory of its
// own, under a lock: a tenth of a program. Here the search walks the entries
// in order: the programs raise one failure per run, the plugin one per call,
// and a walk over a few thousand entries takes microseconds.
//
// Defining these keeps the linker from taking the library's object, with
// its lock and its sorting, from its archive.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cxx_runtime/dwarf_reading.h"

namespace {

// A registered .eh_frame, kept in the room that the start-up code gives
// for the library's bookkeeping of it (six words).
struct Module {
  const unsigned char* begin;
  Module* next;
};

Module* modules = nullptr;

using namespace dwarf;

// The encoding of the addresses in the FDEs of the common information entry
// (CIE) at CIE: its augmentation's 'R', absolute without one.
unsigned address_encoding(const unsigned char* cie) {
  const unsigned char* at = cie + 8;  // past the length and the CIE's id
  const unsigned version = *at++;
  const char* const augmentation = reinterpret_cast<const char*>(at);
  at += std::strlen(augmentation) + 1;
  if (augmentation[0] != 'z') return kAbsolute;
  read_leb128(at);  // code alignment
  read_leb128(at);  // data alignment
  if (version == 1)
    ++at;  // return address register, a byte
  else
    read_leb128(at);
  read_leb128(at);  // augmentation data length
  for (const char* letter = augmentation + 1; *letter != '\0'; ++letter) {
    switch (*letter) {
      case 'R':
        return *at;
      case 'P': {  // the personality routine: its encoding and its pointer
        const unsigned encoding = *at++;
        read_pointer(encoding & ~kIndirect, at);
        break;
      }
      case 'L':  // the encoding of the language-specific data
        ++at;
        break;
      default:  // 'S' and 'B' carry no data
        break;
    }
  }
  return kAbsolute;
}

// The FDE in the .eh_frame at BEGIN of the function that holds ADDRESS and
// that function's start, or nullptr. The list ends with a zero length.
const unsigned char* find_entry(const unsigned char* begin, std::uintptr_t address, std::uintptr_t& function) {
  for (const unsigned char* entry = begin;;) {
    const std::uint32_t length = read_word(entry);
    if (length == 0) return nullptr;
    if (length == 0xffffffff) std::abort();  // 64-bit DWARF: never on this target
    const std::uint32_t cie_distance = read_word(entry + 4);
    if (cie_distance != 0) {  // an FDE, not a CIE
      const unsigned encoding = address_encoding(entry + 4 - cie_distance);
      const unsigned char* at = entry + 8;
      const std::uintptr_t start = read_pointer(encoding, at);
      const std::uintptr_t size = read_pointer(encoding & kFormat, at);
      // A function that the linker left out has its start at zero.
      if (start != 0 && address - start < size) {
        function = start;
        return entry;
      }
    }
    entry += 4 + length;
  }
}

}  // namespace

// What the unwinder is told besides the FDE: the bases of the relative
// encodings that this target does not use, and the function's start.
struct dwarf_eh_bases {
  void* tbase;
  void* dbase;
  void* func;
};

extern "C" {

void __register_frame_info(const void* begin, void* room) {
  const auto* const table = static_cast<const unsigned char*>(begin);
  if (table == nullptr || read_word(table) == 0) return;
  modules = new (room) Module{table, modules};
}

void* __deregister_frame_info(const void* begin) {
  for (Module** link = &modules; *link != nullptr; link = &(*link)->next) {
    if ((*link)->begin == begin) {
      Module* const found = *link;
      *link = found->next;
      return found;
    }
  }
  return nullptr;
}

const void* _Unwind_Find_FDE(void* pc, dwarf_eh_bases* bases) {
  const auto address = reinterpret_cast<std::uintptr_t>(pc);
  for (const Module* module = modules; module != nullptr; module = module->next) {
    std::uintptr_t function;
    if (const unsigned char* entry = find_entry(module->begin, address, function)) {
      bases->tbase = nullptr;
      bases->dbase = nullptr;
      bases->func = reinterpret_cast<void*>(function);
      return entry;
    }
  }
  return nullptr;
}

}  // extern "C"
