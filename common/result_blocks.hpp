// New result arrays of 128 KiB or more, whose memory the modules map
// themselves, report to memory profilers, and keep a little while.
//
// A block of that size, mapped fresh, is page-faulted in as the result is
// written: a function called again with the same size and no out= paid
// five times the computation's cost at 10^4 matrices. The blocks of freed
// results are therefore kept for later results, but within a bound (at most
// kPoolBlocks of them and kPoolMostBytes in all, a block larger than that
// never kept, the oldest given back first), so that a script that made a
// large result once does not keep its memory; every other block goes back to
// the system (platform.hpp) when its result is freed. Blocks of 4 MiB and more ask
// for huge pages, as numpy's own do, which fault in 512 times fewer pages.
//
// The array is an ordinary numpy array whose base is the capsule that gives
// the block back when the array goes. On Python 3 its memory is reported to
// tracemalloc under numpy's own domain, from the result's making to its
// release, as numpy reports its arrays; Python 2.7 has no such interface.
#ifndef KESTREL_NATIVE_RESULT_BLOCKS_HPP
#define KESTREL_NATIVE_RESULT_BLOCKS_HPP

#include "numpy_module.hpp"
#include "platform.hpp"

#include <cstdint>

namespace kestrel_native {

// Results smaller than this come from numpy itself: the heap reuses them.
constexpr std::size_t kPooledBytes = std::size_t(128) << 10;
// At most this many freed blocks, and this many bytes in all, are kept.
constexpr std::size_t kPoolBlocks = 8;
constexpr std::size_t kPoolMostBytes = std::size_t(32) << 20;
// Blocks this large ask for transparent huge pages.
constexpr std::size_t kHugePageBytes = std::size_t(4) << 20;
// The block's sizes sit in front of its values, which stay 64-byte aligned.
constexpr std::size_t kBlockHeader = 64;
// numpy's tracemalloc domain (NPY_TRACE_DOMAIN), which numpy's own array
// data is reported under.
constexpr unsigned int kNumpyTraceDomain = 389047;

const char kBlockCapsuleName[] = "kestrel result block";

struct BlockHeader {
    std::size_t values;  // the bytes of values a result asked for
    std::size_t mapped;  // the bytes mapped, header included
};

inline BlockHeader& headerOf(char* block) {
    return *reinterpret_cast<BlockHeader*>(block);
}

inline void unmapBlock(char* block) {
    unmapPages(block, headerOf(block).mapped);
}

struct BlockPool {
    Lock lock;  // the GIL guards it too, but not in a free-threaded build
    char* blocks[kPoolBlocks + 1];  // oldest first
    std::size_t count = 0;
    std::size_t bytes = 0;

