// The kernel functions affinekit runs: family by family (the products, the
// boxes, the nodes, the interpolators), the fastest of the kernels this CPU supports, timed at
// import on a small job of the family's (common/kernel_choice.hpp).
#include "../common/kernel_choice.hpp"
#include "functions.hpp"
#include "kernels/interpolation.hpp"


namespace affinekit {

namespace {

namespace kernels = affinekit_kernels;

// The kernel functions in use: the reference's until the module's import
// has chosen, family by family (chooseKernel).
kernels::Kernel gChosen;
const kernels::Kernel* gKernel = &kernels::kScalarKernel;

// ----------------------------------------------------- kernel families

// Small jobs of each family's, run on each kernel at import to time it:
// some hundreds of nodes, world matrices and boxes, in static storage.
constexpr int kProbeRows = 256;

struct ProbeData {
    double translations[kProbeRows * 3], rotations[kProbeRows * 4], scales[kProbeRows * 3];
    double matrices[kProbeRows * kernels::kValues], world[kProbeRows * kernels::kValues];
    kernels::Index parents[kProbeRows];
    double lows[kProbeRows * 3], highs[kProbeRows * 3], worldLows[kProbeRows * 3], worldHighs[kProbeRows * 3];
};

ProbeData gProbe;

void fillProbe() {
    kestrel_native::ProbeValues sequence;
    for (double* values : {gProbe.translations, gProbe.scales, gProbe.lows}) {
        for (int i = 0; i < kProbeRows * 3; ++i) {
            values[i] = sequence.next();
        }
    }
    for (int i = 0; i < kProbeRows * 4; ++i) {
        gProbe.rotations[i] = sequence.next();
    }
    for (int i = 0; i < kProbeRows * 3; ++i) {
        gProbe.highs[i] = gProbe.lows[i] + 1.0;
    }
    for (int i = 0; i < kProbeRows * kernels::kValues; ++i) {
        gProbe.matrices[i] = sequence.next();
    }
    for (int n = 0; n < kProbeRows; ++n) {
        gProbe.parents[n] = n % 8 == 0 ? -1 : n - 1;  // chains of eight
    }
}

void probeProducts(const kernels::Kernel& kernel) {
    const kernels::WorldJob job = {gProbe.parents, kProbeRows, gProbe.matrices, nullptr,
                                   gProbe.world,   nullptr,    nullptr,         0};
    kernel.world(job);
}

void takeProducts(const kernels::Kernel& from, kernels::Kernel& into) {
    into.multiply = from.multiply;
    into.chain = from.chain;
    into.world = from.world;
    into.parentsValid = from.parentsValid;
}

void probeBoxes(const kernels::Kernel& kernel) {
    const kernels::BoxJob job = {gProbe.matrices, kernels::kValues,  gProbe.lows,       3,
                                 gProbe.highs,    3,                 gProbe.worldLows, gProbe.worldHighs,
                                 nullptr};
    kernel.boxes(job, 0, kProbeRows);
}

void takeBoxes(const kernels::Kernel& from, kernels::Kernel& into) {
    into.boxes = from.boxes;
}

void probeNodes(const kernels::Kernel& kernel) {
    kernels::NodeJob job = {};
    job.fields[kernels::NodeJob::kTranslations] = {gProbe.translations, 3};
    job.fields[kernels::NodeJob::kRotations] = {gProbe.rotations, 4};
    job.fields[kernels::NodeJob::kScales] = {gProbe.scales, 3};
    job.forward = gProbe.world;
    kernel.nodes(job, 0, kProbeRows);
}

void takeNodes(const kernels::Kernel& from, kernels::Kernel& into) {
    into.nodes = from.nodes;
}

// Quaternions blended half way between two keys that every interpolator
// shares: the probe's rotations, two keys of half as many interpolators.
void probeInterpolation(const kernels::Kernel& kernel) {
    static const double keys[] = {0.0, 1.0};
    static const double fraction = 0.375;
    InterpolationJob job = {};
    job.kind = Interpolation::Quaternion;
    job.keys = keys;
    job.keyCount = 2;
    job.values = gProbe.rotations;
    job.width = static_cast<std::ptrdiff_t>(kQuaternionComponents);
    job.points = kProbeRows / 2;
    job.fractions = &fraction;
    job.count = job.points;
    job.out = gProbe.world;
    kernel.interpolate(job);
}

void takeInterpolation(const kernels::Kernel& from, kernels::Kernel& into) {
    into.interpolate = from.interpolate;
    into.keysOutOfOrder = from.keysOutOfOrder;
    into.directionsAccepted = from.directionsAccepted;
    into.quaternionRows = from.quaternionRows;
}

const kestrel_native::KernelFamily<kernels::Kernel> kFamilies[] = {
    {"products", takeProducts, probeProducts},
    {"boxes", takeBoxes, probeBoxes},
    {"nodes", takeNodes, probeNodes},
    {"interpolation", takeInterpolation, probeInterpolation},
};

}  // namespace

// AFFINEKIT_KERNEL names a kernel to use instead of the fastest this CPU
// supports (for tests and comparisons).
bool chooseKernels(PyObject* module) {
    const kestrel_native::KernelsByTarget<kernels::Kernel> byTarget = {
#if defined(__x86_64__)
        &kernels::kScalarKernel, &kernels::kSse2Kernel, &kernels::kAvx2Kernel, &kernels::kAvx512Kernel,
#else
        &kernels::kScalarKernel, nullptr, nullptr, nullptr,
#endif
    };
    fillProbe();
    if (!kestrel_native::chooseKernels(module, "AFFINEKIT_KERNEL", byTarget, kFamilies, gChosen)) {
        return false;
    }
    gKernel = &gChosen;
    return true;
}

const kernels::Kernel& productKernel() {
    return *gKernel;
}

}  // namespace affinekit
