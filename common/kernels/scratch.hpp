// Scratch storage for values of a trivial type (copies of inputs, results
// computed aside, per-call tables of the kernels), one mechanism for both
// modules. It comes from malloc, so that running out of memory is a null
// pointer the caller turns into MemoryError (or, in a kernel, into its slower
// path), never an exception thrown through the interpreter; and so that the
// modules need nothing of the C++ runtime's array allocation.
#ifndef KESTREL_NATIVE_SCRATCH_HPP
#define KESTREL_NATIVE_SCRATCH_HPP

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <type_traits>

namespace kestrel_native {

template <class T>
class Scratch {
    static_assert(std::is_trivially_copyable<T>::value, "scratch holds plain values");

public:
    // Room for count values (at least one); false, and nothing held, when
    // there is no memory or the size does not fit.
    bool allocate(std::size_t count) {
        values_.reset();
        if (count > SIZE_MAX / sizeof(T)) {
            return false;
        }
        values_.reset(static_cast<T*>(std::malloc((count == 0 ? 1 : count) * sizeof(T))));
        return values_ != nullptr;
    }

    T* get() const { return values_.get(); }
    explicit operator bool() const { return values_ != nullptr; }

private:
    struct Free {
        void operator()(T* values) const { std::free(values); }
    };
    std::unique_ptr<T, Free> values_;
};

}  // namespace kestrel_native

#endif
