// The unwinder that carries C++ exceptions through the frames, replaced for
// size: the compiler's took nearly a quarter of the plugin.
//
// An exception is raised in two passes over the frames from the thrower
// outwards, as the compiler's unwinder does: the first asks each frame's
// personality routine whether the frame catches it, the second lets each
// frame up to that one run its clean-ups, and jumps to the landing pad that
// the routine names with the registers that the frame had there. The unwind
// tables (.eh_frame) say, for every instruction, where a frame keeps its
// caller's registers; this reads only what this target's compiler writes
// for it: the register rules of the frame pointer and of pushes, with the
// forms that say where in the function they apply, and the expressions of
// a frame that realigns its stack (as main does). Any other form is a
// defect of the build, and the process ends as at a failed check of the
// compiler's unwinder. Forced unwinding (thread cancellation) and signal
// frames have no use here: nothing starts or cancels threads, and the
// faults never unwind (they jump back to their guard).
//
// The entries the C++ library calls keep their names and meanings, so that
// the linker takes nothing of the compiler's unwinder from its archive.

#include <unwind.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cxx_runtime/dwarf_reading.h"

namespace {

using Word = std::uintptr_t;

// The registers by their numbers in the unwind tables.
enum Register : unsigned { kEax, kEcx, kEdx, kEbx, kEsp, kEbp, kEsi, kEdi, kEip, kRegisterCount };

// Where a frame keeps its caller's value of a register.
struct Rule {
  enum Kind { kUnchanged, kAtCfa, kAtExpression, kUndefined } kind;
  std::intptr_t offset;                       // from the CFA, for kAtCfa
  const unsigned char* expression = nullptr;  // its address, for kAtExpression
};

// One row of the tables: the canonical frame address (CFA, the stack pointer
// before the call that made the frame) and a rule for each register.
struct Row {
  unsigned cfa_register;
  std::intptr_t cfa_offset;
  const unsigned char* cfa_expression;  // when set, the CFA is its value
  Rule rules[kRegisterCount];
};

// What a CIE tells about its FDEs' instructions.
struct Alignments {
  Word code;
  std::intptr_t data;
};

constexpr unsigned kRememberedRows = 8;
constexpr unsigned kExpressionDepth = 4;

}  // namespace

// A frame as the personality routines see it: its registers at the point of
// its call (eip the return address), and from its FDE the function's start,
// its language-specific data, its personality routine and the row that
// applies there.
struct _Unwind_Context {
  Word registers[kRegisterCount];
  Word function;
  void* language_data;
  _Unwind_Personality_Fn personality;
  Row row;
  Word arguments_size;  // bytes of arguments pushed for the call
};

// What the search of the unwind tables gives besides the FDE.
struct dwarf_eh_bases {
  void* tbase;
  void* dbase;
  void* func;
};

extern "C" const void* _Unwind_Find_FDE(void* pc, dwarf_eh_bases* bases);

