// A thread ended while it is inside the package's code.
//
// The interpreter ends a daemon thread that asks for the GIL back while the
// interpreter finalizes with pthread_exit, a forced unwind from within its
// taking of the GIL: the thread then has no thread state. Each C++ frame of
// the package (pybind11's inline code too) would run its cleanups on the way
// out, and a reference released there frees objects and reads the interpreter's
// state without the GIL. Such a frame is passed as the interpreter's own C
// frames are: no cleanup runs and what the frame owns leaks, as the references
// of the thread's Python frames do. A forced unwind in a thread that has its
// thread state runs the cleanups, and every catch-all passes it on.
#include "internal.hpp"

#include <unwind.h>

// The link (-Wl,--wrap=__gxx_personality_v0) makes every frame of the library
// name the wrapper as its personality routine; libstdc++'s is the real one.
extern "C" _Unwind_Reason_Code __real___gxx_personality_v0(int version, _Unwind_Action actions,
                                                           _Unwind_Exception_Class exception_class,
                                                           _Unwind_Exception* exception,
                                                           _Unwind_Context* context);

extern "C" _Unwind_Reason_Code __wrap___gxx_personality_v0(int version, _Unwind_Action actions,
                                                           _Unwind_Exception_Class exception_class,
                                                           _Unwind_Exception* exception,
                                                           _Unwind_Context* context) {
    if ((actions & _UA_FORCE_UNWIND) && _PyThreadState_UncheckedGet() == nullptr) return _URC_CONTINUE_UNWIND;
    return __real___gxx_personality_v0(version, actions, exception_class, exception, context);
}
