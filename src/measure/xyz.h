// A point or a vector in Cartesian space, and the few operations on it that the measures and the
// relaxation use. Each is written out in one fixed order, component 0 first, so that a loop
// rewritten with them keeps its bits.
#pragma once

#include <array>
#include <cmath>

namespace kivron {

using Xyz = std::array<double, 3>;

inline Xyz add(const Xyz& a, const Xyz& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

// a - b.
inline Xyz sub(const Xyz& a, const Xyz& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

inline Xyz scale(double s, const Xyz& a) {
    return {s * a[0], s * a[1], s * a[2]};
}

// ((a0 b0 + a1 b1) + a2 b2).
inline double dot(const Xyz& a, const Xyz& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

inline double norm2(const Xyz& a) {
    return dot(a, a);
}

inline double norm(const Xyz& a) {
    return std::sqrt(norm2(a));
}

// y += s x, component by component.
inline void axpy(double s, const Xyz& x, Xyz& y) {
    y[0] += s * x[0];
    y[1] += s * x[1];
    y[2] += s * x[2];
}

inline Xyz cross(const Xyz& a, const Xyz& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace kivron
