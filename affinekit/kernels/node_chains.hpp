// The full transform of one scene node, as the reference computes it: the
// factors' matrices and the two chains that multiply them,
//     forward = C' . O' . S . O . R . C . T
//     inverse = T' . C' . R' . O' . S' . O . C
// a factor whose single function gives (None, None) left out. transformMatrix
// and the scalar node kernel (the reference every node kernel is held to)
// share it.
#ifndef KESTREL_AFFINEKIT_NODE_CHAINS_HPP
#define KESTREL_AFFINEKIT_NODE_CHAINS_HPP

#include "matrices.hpp"
#include "products.hpp"
#include "quaternions.hpp"

namespace affinekit {

// The fields of a node; a field not given is at its defaults, which are the
// identity, so that it is left out like any other identity factor. The
// rotation is a quaternion x, y, z, w when quaternion is set.
struct NodeFields {
    bool quaternion = false;
    std::array<double, 3> translation = kTransDefaults;
    std::array<double, 4> rotation = kRotDefaults;
    std::array<double, 3> scale = kScaleDefaults;
    std::array<double, 4> scaleOrientation = kRotDefaults;
    std::array<double, 3> center = kTransDefaults;
};

constexpr int kMostFactors = 7;

// One chain of factors, the identities left out.
struct Chain {
    const double* factors[kMostFactors];
    int count = 0;

    void add(bool present, const MatrixValues& factor) {
        if (present) {
            factors[count++] = factor.data();
        }
    }
};

// The factors' matrices, and the chains that multiply them.
struct NodeFactors {
    MatrixValues translation, translationInverse, rotation, rotationInverse, scale, scaleInverse;
    MatrixValues orientation, orientationInverse, center, centerInverse;
    Chain forward, inverse;
};

// Sets up both chains for the node's fields (no rotation among them
// refused); false when every factor is the identity.
inline bool nodeChains(const NodeFields& fields, NodeFactors& f) {
    const bool t = matrixValues<Translation>(fields.translation, f.translation, f.translationInverse) ==
                   Request::Transform;
    const bool c = matrixValues<Translation>(fields.center, f.center, f.centerInverse) == Request::Transform;
    const bool r = (fields.quaternion
                        ? matrixValues<QuaternionRotation>(fields.rotation, f.rotation, f.rotationInverse)
                        : matrixValues<Rotation>(fields.rotation, f.rotation, f.rotationInverse)) ==
                   Request::Transform;
    const bool s = matrixValues<Scale>(fields.scale, f.scale, f.scaleInverse) == Request::Transform;
    const bool o = matrixValues<Rotation>(fields.scaleOrientation, f.orientation, f.orientationInverse) ==
                   Request::Transform;
    // forward = C' . O' . S . O . R . C . T
    f.forward.count = 0;
    f.forward.add(c, f.centerInverse);
    f.forward.add(o, f.orientationInverse);
    f.forward.add(s, f.scale);
    f.forward.add(o, f.orientation);
    f.forward.add(r, f.rotation);
    f.forward.add(c, f.center);
    f.forward.add(t, f.translation);
    // inverse = T' . C' . R' . O' . S' . O . C
    f.inverse.count = 0;
    f.inverse.add(t, f.translationInverse);
    f.inverse.add(c, f.centerInverse);
    f.inverse.add(r, f.rotationInverse);
    f.inverse.add(o, f.orientationInverse);
    f.inverse.add(s, f.scaleInverse);
    f.inverse.add(o, f.orientation);
    f.inverse.add(c, f.center);
    return f.forward.count != 0;
}

// The node's matrices into forward and inverse (16 values each; inverse
// null when not wanted); false, and nothing written, when the node is the
// identity.
inline bool nodeMatrices(const NodeFields& fields, affinekit_kernels::ChainFunction chain, double* forward,
                         double* inverse) {
    NodeFactors factors;
    if (!nodeChains(fields, factors)) {
        return false;
    }
    chain(factors.forward.factors, factors.forward.count, forward);
    if (inverse != nullptr) {
        chain(factors.inverse.factors, factors.inverse.count, inverse);
    }
    return true;
}

// The fields of row n of a node job's tables, each read as rowComponents
// reads a table: the defaults stand in for the columns a table lacks, and
// for a table not given.
template <std::size_t K>
inline void readNodeField(const affinekit_kernels::NodeField& field, affinekit_kernels::Index n,
                          std::array<double, K>& components) {
    if (field.values == nullptr) {
        return;
    }
    const double* const values = field.values + n * field.width;
    for (std::size_t i = 0; i < K; ++i) {
        if (static_cast<affinekit_kernels::Index>(i) < field.width) {
            components[i] = values[i];
        }
    }
}

inline NodeFields nodeFieldsOfRow(const affinekit_kernels::NodeJob& job, affinekit_kernels::Index n) {
    using affinekit_kernels::NodeJob;
    NodeFields node;
    if (job.quaternions) {
        node.quaternion = true;
        node.rotation = kNoRotationQuaternion;
    }
    readNodeField(job.fields[NodeJob::kTranslations], n, node.translation);
    readNodeField(job.fields[NodeJob::kRotations], n, node.rotation);
    readNodeField(job.fields[NodeJob::kScales], n, node.scale);
    readNodeField(job.fields[NodeJob::kOrientations], n, node.scaleOrientation);
    readNodeField(job.fields[NodeJob::kCenters], n, node.center);
    return node;
}

}  // namespace affinekit

#endif
