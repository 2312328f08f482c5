// The periodic cell of an extended-XYZ comment record: Lattice="ax ay az bx by bz cx cy cz" and
// pbc="T T F" as ASE writes them, read with the reason a cell cannot be used, and written back.
#pragma once

#include <string>
#include <string_view>

#include "measure/neighbour_grid.h"

namespace kivron {

struct CommentCell {
    bool has_lattice = false;  // the record carries Lattice="..." (and a periodic axis)
    std::string fault;         // why the cell cannot be used ("is not nine numbers"), or empty
    Cell cell;                 // its vectors as given, periodic along the axes pbc="..." names
};

// The cell of `comment`, the comment record of the file `file_name` (which the fault's words
// name). Keys match in any letter case after a blank or at the start; without pbc the cell is
// periodic along all three vectors, with pbc="F F F" there is no cell at all.
CommentCell read_comment_cell(std::string_view comment, std::string_view file_name);

// The cell when it is usable; not periodic without a Lattice or when it cannot be used.
Cell usable_cell(const CommentCell& cell);

// Whether two comment records give the same cell: both none, or the same vectors and axes.
bool same_comment_cell(const CommentCell& a, const CommentCell& b);

// The Lattice and pbc of a cell as extended XYZ writes them, each number the shortest text that
// reads back as the same double: ` Lattice="12 0 0 0 12 0 0 0 3" pbc="T T F"`, with a blank
// before it.
std::string cell_comment(const Cell& cell);

}  // namespace kivron