namespace {

// A pointer whose field is zero when there is none, read through when the
// encoding says the field holds its address.
Word read_target(unsigned encoding, const unsigned char*& at) {
  const bool none = dwarf::read_word(at) == 0;
  Word value = dwarf::read_pointer(encoding & ~dwarf::kIndirect, at);
  if (none) return 0;
  if (encoding & dwarf::kIndirect) value = *reinterpret_cast<const Word*>(value);
  return value;
}

unsigned read_register(const unsigned char*& at) {
  const Word number = dwarf::read_leb128(at);
  if (number >= kRegisterCount) std::abort();
  return static_cast<unsigned>(number);
}

// The value of the expression at AT (its length, then its operations) over
// the registers REGISTERS, with INITIAL on its stack: the operations that
// the compiler writes for a frame that realigns its stack, a register plus
// an offset and a read through an address.
Word evaluate(const unsigned char* at, const Word* registers, Word initial) {
  const Word length = dwarf::read_leb128(at);
  const unsigned char* const end = at + length;
  Word stack[kExpressionDepth] = {initial};
  unsigned depth = 1;
  while (at < end) {
    const unsigned char operation = *at++;
    if (operation >= 0x70 && operation < 0x70 + kRegisterCount) {  // breg0 to breg8
      if (depth == kExpressionDepth) std::abort();
      stack[depth++] = registers[operation - 0x70] + dwarf::read_signed_leb128(at);
    } else if (operation == 0x06) {  // deref
      stack[depth - 1] = *reinterpret_cast<const Word*>(stack[depth - 1]);
    } else {
      std::abort();
    }
  }
  return stack[depth - 1];
}

// Moves AT past the expression there (its length, then its operations).
void skip_expression(const unsigned char*& at) {
  const Word length = dwarf::read_leb128(at);
  at += length;
}

// Runs the instructions from AT to END onto ROW, for the instructions of
// the function before IP (LOCATION being where the first applies); INITIAL
// is the row that the CIE's instructions gave.
void run(const unsigned char* at, const unsigned char* end, const Alignments& alignments, Word location, Word ip,
         Row& row, const Row& initial, Word& arguments_size) {
  Row remembered[kRememberedRows];
  unsigned depth = 0;
  while (at < end && location < ip) {
    const unsigned char operation = *at++;
    const unsigned operand = operation & 0x3f;
    switch (operation >> 6) {
      case 1:  // advance_loc
        location += operand * alignments.code;
        continue;
      case 2:  // offset
        if (operand >= kRegisterCount) std::abort();
        row.rules[operand] = {Rule::kAtCfa, static_cast<std::intptr_t>(dwarf::read_leb128(at)) * alignments.data};
        continue;
      case 3:  // restore
        if (operand >= kRegisterCount) std::abort();
        row.rules[operand] = initial.rules[operand];
        continue;
    }
    switch (operation) {
      case 0x00:  // nop
        break;
      case 0x02:  // advance_loc1
        location += *at++ * alignments.code;
        break;
      case 0x03: {  // advance_loc2
        std::uint16_t delta;
        std::memcpy(&delta, at, sizeof delta);
        at += sizeof delta;
        location += delta * alignments.code;
        break;
      }
      case 0x04:  // advance_loc4
        location += dwarf::read_word(at) * alignments.code;
        at += 4;
        break;
      case 0x05: {  // offset_extended
        const unsigned number = read_register(at);
        row.rules[number] = {Rule::kAtCfa, static_cast<std::intptr_t>(dwarf::read_leb128(at)) * alignments.data};
        break;
      }
      case 0x06: {  // restore_extended
        const unsigned number = read_register(at);
        row.rules[number] = initial.rules[number];
        break;
      }
      case 0x07:  // undefined
        row.rules[read_register(at)] = {Rule::kUndefined, 0};
        break;
      case 0x08:  // same_value
        row.rules[read_register(at)] = {Rule::kUnchanged, 0};
        break;
      case 0x0a:  // remember_state
        if (depth == kRememberedRows) std::abort();
        remembered[depth++] = row;
        break;
      case 0x0b:  // restore_state
        if (depth == 0) std::abort();
        row = remembered[--depth];
        break;
      case 0x0c:  // def_cfa
        row.cfa_register = read_register(at);
        row.cfa_offset = static_cast<std::intptr_t>(dwarf::read_leb128(at));
        row.cfa_expression = nullptr;
        break;
      case 0x0d:  // def_cfa_register
        row.cfa_register = read_register(at);
        row.cfa_expression = nullptr;
        break;
      case 0x0e:  // def_cfa_offset
        row.cfa_offset = static_cast<std::intptr_t>(dwarf::read_leb128(at));
        break;
      case 0x0f:  // def_cfa_expression
        row.cfa_expression = at;
        skip_expression(at);
        break;
      case 0x10: {  // expression
        const unsigned number = read_register(at);
        row.rules[number] = {Rule::kAtExpression, 0, at};
        skip_expression(at);
        break;
      }
      case 0x2e:  // GNU_args_size
        arguments_size = dwarf::read_leb128(at);
        break;
      default:
        std::abort();
    }
  }
}

// Fills in FRAME's description from its FDE: false when no FDE holds its
// return address, which ends the stack.
bool describe(_Unwind_Context& frame) {
  const Word ip = frame.registers[kEip];
  if (ip == 0) return false;
  dwarf_eh_bases bases;
  const auto* const fde = static_cast<const unsigned char*>(_Unwind_Find_FDE(reinterpret_cast<void*>(ip - 1), &bases));
  if (fde == nullptr) return false;
  frame.function = reinterpret_cast<Word>(bases.func);

  const unsigned char* const cie = fde + 4 - dwarf::read_word(fde + 4);
  const unsigned char* at = cie + 8;  // past the length and the CIE's id
  const unsigned version = *at++;
  const char* const augmentation = reinterpret_cast<const char*>(at);
  at += std::strlen(augmentation) + 1;
  Alignments alignments;
  alignments.code = dwarf::read_leb128(at);
  alignments.data = dwarf::read_signed_leb128(at);
  const Word return_column = version == 1 ? *at++ : dwarf::read_leb128(at);
  if (return_column != kEip) std::abort();
  const bool has_data = augmentation[0] == 'z';
  if (!has_data && augmentation[0] != '\0') std::abort();
  unsigned address_encoding = dwarf::kAbsolute;
  unsigned language_data_encoding = dwarf::kOmitted;
  frame.personality = nullptr;
  if (has_data) {
    const Word length = dwarf::read_leb128(at);
    const unsigned char* const data_end = at + length;
    for (const char* letter = augmentation + 1; *letter != '\0'; ++letter) {
      switch (*letter) {
        case 'R':
          address_encoding = *at++;
          break;
        case 'P': {
          const unsigned encoding = *at++;
          frame.personality = reinterpret_cast<_Unwind_Personality_Fn>(read_target(encoding, at));
          break;
        }
        case 'L':
          language_data_encoding = *at++;
          break;
        default:
          std::abort();
      }
    }
    at = data_end;
  }
  const unsigned char* const cie_end = cie + 4 + dwarf::read_word(cie);
  Row initial{};
  initial.cfa_register = kEsp;
  frame.arguments_size = 0;
  run(at, cie_end, alignments, 0, ~Word{0}, initial, initial, frame.arguments_size);

  at = fde + 8;
  const Word start = dwarf::read_pointer(address_encoding, at);
  dwarf::read_pointer(address_encoding & dwarf::kFormat, at);  // the function's size
  frame.language_data = nullptr;
  if (has_data) {
    const Word length = dwarf::read_leb128(at);
    const unsigned char* const data_end = at + length;
    if (language_data_encoding != dwarf::kOmitted)
      frame.language_data = reinterpret_cast<void*>(read_target(language_data_encoding, at));
    at = data_end;
  }
  frame.row = initial;
  run(at, fde + 4 + dwarf::read_word(fde), alignments, start, ip, frame.row, initial, frame.arguments_size);
  return true;
}

// Moves FRAME to its caller, by the row that describe found.
void step(_Unwind_Context& frame) {
  const Row& row = frame.row;
  const Word cfa = row.cfa_expression != nullptr ? evaluate(row.cfa_expression, frame.registers, 0)
                                                 : frame.registers[row.cfa_register] + row.cfa_offset;
  Word caller[kRegisterCount];
  for (unsigned number = 0; number < kRegisterCount; ++number) {
    const Rule& rule = row.rules[number];
    switch (rule.kind) {
      case Rule::kUnchanged:
        caller[number] = frame.registers[number];
        break;
      case Rule::kAtCfa:
        caller[number] = *reinterpret_cast<const Word*>(cfa + rule.offset);
        break;
      case Rule::kAtExpression:
        caller[number] = *reinterpret_cast<const Word*>(evaluate(rule.expression, frame.registers, cfa));
        break;
      case Rule::kUndefined:
        caller[number] = 0;
        break;
    }
  }
  caller[kEsp] = cfa;
  std::memcpy(frame.registers, caller, sizeof caller);
}

// The first pass: finds the frame that catches EXCEPTION, from FRAME on.
_Unwind_Reason_Code search(_Unwind_Exception* exception, _Unwind_Context frame) {
  for (;;) {
    if (!describe(frame)) return _URC_END_OF_STACK;
    if (frame.personality != nullptr) {
      const _Unwind_Reason_Code code =
          frame.personality(1, _UA_SEARCH_PHASE, exception->exception_class, exception, &frame);
      if (code == _URC_HANDLER_FOUND) {
        // A frame is known by its stack pointer at its call.
        exception->private_2 = frame.registers[kEsp];
        return code;
      }
      if (code != _URC_CONTINUE_UNWIND) return _URC_FATAL_PHASE1_ERROR;
    }
    step(frame);
  }
}

// The second pass: runs the clean-ups from FRAME on, and leaves FRAME at
// the landing pad to jump to (a clean-up's or the catching frame's).
_Unwind_Reason_Code clean_up(_Unwind_Exception* exception, _Unwind_Context& frame) {
  for (;;) {
    if (!describe(frame)) return _URC_FATAL_PHASE2_ERROR;
    const bool catching = frame.registers[kEsp] == exception->private_2;
    if (frame.personality != nullptr) {
      const int actions = _UA_CLEANUP_PHASE | (catching ? _UA_HANDLER_FRAME : 0);
      const _Unwind_Reason_Code code =
          frame.personality(1, actions, exception->exception_class, exception, &frame);
      if (code == _URC_INSTALL_CONTEXT) return code;
      if (code != _URC_CONTINUE_UNWIND) return _URC_FATAL_PHASE2_ERROR;
    }
    if (catching) std::abort();
    step(frame);
  }
}

// The caller of the entry, from what the entry saved: its registers ebx,
// esi, edi and ebp, then the return address, above which is the caller's
// stack.
_Unwind_Context caller_of_entry(const Word* saved) {
  _Unwind_Context frame{};
  frame.registers[kEbx] = saved[0];
  frame.registers[kEsi] = saved[1];
  frame.registers[kEdi] = saved[2];
  frame.registers[kEbp] = saved[3];
  frame.registers[kEip] = saved[4];
  frame.registers[kEsp] = reinterpret_cast<Word>(saved + 5);
  return frame;
}

}  // namespace

