// The kernel functions planesieve runs: family by family (the scan of a
// long point table, boxes, tables of few points, rays), the fastest of the
// kernels this CPU supports, timed at import on a small job of the family's
// (common/kernel_choice.hpp).
#include "../common/kernel_choice.hpp"
#include "functions.hpp"

#include <algorithm>

namespace planesieve {

namespace {

namespace kernels = planesieve_kernels;

// The kernel functions in use: the reference's until the module's import
// has chosen, family by family (chooseKernels).
kernels::Kernel gChosen;
const kernels::Kernel* gKernel = &kernels::kScalarKernel;

// Small jobs of each family's, run on each kernel at import to time it: the
// six planes of a cube, and boxes and tables of their eight corners in and
// around it, about half of them culled; and one long table of those corners that
// one plane has wholly outside, scanned to its end. The jobs are larger
// than the first-level cache (the tables' 384 KiB especially): kernels that
// tie on data held there differ by a quarter on longer tables.
constexpr int kProbePlanes = 6;
constexpr int kProbeBoxes = 2048;
constexpr int kProbeTables = 2048;
constexpr int kProbeCorners = 8;
static_assert(kProbeTables <= kProbeBoxes, "each probe table holds the corners of a probe box");

struct ProbeData {
    double planes[kProbePlanes * 4];
    double lows[kProbeBoxes * 3], highs[kProbeBoxes * 3];
    double corners[kProbeTables * kProbeCorners * 3];
    double outside[4];
    kernels::Index verdicts[kProbeBoxes];
    double entries[kProbeBoxes];
};

ProbeData gProbe;

void fillProbe() {
    const double cube[kProbePlanes * 4] = {1, 0, 0, 1, -1, 0, 0, 1, 0, 1, 0, 1, 0, -1, 0, 1, 0, 0, 1, 1, 0, 0, -1, 1};
    std::copy(cube, cube + kProbePlanes * 4, gProbe.planes);
    kestrel_native::ProbeValues sequence;
    for (int i = 0; i < kProbeBoxes * 3; ++i) {
        gProbe.lows[i] = 1.5 * sequence.next();
        gProbe.highs[i] = gProbe.lows[i] + 0.25;
    }
    // Table t holds the 8 corners of box t, as a scene's tables do.
    for (int t = 0; t < kProbeTables; ++t) {
        for (int c = 0; c < kProbeCorners; ++c) {
            for (int axis = 0; axis < 3; ++axis) {
                const double* const side = (c >> axis & 1) != 0 ? gProbe.highs : gProbe.lows;
                gProbe.corners[(t * kProbeCorners + c) * 3 + axis] = side[t * 3 + axis];
            }
        }
    }
    const double outside[4] = {0.0, 0.0, 1.0, -2.0};  // z >= 2: no corner is inside
    std::copy(outside, outside + 4, gProbe.outside);
}

void probePoints(const kernels::Kernel& kernel) {
    kernel.firstCullingPlane(gProbe.outside, 1, gProbe.corners, kProbeTables * kProbeCorners, 3, 0.0);
}

void takePoints(const kernels::Kernel& from, kernels::Kernel& into) {
    into.firstCullingPlane = from.firstCullingPlane;
}

void probeBoxes(const kernels::Kernel& kernel) {
    const kernels::BoxJob job = {gProbe.planes, kProbePlanes, gProbe.lows, 3, gProbe.highs, 3, 0.0, gProbe.verdicts};
    kernel.cullBoxes(job, 0, kProbeBoxes);
}

void takeBoxes(const kernels::Kernel& from, kernels::Kernel& into) {
    into.cullBoxes = from.cullBoxes;
    into.subtreeEnd = from.subtreeEnd;
}

void probeTables(const kernels::Kernel& kernel) {
    const kernels::TableJob job = {gProbe.planes, kProbePlanes, gProbe.corners, kProbeCorners, 3, 0.0,
                                   gProbe.verdicts};
    kernel.cullTables(job, 0, kProbeTables);
}

void takeTables(const kernels::Kernel& from, kernels::Kernel& into) {
    into.cullTables = from.cullTables;
}

// A ray from a corner of the probe boxes' cube across it, none of its axes parallel.
void probeRays(const kernels::Kernel& kernel) {
    const double origin[3] = {-2.0, -1.5, -1.0}, direction[3] = {1.0, 0.75, 0.5};
    const kernels::RayJob job = {kernels::rayTerms(origin, direction, 0.0, kernels::kMissed),
                                 gProbe.lows,
                                 3,
                                 gProbe.highs,
                                 3,
                                 gProbe.entries};
    kernel.rayBoxes(job, 0, kProbeBoxes);
}

void takeRays(const kernels::Kernel& from, kernels::Kernel& into) {
    into.rayBoxes = from.rayBoxes;
}

const kestrel_native::KernelFamily<kernels::Kernel> kFamilies[] = {
    {"points", takePoints, probePoints},
    {"boxes", takeBoxes, probeBoxes},
    {"tables", takeTables, probeTables},
    {"rays", takeRays, probeRays},
};

}  // namespace

// PLANESIEVE_KERNEL names a kernel to use instead of the fastest this CPU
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
    if (!kestrel_native::chooseKernels(module, "PLANESIEVE_KERNEL", byTarget, kFamilies, gChosen)) {
        return false;
    }
    gKernel = &gChosen;
    return true;
}

const kernels::Kernel& cullingKernel() {
    return *gKernel;
}

}  // namespace planesieve
