// RunState: the run's working variables, alive from the start of the run to its end.
#pragma once

#include <array>
#include <cstdint>

#include "record_io/text_field.h"

namespace kivron {

// The units of the run's files.
inline constexpr std::int32_t LIST_UNIT = 11;    // kivRON.ini
inline constexpr std::int32_t FIRST_UNIT = 12;   // first structure file of the pair
inline constexpr std::int32_t SECOND_UNIT = 13;  // second structure file of the pair
inline constexpr std::int32_t POINT_UNIT = 20;   // the point file being written
inline constexpr std::int32_t TRAJ_UNIT = 100;   // traj.xyz
inline constexpr std::int32_t BAND_UNIT = 101;   // BAND.txt

struct RunState {
    std::int32_t NGIVEN = 0;   // number of given structures
    std::int32_t IPAIR = 0;    // index of the current pair
    TextField<200> C200TMP;    // the list record last read
    TextField<200> C200NAME1;  // first structure of the pair; then the current point file name
    std::int32_t IPT = 0;      // point number of the first structure
    TextField<200> C200NAME2;  // second structure of the pair
    std::int32_t JPT = 0;      // point number of the second structure
    bool ALIVE = false;        // result of the last file_exists
    std::int32_t NATM = 0;     // atom count last read
    std::int32_t KPT = 0;      // point number being generated
    std::int64_t NINTV = 0;    // interval count JPT - IPT of the pair, taken once per pair
    TextField<80> C80ELEM;     // element text of the atom last read
    std::array<double, 3> XYZ1{};
    std::array<double, 3> XYZ2{};
    std::array<double, 3> XYZINT{};
    bool PAUSE = true;  // wait for ENTER before the run ends; --no-pause clears it
};

}  // namespace kivron