extern "C" [[noreturn]] void unwinder_jump(const Word* registers);

namespace {

// Goes to FRAME's landing pad, with the arguments of its call popped.
[[noreturn]] void land(_Unwind_Context& frame) {
  frame.registers[kEsp] += frame.arguments_size;
  unwinder_jump(frame.registers);
}

}  // namespace

extern "C" {

_Unwind_Reason_Code unwinder_raise(_Unwind_Exception* exception, const Word* saved) {
  const _Unwind_Context start = caller_of_entry(saved);
  _Unwind_Reason_Code code = search(exception, start);
  if (code != _URC_HANDLER_FOUND) return code;
  exception->private_1 = 0;
  _Unwind_Context frame = start;
  code = clean_up(exception, frame);
  if (code != _URC_INSTALL_CONTEXT) return code;
  land(frame);
}

void unwinder_resume(_Unwind_Exception* exception, const Word* saved) {
  _Unwind_Context frame = caller_of_entry(saved);
  if (clean_up(exception, frame) != _URC_INSTALL_CONTEXT) std::abort();
  land(frame);
}

_Unwind_Ptr _Unwind_GetIPInfo(_Unwind_Context* frame, int* before_instruction) {
  *before_instruction = 0;
  return frame->registers[kEip];
}

void _Unwind_SetIP(_Unwind_Context* frame, _Unwind_Ptr ip) { frame->registers[kEip] = ip; }

void _Unwind_SetGR(_Unwind_Context* frame, int number, _Unwind_Word value) {
  if (number < 0 || number >= static_cast<int>(kRegisterCount)) std::abort();
  frame->registers[number] = value;
}

void* _Unwind_GetLanguageSpecificData(_Unwind_Context* frame) { return frame->language_data; }

_Unwind_Ptr _Unwind_GetRegionStart(_Unwind_Context* frame) { return frame->function; }

// The bases of encodings that this target's tables do not use.
_Unwind_Ptr _Unwind_GetDataRelBase(_Unwind_Context*) { return 0; }

_Unwind_Ptr _Unwind_GetTextRelBase(_Unwind_Context*) { return 0; }

void _Unwind_DeleteException(_Unwind_Exception* exception) {
  if (exception->exception_cleanup != nullptr) exception->exception_cleanup(_URC_FOREIGN_EXCEPTION_CAUGHT, exception);
}

}  // extern "C"

