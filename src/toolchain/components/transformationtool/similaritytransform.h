#pragma once
// ComputeSimilarityTransform fits a similarity (rotation, uniform scale, translation) that
// carries the first point of each pair onto its second point, in the least-squares sense:
// centroids, the ratio of the RMS radii about them as the scale, and the rotation from the
// singular value decomposition of the centred cross-covariance (Eigen's Jacobi SVD).
//
// The rotation is always proper: when the SVD's orthogonal factor is a reflection (coplanar
// picks, noisy points on a slab face), the sign of the singular vector of the smallest
// singular value is flipped, which gives the best rotation instead of the best mirror.
//
// Degenerate input is refused rather than answered with an arbitrary or non-finite matrix:
// fewer than three pairs, a non-finite coordinate, all first (or all second) points within
// 1e-6 of their centroid, or either point set on one line (no well-defined rotation). The
// caller checks first with IsSimilarityFitPossible; ComputeSimilarityTransform answers the
// identity for refused input.
//
// Thread safety: pure functions; any thread.

#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

using PointPair = std::pair<glm::vec3, glm::vec3>;

// Whether the pairs determine a similarity (see the header comment).
bool IsSimilarityFitPossible(const std::vector<PointPair>& pairs);

// The 4 x 4 column-vector matrix X with X p_i ~ q_i for pairs (p_i, q_i): Translate(cq) R
// Scale(s) Translate(-cp). surfaces is accepted for the callers' symmetry: both kinds of pair
// use the same rotation (the one that carries first points onto second points).
glm::mat4 ComputeSimilarityTransform(const std::vector<PointPair>& pairs, bool surfaces);
