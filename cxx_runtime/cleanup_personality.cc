// C's personality routine, replaced by C++'s for size.
//
// GCC's link-time optimiser gives some C++ functions whose exception tables
// hold only clean-ups (destructors to run as an exception passes) C's
// personality routine, __gcc_personality_v0, and so brings in a second
// reader of the same tables. C++'s routine reads those tables alike: a call
// site with a landing pad and no action is a clean-up to both. They differ
// only for an address that the table does not list, which an exception
// cannot come from in correct code: C's routine unwinds on, C++'s ends the
// process through std::terminate, as C++ has it for code that must not
// throw.
//
// Defining it here keeps the linker from taking the library's from its
// archive.

#include <unwind.h>

extern "C" {

_Unwind_Reason_Code __gxx_personality_v0(int version, _Unwind_Action actions, _Unwind_Exception_Class exception_class,
                                         _Unwind_Exception* exception, _Unwind_Context* context);

_Unwind_Reason_Code __gcc_personality_v0(int version, _Unwind_Action actions, _Unwind_Exception_Class exception_class,
                                         _Unwind_Exception* exception, _Unwind_Context* context) {
  return __gxx_personality_v0(version, actions, exception_class, exception, context);
}

}  // extern "C"
