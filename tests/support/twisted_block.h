// A band whose relaxation takes a few seconds on one thread: a block of 1000 atoms and the same
// block twisted about its axis, for the tests of the signs of life of a long relaxation.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

#include "support/test_support.h"

namespace kivron::test {

// A block of 1000 atoms and the same block twisted about its axis, LAST_POINT - 1 intervals apart:
// one segment whose relaxation takes a few seconds on one thread, in the optimised build with 58
// points, in the sanitizer build (some 15 times slower) with 4.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int LAST_POINT = 6;
#else
inline constexpr int LAST_POINT = 60;
#endif

inline void write_twisted_block(const TempDir& dir) {
    std::string a = "1000\nblock\n", b = "1000\ntwisted block\n";
    char line[96];
    for (int i = 0; i < 10; ++i) {
        for (int j = 0; j < 10; ++j) {
            for (int k = 0; k < 10; ++k) {
                // A fixed jitter, so that no two pair distances are equal.
                const double x = 1.5 * i + 0.01 * ((i * 7 + j * 3 + k) % 11);
                const double y = 1.5 * j + 0.01 * ((i + j * 5 + k * 3) % 13);
                const double z = 1.5 * k + 0.01 * ((i * 3 + j + k * 7) % 9);
                std::snprintf(line, sizeof line, "C %.5f %.5f %.5f\n", x, y, z);
                a += line;
                const double t = 0.08 * (z - 6.75), dx = x - 6.75, dy = y - 6.75;
                std::snprintf(line, sizeof line, "C %.5f %.5f %.5f\n",
                              6.75 + dx * std::cos(t) - dy * std::sin(t),
                              6.75 + dx * std::sin(t) + dy * std::cos(t), z);
                b += line;
            }
        }
    }
    write_file(dir.file("a.xyz"), a);
    write_file(dir.file("b.xyz"), b);
    write_file(dir.file("kivRON.ini"), "a.xyz:1\nb.xyz:" + std::to_string(LAST_POINT) + "\n");
}

}  // namespace kivron::test
