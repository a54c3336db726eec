// What the modules ask of the system, in the one place that knows how each
// system does it, so that the code built on it reads the same on Linux and
// Windows: memory by whole pages (mmap, VirtualAlloc), and a lock (a
// std::mutex; on Windows, whose MinGW-w64 runtime of the win32 thread model
// has none, a slim reader/writer lock).
#ifndef KESTREL_NATIVE_PLATFORM_HPP
#define KESTREL_NATIVE_PLATFORM_HPP

#include <cstddef>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <windows.h>
// Its headers define near and far away (16-bit pointer qualifiers), which
// would silently break any variable of those names after this point.
#undef near
#undef far
#else
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kestrel_native {

// The size of a page of memory, which mapPages rounds up to. On Windows
// that is the allocation granularity (64 KiB), the unit VirtualAlloc
// reserves address space in.
inline std::size_t pageSize() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<std::size_t>(info.dwAllocationGranularity);
#else
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

// bytes (a multiple of pageSize()) of fresh zeroed memory, readable and
// writable; null when the system has none to give.
inline void* mapPages(std::size_t bytes) {
#if defined(_WIN32)
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    void* const memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
#endif
}

// Gives back what mapPages(bytes) returned.
inline void unmapPages(void* memory, std::size_t bytes) {
#if defined(_WIN32)
    (void)bytes;  // VirtualFree releases the whole reservation by its base
    VirtualFree(memory, 0, MEM_RELEASE);
#else
    munmap(memory, bytes);
#endif
}

// Asks for huge pages under the mapping, which fault in 512 times fewer
// pages; advice only: where the system refuses or has no such advice,
// nothing changes. (Windows gives large pages only to a process holding a
// privilege that ordinary users lack.)
inline void adviseHugePages(void* memory, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    madvise(memory, bytes, MADV_HUGEPAGE);
#else
    (void)memory;
    (void)bytes;
#endif
}

// A lock for data shared between threads, held by a LockGuard.
#if defined(_WIN32)
class Lock {
public:
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};
#else
using Lock = std::mutex;
#endif

// Holds a Lock for as long as it lives.
class LockGuard {
public:
    explicit LockGuard(Lock& lock) : lock_(lock) { lock_.lock(); }
    ~LockGuard() { lock_.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Lock& lock_;
};

}  // namespace kestrel_native

#endif
