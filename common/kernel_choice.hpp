// Kernel choice, one mechanism for both modules: each module keeps one
// kernel per target (the portable scalar reference, and on x86-64 SSE2,
// AVX2 and AVX-512F, each built with per-function target attributes), and
// at import takes, for each family of its kernel functions, the fastest of
// the kernels this CPU supports, timed on a small job of the family's (one
// CPU runs AVX-512 at full width, another as two halves, where AVX2 may win),
// unless an environment variable names one kernel for every family. The
// module's `kernels` attribute lists the kernels this CPU supports, the
// reference first; `kernelFor` names the one each family runs on, and
// `kernel` the one in use (each family's, when they differ).
#ifndef KESTREL_NATIVE_KERNEL_CHOICE_HPP
#define KESTREL_NATIVE_KERNEL_CHOICE_HPP

#include "numpy_module.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <limits>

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

// A family of a module's kernel functions (its products, say, or its box
// culling) that may run on a kernel of its own: take copies the family's
// functions from one kernel into another, and probe runs a small job of the
// family's on a kernel, to time it.
template <class Kernel>
struct KernelFamily {
    const char* name;
    void (*take)(const Kernel& from, Kernel& into);
    void (*probe)(const Kernel& kernel);
};

// Ordinary values in [-1, 1) from a fixed sequence, for the probes' data.
class ProbeValues {
public:
    double next() {
        state_ = state_ * 6364136223846793005u + 1442695040888963407u;
        return static_cast<double>(state_ >> 11) * 0x1.0p-52 - 1.0;
    }

private:
    std::uint64_t state_ = 0x9e3779b97f4a7c15u;
};

// Rounds of runs of a family's probe on each kernel, interleaved so that a
// moment's noise on the machine falls on every kernel alike; the best round
// of each counts.
constexpr int kProbeRounds = 5;
constexpr int kProbeRuns = 4;
// A later (wider) kernel within this share of the fastest is taken: the
// difference is noise, and the later one is the one a quieter machine favours.
constexpr double kProbeTolerance = 0.05;

template <class Kernel>
const Kernel* fastestFor(const KernelFamily<Kernel>& family, const SupportedKernels<Kernel>& supported) {
    double best[SupportedKernels<Kernel>::kMost];
    for (std::size_t i = 0; i < supported.size(); ++i) {
        best[i] = std::numeric_limits<double>::infinity();
    }
    for (int round = 0; round < kProbeRounds; ++round) {
        for (std::size_t i = 0; i < supported.size(); ++i) {
            const auto start = std::chrono::steady_clock::now();
            for (int run = 0; run < kProbeRuns; ++run) {
                family.probe(*supported[i]);
            }
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            best[i] = std::min(best[i], took.count());
        }
    }
    std::size_t pick = 0;
    for (std::size_t i = 1; i < supported.size(); ++i) {
        if (best[i] <= best[pick] * (1.0 + kProbeTolerance) || best[i] < best[pick]) {
            pick = i;
        }
    }
    return supported[pick];
}

// The module's kernel attributes: kernels (every kernel this CPU supports,
// the reference first), kernelFor (family name -> the kernel that runs it)
// and kernel (that kernel's name when one kernel runs every family, else
// each family's, "products: avx2, nodes: avx512").
template <class Kernel, std::size_t N>
bool addKernelAttributes(PyObject* module, OwnedRef names, const KernelFamily<Kernel> (&families)[N],
                         const Kernel* const (&runs)[N]) {
    OwnedRef byFamily(PyDict_New());
    if (!byFamily) {
        return false;
    }
    char described[kListedSize * N] = "";
    std::size_t used = 0;
    bool one = true;
    for (std::size_t f = 0; f < N; ++f) {
        const OwnedRef name(newString(runs[f]->name));
        if (!name || PyDict_SetItemString(byFamily.get(), families[f].name, name.get()) != 0) {
            return false;
        }
        one = one && runs[f] == runs[0];
        const int written = std::snprintf(described + used, sizeof(described) - used, "%s%s: %s", f == 0 ? "" : ", ",
                                          families[f].name, runs[f]->name);
        used += written > 0 && used + static_cast<std::size_t>(written) < sizeof(described)
                    ? static_cast<std::size_t>(written)
                    : 0;
    }
    // PyModule_AddObject takes the reference only when it succeeds.
    if (PyModule_AddObject(module, "kernels", names.get()) != 0) {
        return false;
    }
    names.release();
    if (PyModule_AddObject(module, "kernelFor", byFamily.get()) != 0) {
        return false;
    }
    byFamily.release();
    return PyModule_AddStringConstant(module, "kernel", one ? runs[0]->name : described) == 0;
}

// Sets chosen to the kernel functions to use, family by family: those of
// the kernel the variable names, or else of the fastest of the kernels this
// CPU supports, timed on each family's probe; sets the module's kernel
// attributes. False with ImportError (a kernel the CPU does not support) or
// another error set when the import must fail.
template <class Kernel, std::size_t N>
bool chooseKernels(PyObject* module, const char* variable, const KernelsByTarget<Kernel>& kernels,
                   const KernelFamily<Kernel> (&families)[N], Kernel& chosen) {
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
    const Kernel* forced = nullptr;
    const char* const forcedName = std::getenv(variable);
    if (forcedName != nullptr && forcedName[0] != '\0') {
        for (const Kernel* kernel : supported) {
            if (std::strcmp(kernel->name, forcedName) == 0) {
                forced = kernel;
            }
        }
        if (forced == nullptr) {
            PyErr_Format(PyExc_ImportError, kUnsupportedKernel, variable, forcedName, listed);
            return false;
        }
    }
    const Kernel* runs[N];
    Kernel composed = forced != nullptr ? *forced : *supported.back();
    for (std::size_t f = 0; f < N; ++f) {
        runs[f] = forced != nullptr ? forced : fastestFor(families[f], supported);
        families[f].take(*runs[f], composed);
    }
    if (!addKernelAttributes(module, std::move(names), families, runs)) {
        return false;
    }
    chosen = composed;
    return true;
}

}  // namespace kestrel_native

#endif