// The entries that raise, rethrow and resume: each saves the registers that
// its caller keeps across a call and its return address, and hands them to
// the unwinder; a raise that finds no handler returns its reason. The jump
// loads a landing pad's registers, the exception in eax and its selector in
// edx, and goes there on the frame's stack.
asm(R"(
  .text
  .globl __Unwind_RaiseException
  .globl __Unwind_Resume_or_Rethrow
__Unwind_RaiseException:
__Unwind_Resume_or_Rethrow:
  pushl %ebp
  pushl %edi
  pushl %esi
  pushl %ebx
  movl %esp, %eax
  pushl %eax
  pushl 24(%esp)
  call _unwinder_raise
  addl $8, %esp
  popl %ebx
  popl %esi
  popl %edi
  popl %ebp
  ret

  .globl __Unwind_Resume
__Unwind_Resume:
  pushl %ebp
  pushl %edi
  pushl %esi
  pushl %ebx
  movl %esp, %eax
  pushl %eax
  pushl 24(%esp)
  call _unwinder_resume

  .globl _unwinder_jump
_unwinder_jump:
  movl 4(%esp), %ecx
  movl 0(%ecx), %eax
  movl 8(%ecx), %edx
  movl 12(%ecx), %ebx
  movl 20(%ecx), %ebp
  movl 24(%ecx), %esi
  movl 28(%ecx), %edi
  movl 16(%ecx), %esp
  jmp *32(%ecx)
)");
