// The stack left to a native call, from the calling thread's real bounds.
#include "internal.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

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

constexpr std::uintptr_t kUnread = ~std::uintptr_t(0);
// The stride of the pages mapped ahead (the smallest page size), and what is
// kept between them and the lowest address the limit allows, for the frame of
// the function that maps them.
constexpr std::uintptr_t kPage = 4 << 10;
constexpr std::uintptr_t kSlack = 4 << 10;

// A stack too small for the margin keeps half of itself for the calls.
std::uintptr_t margin_for(std::uintptr_t size) { return size / 2 < kMargin ? size / 2 : kMargin; }

// The end of the mapping that holds `address` (0 when not found): for the main
// thread's stack, the top from which the kernel measures it against the limit
// (above the top that glibc gives, by the program's arguments and environment).
std::uintptr_t mapping_end(std::uintptr_t address) noexcept {
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps) return 0;
    std::uintptr_t end = 0;
    char line[512];
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long from = 0, to = 0;
        if (std::sscanf(line, "%lx-%lx", &from, &to) == 2 && from <= address && address < to) {
            end = to;
            break;
        }
    }
    std::fclose(maps);
    return end;
}

void read_stack_bounds(StackBounds& b) noexcept {
    b = StackBounds{0, 0, 0, 0};  // unknown: every call passes
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* addr = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr && size) {
        auto low = reinterpret_cast<std::uintptr_t>(addr);
        b.margin = margin_for(size);
        if (gettid() == getpid()) {
            // glibc gives the main thread's extent under RLIMIT_STACK as it is now;
            // nothing below the top is known to be mapped yet
            b.floor = low;
            b.top = mapping_end(low + size - 1);
            b.mark = b.top;
            if (b.top == 0) b = StackBounds{0, 0, 0, 0};
        } else {
            b.mark = low;
        }
    }
    pthread_attr_destroy(&attr);
}

// Has the kernel map the main thread's stack down to `low` now: one byte of
// each page is written, from the top down, in memory taken from the stack
// itself (below the stack pointer nothing may be touched).
[[gnu::noinline]] void map_stack_down_to(std::uintptr_t low) noexcept {
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (here <= low) return;
    std::size_t n = here - low;
    auto* p = static_cast<volatile char*>(__builtin_alloca(n));
    for (std::size_t i = n; i > kPage; i -= kPage) p[i - 1] = 0;
    p[0] = 0;
}

}  // namespace

// Another thread's stack is mapped whole: a frame within the margin of its
// lowest address has too little left. The main thread's stack grows as it is
// used, while RLIMIT_STACK allows it at the moment of each growth (a program
// may lower the limit at any time): what is mapped stays usable, below it only
// what the limit allows now. A frame nearer than the margin to the lowest
// address mapped so far reads the limit again, and either maps twice the
// margin more, which the next calls then pass at once, or finds too little
// left. The limit is read once per margin of new depth, not per call. A limit
// raised after the first read is not seen: a deeper loop ends in
// RecursionError sooner than it must, never in a crash.
bool stack_exhausted_at(std::uintptr_t frame) noexcept {
    StackBounds& b = stack_bounds;
    if (b.margin == kUnread) read_stack_bounds(b);
    if (b.top == 0) {
        if (frame - b.mark >= b.margin) return false;
    } else {
        if (frame <= b.floor || frame > b.top) return false;  // not on this stack
        // the lowest page the kernel would grow the stack onto now
        std::uintptr_t lowest = b.floor;
        struct rlimit limit;
        if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
            limit.rlim_cur < b.top - b.floor) {
            std::uintptr_t page = static_cast<std::uintptr_t>(getpagesize());
            lowest = (b.top - limit.rlim_cur + page - 1) & ~(page - 1);
        }
        // everything from the frame's page up is mapped
        std::uintptr_t mapped = std::min(b.mark, frame & ~(kPage - 1));
        std::uintptr_t usable = std::min(mapped, lowest);
        b.margin = margin_for(b.top - usable);
        b.mark = mapped;
        if (frame - usable >= b.margin + kSlack) {
            std::uintptr_t ahead = std::max(usable + kSlack, frame - 2 * b.margin);
            if (ahead < mapped) {
                map_stack_down_to(ahead);
                b.mark = ahead;
            }
            return false;
        }
    }
    PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", kWhileCalling);
    return true;
}

bool enter_recursion() noexcept {
    if (stack_exhausted()) return false;
    return Py_EnterRecursiveCall(kWhileCalling) == 0;
}

void leave_recursion() noexcept { Py_LeaveRecursiveCall(); }

}  // namespace native
