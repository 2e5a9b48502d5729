#include "toolchain/components/transformationtool/similaritytransform.h"

#include <cmath>

#include <Eigen/Dense>
#include <Eigen/SVD>
#include <glm/gtc/matrix_transform.hpp>

namespace
{

using Matrix3 = Eigen::Matrix3d;

glm::vec3 Centroid(const std::vector<PointPair>& pairs, bool second)
{
    glm::vec3 sum(0.0f);
    for (const PointPair& pair : pairs)
        sum += second ? pair.second : pair.first;
    return sum / float(pairs.size());
}

// True when the points, about their centroid, span at least a plane (not one point, not one
// line), judged by the singular values of the centred coordinates.
bool SpansPlane(const std::vector<PointPair>& pairs, bool second)
{
    const glm::vec3 c = Centroid(pairs, second);
    Matrix3 scatter = Matrix3::Zero();
    double extent = 0.0;
    for (const PointPair& pair : pairs)
    {
        const glm::vec3 p = (second ? pair.second : pair.first) - c;
        const Eigen::Vector3d d(p.x, p.y, p.z);
        scatter += d * d.transpose();
        extent = std::max(extent, d.norm());
    }
    const Eigen::Vector3d values = Eigen::JacobiSVD<Matrix3>(scatter).singularValues();
    // The scatter's singular values are squared radii: the second must not vanish beside the
    // first (a line), and the first not beside the coordinates' magnitude (one point).
    const double scale = 1.0 + double(glm::length(c));
    return extent > 1e-6 * scale && values(1) > 1e-10 * values(0);
}

} // namespace

bool IsSimilarityFitPossible(const std::vector<PointPair>& pairs)
{
    if (pairs.size() < 3)
        return false;
    for (const PointPair& pair : pairs)
        for (int i = 0; i < 3; ++i)
            if (!std::isfinite(pair.first[i]) || !std::isfinite(pair.second[i]))
                return false;
    return SpansPlane(pairs, false) && SpansPlane(pairs, true);
}

glm::mat4 ComputeSimilarityTransform(const std::vector<PointPair>& pairs, bool /*surfaces*/)
{
    if (!IsSimilarityFitPossible(pairs))
        return glm::mat4(1.0f);
    const float n = float(pairs.size());
    const glm::vec3 cp = Centroid(pairs, false);
    const glm::vec3 cq = Centroid(pairs, true);
    float sumP = 0.0f;
    float sumQ = 0.0f;
    for (const PointPair& pair : pairs)
    {
        const glm::vec3 p = pair.first - cp;
        const glm::vec3 q = pair.second - cq;
        sumP += glm::dot(p, p);
        sumQ += glm::dot(q, q);
    }
    // The ratio of the RMS radii about the centroids.
    const float s = std::sqrt(sumQ / n) / std::sqrt(sumP / n);

    // The cross-covariance of the centred, scaled first points and the centred second points:
    // H = sum q' (s p')^T. (With homogeneous rows appended, H would gain only a diagonal n in
    // its fourth row and column; the rotation lives in this 3 x 3 block.)
    Eigen::Matrix3f h = Eigen::Matrix3f::Zero();
    for (const PointPair& pair : pairs)
    {
        const glm::vec3 p = s * (pair.first - cp);
        const glm::vec3 q = pair.second - cq;
        h += Eigen::Vector3f(q.x, q.y, q.z) * Eigen::Vector3f(p.x, p.y, p.z).transpose();
    }
    const Eigen::JacobiSVD<Eigen::Matrix3f> svd(h, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Matrix3f u = svd.matrixU();
    const Eigen::Matrix3f v = svd.matrixV();
    // A reflection is turned into the nearest rotation by flipping the direction of least
    // spread (the singular values come sorted, so that is the last column).
    Eigen::Matrix3f d = Eigen::Matrix3f::Identity();
    if ((u * v.transpose()).determinant() < 0.0f)
        d(2, 2) = -1.0f;
    const Eigen::Matrix3f r = u * d * v.transpose();

    glm::mat4 rotation(1.0f);
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row)
            rotation[c][row] = r(row, c);
    return glm::translate(glm::mat4(1.0f), cq) * rotation * glm::scale(glm::mat4(1.0f), glm::vec3(s)) *
           glm::translate(glm::mat4(1.0f), -cp);
}
