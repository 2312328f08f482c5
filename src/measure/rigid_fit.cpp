// The rigid motion that best superposes one structure onto another: Horn's unit quaternion, the
// eigenvector of the largest eigenvalue of a symmetric 4x4 matrix, found by Jacobi rotations.
#include "measure/rigid_fit.h"

#include <cmath>

namespace kivron {

namespace {

using Matrix4 = std::array<std::array<double, 4>, 4>;

bool is_finite(const Xyz& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// The eigenvalues (the diagonal of `a` on return) and eigenvectors (the columns of `v`) of the
// symmetric matrix `a`, by cyclic Jacobi rotations. Written here rather than taken from Eigen:
// Eigen's symmetric eigensolvers reach their rotations through hypot and, for 3x3 and 2x2, through
// atan2/cos/sin of closed forms, whose last bits differ between C libraries; this one uses the
// four operations and the square root alone, so every build gives the same bits. A 4x4 matrix
// converges to the last bit within a handful of sweeps.
void jacobi_eigen(Matrix4& a, Matrix4& v) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            v[i][j] = i == j ? 1 : 0;
    for (int sweep = 0; sweep < 64; ++sweep) {
        double off = 0;
        for (int p = 0; p < 4; ++p)
            for (int q = p + 1; q < 4; ++q)
                off += a[p][q] * a[p][q];
        if (off == 0) return;
        for (int p = 0; p < 4; ++p) {
            for (int q = p + 1; q < 4; ++q) {
                const double apq = a[p][q];
                if (apq == 0) continue;
                const double app = a[p][p], aqq = a[q][q];
                // After the first sweeps, an off-diagonal entry below the last bit of both
                // diagonal entries is dropped: rotating by it would change neither.
                const double g = 100 * std::fabs(apq);
                if (sweep > 4 && std::fabs(app) + g == std::fabs(app) &&
                    std::fabs(aqq) + g == std::fabs(aqq)) {
                    a[p][q] = a[q][p] = 0;
                    continue;
                }
                const double theta = (aqq - app) / (2 * apq);
                double t;
                if (std::fabs(theta) > 0x1p60) {
                    t = 1 / (2 * theta);
                } else {
                    t = 1 / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                    if (theta < 0) t = -t;
                }
                const double c = 1 / std::sqrt(t * t + 1);
                const double s = t * c;
                for (int k = 0; k < 4; ++k) {
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                for (int k = 0; k < 4; ++k) {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
                a[p][q] = a[q][p] = 0;
                for (int k = 0; k < 4; ++k) {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - s * vkq;
                    v[k][q] = s * vkp + c * vkq;
                }
            }
        }
    }
}

// Horn's matrix of the correlation s (s[a][b] = sum of moving a times reference b over the
// centred atoms): the quaternion q maximising q^T N q is the rotation that best carries the
// centred moving structure onto the centred reference, and its largest eigenvalue is the largest
// sum of the products of paired coordinates that a rotation reaches.
template <class Correlation>
Matrix4 horn_matrix(const Correlation& s) {
    const double xx = s[0][0], xy = s[0][1], xz = s[0][2];
    const double yx = s[1][0], yy = s[1][1], yz = s[1][2];
    const double zx = s[2][0], zy = s[2][1], zz = s[2][2];
    return {{{xx + yy + zz, yz - zy, zx - xz, xy - yx},
             {yz - zy, xx - yy - zz, xy + yx, zx + xz},
             {zx - xz, xy + yx, -xx + yy - zz, yz + zy},
             {xy - yx, zx + xz, yz + zy, -xx - yy + zz}}};
}

}  // namespace

bool best_rigid_motion(std::span<const Xyz> moving, std::span<const Xyz> reference,
                       RigidMotion& motion) {
    motion = {};
    if (moving.empty() || moving.size() != reference.size()) return false;
    const double n = static_cast<double>(moving.size());
    Xyz cm{}, cr{};
    for (std::size_t i = 0; i < moving.size(); ++i) {
        if (!is_finite(moving[i]) || !is_finite(reference[i])) return false;
        cm = add(cm, moving[i]);
        cr = add(cr, reference[i]);
    }
    for (int k = 0; k < 3; ++k) {
        cm[k] /= n;
        cr[k] /= n;
    }
    // s[a][b] = sum over atoms of the centred moving coordinate a times the centred reference
    // coordinate b.
    double s[3][3] = {};
    for (std::size_t i = 0; i < moving.size(); ++i) {
        const Xyz m = sub(moving[i], cm);
        const Xyz r = sub(reference[i], cr);
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                s[a][b] += m[a] * r[b];
    }
    for (const auto& row : s)
        for (double x : row)
            if (!std::isfinite(x)) return false;

    Matrix4 nm = horn_matrix(s);
    Matrix4 v;
    jacobi_eigen(nm, v);
    int top = 0;
    for (int k = 1; k < 4; ++k)
        if (nm[k][k] > nm[top][top]) top = k;
    double q[4] = {v[0][top], v[1][top], v[2][top], v[3][top]};
    // q and -q are the same rotation: the one with w >= 0 (then the first nonzero part positive).
    int lead = 0;
    while (lead < 3 && q[lead] == 0)
        ++lead;
    if (q[lead] < 0)
        for (double& x : q)
            x = -x;
    const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(norm > 0) || !std::isfinite(norm)) return false;
    const double w = q[0] / norm, x = q[1] / norm, y = q[2] / norm, z = q[3] / norm;
    motion.rotation = {{{w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y)},
                        {2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x)},
                        {2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z}}};
    motion.from = cm;
    motion.to = cr;
    return true;
}

double horn_largest_eigenvalue(const double (&s)[3][3]) {
    Matrix4 nm = horn_matrix(s);
    Matrix4 v;
    jacobi_eigen(nm, v);
    double top = nm[0][0];
    for (int k = 1; k < 4; ++k)
        if (nm[k][k] > top) top = nm[k][k];
    return top;
}

void apply_rigid_motion(const RigidMotion& motion, std::span<Xyz> atoms) {
    for (Xyz& p : atoms) {
        const Xyz d = sub(p, motion.from);
        for (int r = 0; r < 3; ++r)
            p[r] = dot(motion.rotation[r], d) + motion.to[r];
    }
}

double rotation_angle_degrees(const RigidMotion& motion) {
    const auto& r = motion.rotation;
    double c = (r[0][0] + r[1][1] + r[2][2] - 1) / 2;
    if (c > 1) c = 1;
    if (c < -1) c = -1;
    return std::acos(c) * (180 / 3.14159265358979323846);
}

}  // namespace kivron
