// The stack left to a native call, from the calling thread's real bounds.
#include "internal.hpp"

#include <pthread.h>

namespace native {
namespace {

// What one more level of native call may take: the call itself, the levels
// of the interpreter between two native calls (a property, a method, a class
// made by its metaclass) and the raise of RecursionError with the unwinding
// through them: measured at most 4 KiB, 16 KiB with the sanitizers, whose
// redzones make each frame several times larger. The rest is room for a body
// that handles the error.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uintptr_t kMargin = 128 << 10;
#else
constexpr std::uintptr_t kMargin = 64 << 10;
#endif

}  // namespace

StackBounds read_stack_bounds() noexcept {
    // For the main thread glibc gives the stack's extent under its rlimit, as it
    // is at the thread's first native call: a limit raised later is not seen, so
    // a deeper loop ends in RecursionError sooner than it must, never in a crash.
    StackBounds b{1, 0};
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* addr = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr && size) {
            b.low = reinterpret_cast<std::uintptr_t>(addr);
            // a stack too small for the margin keeps half of itself for the calls
            b.margin = size / 2 < kMargin ? size / 2 : kMargin;
        }
        pthread_attr_destroy(&attr);
    }
    stack_bounds = b;
    return b;
}

bool stack_overflow() noexcept {
    PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", kWhileCalling);
    return true;
}

}  // namespace native
