// Kernel choice, one mechanism for both modules: each module keeps one
// kernel per target (the portable scalar reference, and on x86-64 SSE2,
// AVX2 and AVX-512F, each built with per-function target attributes), and
// at import takes the best one this CPU supports, unless an environment
// variable names another. The module's `kernel` attribute names the kernel
// in use and `kernels` all those this CPU supports, the reference first.
#ifndef KESTREL_NATIVE_KERNEL_CHOICE_HPP
#define KESTREL_NATIVE_KERNEL_CHOICE_HPP

#include "numpy_module.hpp"

#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace kestrel_native {

// A module's kernels, one per target; a target the build lacks is null.
template <class Kernel>
struct KernelsByTarget {
    const Kernel* scalar;
    const Kernel* sse2;
    const Kernel* avx2;
    const Kernel* avx512;
};

const char kUnsupportedKernel[] = "%s=%s: not a kernel this CPU supports (it supports %s)";
// Room for the names of every kernel, listed in that message.
constexpr std::size_t kListedSize = 128;

// The kernels this CPU supports, the reference first and the best last.
template <class Kernel>
struct SupportedKernels {
    static constexpr std::size_t kMost = 4;
    const Kernel* list[kMost];
    std::size_t count = 0;

    const Kernel* const* begin() const { return list; }
    const Kernel* const* end() const { return list + count; }
    std::size_t size() const { return count; }
    const Kernel* operator[](std::size_t i) const { return list[i]; }
    const Kernel* back() const { return list[count - 1]; }
};

template <class Kernel>
SupportedKernels<Kernel> supportedKernels(const KernelsByTarget<Kernel>& kernels) {
    SupportedKernels<Kernel> supported;
    supported.list[supported.count++] = kernels.scalar;
#if defined(__x86_64__)
    __builtin_cpu_init();
    const bool hasTarget[] = {true,  // every x86-64 has SSE2
                              __builtin_cpu_supports("avx2") != 0, __builtin_cpu_supports("avx512f") != 0};
    const Kernel* const byTarget[] = {kernels.sse2, kernels.avx2, kernels.avx512};
    for (std::size_t i = 0; i < sizeof(byTarget) / sizeof(byTarget[0]); ++i) {
        if (hasTarget[i] && byTarget[i] != nullptr) {
            supported.list[supported.count++] = byTarget[i];
        }
    }
#endif
    return supported;
}

// Sets chosen to the kernel to use: the best supported, or the one the
// variable names; sets the module's kernel and kernels. False, chosen left
// as it was, with ImportError (a kernel the CPU does not support) or another
// error set when the import must fail.
template <class Kernel>
bool chooseKernel(PyObject* module, const char* variable, const KernelsByTarget<Kernel>& kernels,
                  const Kernel*& chosen) {
    const SupportedKernels<Kernel> supported = supportedKernels(kernels);
    OwnedRef names(PyTuple_New(static_cast<Py_ssize_t>(supported.size())));
    if (!names) {
        return false;
    }
    char listed[kListedSize] = "";
    std::size_t used = 0;
    for (std::size_t i = 0; i < supported.size(); ++i) {
        PyObject* const name = newString(supported[i]->name);
        if (name == nullptr) {
            return false;
        }
        PyTuple_SET_ITEM(names.get(), static_cast<Py_ssize_t>(i), name);
        if (used < sizeof(listed)) {
            const int written = std::snprintf(listed + used, sizeof(listed) - used, "%s%s", i == 0 ? "" : ", ",
                                              supported[i]->name);
            used += written > 0 ? static_cast<std::size_t>(written) : 0;
        }
    }
    const Kernel* choice = supported.back();
    const char* const forced = std::getenv(variable);
    if (forced != nullptr && forced[0] != '\0') {
        choice = nullptr;
        for (const Kernel* kernel : supported) {
            if (std::strcmp(kernel->name, forced) == 0) {
                choice = kernel;
            }
        }
        if (choice == nullptr) {
            PyErr_Format(PyExc_ImportError, kUnsupportedKernel, variable, forced, listed);
            return false;
        }
    }
    // PyModule_AddObject takes the reference only when it succeeds.
    if (PyModule_AddObject(module, "kernels", names.get()) != 0) {
        return false;
    }
    names.release();
    if (PyModule_AddStringConstant(module, "kernel", choice->name) != 0) {
        return false;
    }
    chosen = choice;
    return true;
}

}  // namespace kestrel_native

#endif
