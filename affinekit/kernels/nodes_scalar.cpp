// The reference for the full transforms of scene nodes, which every node
// kernel is held to: each node's two chains of factors, one node at a time,
// with the scalar products.
#include "node_chains.hpp"

#include <cstring>

namespace affinekit_kernels {

void referenceNodes(const NodeJob& job, Index begin, Index end) {
    for (Index k = begin; k < end; ++k) {
        const Index n = job.row(k);
        double* const forward = job.forward + n * kValues;
        double* const inverse = job.inverse != nullptr ? job.inverse + n * kValues : nullptr;
        if (!affinekit::nodeMatrices(affinekit::nodeFieldsOfRow(job, n), kScalarKernel.chain, forward, inverse)) {
            std::memcpy(forward, affinekit::kIdentity.data(), sizeof(affinekit::MatrixValues));
            if (inverse != nullptr) {
                std::memcpy(inverse, affinekit::kIdentity.data(), sizeof(affinekit::MatrixValues));
            }
        }
    }
}

}  // namespace affinekit_kernels