    void remove(std::size_t k) {
        bytes -= headerOf(blocks[k]).mapped;
        for (std::size_t j = k + 1; j < count; ++j) {
            blocks[j - 1] = blocks[j];
        }
        --count;
    }
};

inline BlockPool gBlockPool;

// A freshly mapped block for size bytes of values; null when there is no
// memory.
inline char* mapBlock(std::size_t size) {
    const std::size_t page = pageSize();
    if (size > SIZE_MAX - kBlockHeader - page) {
        return nullptr;
    }
    const std::size_t mapped = (kBlockHeader + size + page - 1) / page * page;
    void* const memory = mapPages(mapped);
    if (memory == nullptr) {
        return nullptr;
    }
    if (size >= kHugePageBytes) {
        adviseHugePages(memory, mapped);
    }
    char* const block = static_cast<char*>(memory);
    headerOf(block) = {size, mapped};
    return block;
}

// A block of exactly size bytes of values: a kept one, or a new one (null
// when there is no memory).
inline char* takeBlock(std::size_t size) {
    {
        LockGuard guard(gBlockPool.lock);
        for (std::size_t k = gBlockPool.count; k-- > 0;) {
            char* const block = gBlockPool.blocks[k];
            if (headerOf(block).values == size) {
                gBlockPool.remove(k);
                return block;
            }
        }
    }
    return mapBlock(size);
}

// Keeps the block for a later result, the oldest ones given back to the
// system beyond the pool's bounds; a block larger than the bound itself
// goes back at once.
inline void giveBackBlock(char* block) {
    if (headerOf(block).mapped > kPoolMostBytes) {
        unmapBlock(block);
        return;
    }
    char* surplus[kPoolBlocks + 1];
    std::size_t surplusCount = 0;
    {
        LockGuard guard(gBlockPool.lock);
        gBlockPool.blocks[gBlockPool.count++] = block;
        gBlockPool.bytes += headerOf(block).mapped;
        while (gBlockPool.count > kPoolBlocks || gBlockPool.bytes > kPoolMostBytes) {
            surplus[surplusCount++] = gBlockPool.blocks[0];
            gBlockPool.remove(0);
        }
    }
    for (std::size_t k = 0; k < surplusCount; ++k) {
        unmapBlock(surplus[k]);
    }
}

#if PY_VERSION_HEX >= 0x03060000
// The interpreter's tracemalloc interface, by its C names: the headers of
// Python 3.8 to 3.12 declare it without C linkage, so that a C++ caller of
// those declarations would look for symbols the interpreter does not have.
// Python 3.6 has the same functions under private names.
#if PY_VERSION_HEX >= 0x03070000
#define KESTREL_TRACEMALLOC(name) "PyTraceMalloc_" name
#else
#define KESTREL_TRACEMALLOC(name) "_PyTraceMalloc_" name
#endif
int traceMallocTrack(unsigned int domain, std::uintptr_t pointer, std::size_t size) __asm__(KESTREL_TRACEMALLOC("Track"));
int traceMallocUntrack(unsigned int domain, std::uintptr_t pointer) __asm__(KESTREL_TRACEMALLOC("Untrack"));
#undef KESTREL_TRACEMALLOC
#endif

// What memory profilers see of a result's values (Python 3.6 and later).
inline void reportResultMade(char* block) {
#if PY_VERSION_HEX >= 0x03060000
    traceMallocTrack(kNumpyTraceDomain, reinterpret_cast<std::uintptr_t>(block + kBlockHeader),
                     headerOf(block).values);
#else
    (void)block;
#endif
}

inline void reportResultFreed(char* block) {
#if PY_VERSION_HEX >= 0x03060000
    traceMallocUntrack(kNumpyTraceDomain, reinterpret_cast<std::uintptr_t>(block + kBlockHeader));
#else
    (void)block;
#endif
}

inline void releaseBlockCapsule(PyObject* capsule) {
    char* const block = static_cast<char*>(PyCapsule_GetPointer(capsule, kBlockCapsuleName));
    reportResultFreed(block);
    giveBackBlock(block);
}

// A new C-contiguous array of the given shape and type (native byte order,
// uninitialised; itemSize the type's size); null with an error set when it
// cannot be made.
inline OwnedRef newResultArray(int dimensions, const npy_intp* dims, int typenum, std::size_t itemSize) {
    std::size_t size = itemSize;
    for (int d = 0; d < dimensions; ++d) {
        size *= static_cast<std::size_t>(dims[d]);
    }
    if (size < kPooledBytes) {
        return OwnedRef(PyArray_SimpleNew(dimensions, const_cast<npy_intp*>(dims), typenum));
    }
    char* const block = takeBlock(size);
    if (block == nullptr) {
        PyErr_NoMemory();
        return OwnedRef();
    }
    OwnedRef capsule(PyCapsule_New(block, kBlockCapsuleName, releaseBlockCapsule));
    if (!capsule) {
        giveBackBlock(block);
        return OwnedRef();
    }
    reportResultMade(block);
    OwnedRef array(PyArray_New(&PyArray_Type, dimensions, const_cast<npy_intp*>(dims), typenum, nullptr,
                               block + kBlockHeader, 0, NPY_ARRAY_CARRAY, nullptr));
    // The array takes the capsule's reference, even when it refuses it (the
    // block then goes back before the array is gone, which never reads it).
    if (!array || PyArray_SetBaseObject(asArray(array.get()), capsule.release()) != 0) {
        return OwnedRef();
    }
    return array;
}

}  // namespace kestrel_native

#endif
