// The periodic cell of an extended-XYZ comment record, read and written.
#include "given/comment_cell.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "run_state/run_console.h"
#include "text/ascii.h"

namespace kivron {

namespace {

// Where the value of `key` (lowercase, ending in =", matched in any letter case) begins in an
// extended-XYZ comment: just after its quote; npos when the record has no such key.
std::size_t key_value(std::string_view comment, std::string_view key) {
    for (std::size_t at = 0; at + key.size() <= comment.size(); ++at) {
        if (at > 0 && !is_blank(comment[at - 1])) continue;
        std::size_t i = 0;
        while (i < key.size() && lower(comment[at + i]) == key[i])
            ++i;
        if (i == key.size()) return at + key.size();
    }
    return std::string_view::npos;
}

// The words separated by blanks from `begin` to the closing quote; false when none closes.
bool quoted_words(std::string_view comment, std::size_t begin,
                  std::vector<std::string_view>& words) {
    words.clear();
    const std::size_t end = comment.find('"', begin);
    if (end == std::string_view::npos) return false;
    const std::string_view value = comment.substr(begin, end - begin);
    std::size_t at = 0;
    while (at < value.size()) {
        if (is_blank(value[at])) {
            ++at;
            continue;
        }
        std::size_t stop = at;
        while (stop < value.size() && !is_blank(value[stop]))
            ++stop;
        words.push_back(value.substr(at, stop - at));
        at = stop;
    }
    return true;
}

// A pbc value as ASE reads it: T, True or true (any letter case here), F, False or false.
bool read_flag(std::string_view word, bool& flag) {
    std::string w;
    for (char c : word)
        w += lower(c);
    if (w == "t" || w == "true") return flag = true, true;
    if (w == "f" || w == "false") return flag = false, true;
    return false;
}

constexpr const char* VECTOR_NAMES[3] = {"first", "second", "third"};

std::string pbc_words(const Cell& cell) {
    std::string text;
    for (int m = 0; m < 3; ++m)
        text += std::string(m > 0 ? " " : "") + (cell.axes[m] ? "T" : "F");
    return text;
}

// Why the cell cannot be used, in words, from the faults check_cell finds; `where` names the
// comment record.
std::string cell_fault_words(const Cell& cell, const std::string& where) {
    const CellCheck c = check_cell(cell);
    int periodic = 0, zero = -1;
    for (int m = 0; m < 3; ++m) {
        periodic += cell.axes[m] ? 1 : 0;
        if (cell.axes[m] && cell.vectors[m] == Xyz{} && zero < 0) zero = m;
    }
    switch (c.fault) {
        case CellFault::none:
            return {};
        case CellFault::not_finite:
            return "the Lattice" + where + " is not nine numbers";
        case CellFault::flat:
            if (periodic == 3) {
                return "the Lattice" + where + " spans no volume" +
                       (zero >= 0
                            ? std::string(" (its ") + VECTOR_NAMES[zero] +
                                  " vector is zero; a slab's cell as ASE writes it, its third "
                                  "vector zero, needs pbc=\"T T F\")"
                            : std::string());
            }
            return "the Lattice" + where + " with pbc=\"" + pbc_words(cell) + "\" spans no " +
                   (periodic == 2 ? "area along its two periodic vectors"
                                  : "length along its periodic vector");
        case CellFault::narrow: {
            const std::string width = decimal(c.width, 6);
            return "the cell" + where + " is " + width + " A wide along its " +
                   VECTOR_NAMES[c.axis] +
                   " vector: every atom would lie that close to its own image, and a cell at "
                   "least " +
                   decimal(MIN_CELL_WIDTH, 1) + " A wide is needed";
        }
    }
    return {};
}

// Nine finite numbers separated by blanks between the quotes that begin at `begin`.
bool read_lattice_numbers(std::string_view comment, std::size_t begin, Cell& cell) {
    std::vector<std::string_view> words;
    if (!quoted_words(comment, begin, words) || words.size() != 9) return false;
    for (std::size_t k = 0; k < 9; ++k) {
        const std::string_view w = words[k];
        double& number = cell.vectors[k / 3][k % 3];
        const auto [ptr, ec] =
            std::from_chars(w.data(), w.data() + w.size(), number, std::chars_format::general);
        if (ec != std::errc() || ptr != w.data() + w.size() || !std::isfinite(number)) return false;
    }
    return true;
}

// Three values of T and F between the quotes that begin at `begin`.
bool read_pbc(std::string_view comment, std::size_t begin, Cell& cell) {
    std::vector<std::string_view> words;
    bool flags = quoted_words(comment, begin, words) && words.size() == 3;
    for (std::size_t m = 0; flags && m < 3; ++m)
        flags = read_flag(words[m], cell.axes[m]);
    return flags;
}

}  // namespace

CommentCell read_comment_cell(std::string_view comment, std::string_view file_name) {
    CommentCell s;
    const std::size_t begin = key_value(comment, "lattice=\"");
    if (begin == std::string_view::npos) return s;
    s.has_lattice = true;
    const std::string where = " in the comment record of " + std::string(file_name);
    if (!read_lattice_numbers(comment, begin, s.cell)) {
        s.cell = {};
        s.fault = "the Lattice" + where + " is not nine numbers";
        return s;
    }
    s.cell.periodic = true;
    if (const std::size_t pbc = key_value(comment, "pbc=\""); pbc != std::string_view::npos) {
        if (!read_pbc(comment, pbc, s.cell)) {
            s.fault = "the pbc" + where + " is not three values of T and F";
            return s;
        }
        // Periodic along no vector: a cell in name only, the structure in open space.
        if (!s.cell.axes[0] && !s.cell.axes[1] && !s.cell.axes[2]) return {};
    }
    s.fault = cell_fault_words(s.cell, where);
    return s;
}

Cell usable_cell(const CommentCell& cell) {
    return cell.has_lattice && cell.fault.empty() ? cell.cell : Cell{};
}

bool same_comment_cell(const CommentCell& a, const CommentCell& b) {
    if (a.has_lattice != b.has_lattice) return false;
    return !a.has_lattice || (a.cell.vectors == b.cell.vectors && a.cell.axes == b.cell.axes);
}

std::string cell_comment(const Cell& cell) {
    std::string text = " Lattice=\"";
    for (int m = 0; m < 3; ++m)
        for (int k = 0; k < 3; ++k) {
            char buffer[32];
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, cell.vectors[m][k]).ptr;
            if (m > 0 || k > 0) text += ' ';
            text.append(buffer, end);
        }
    return text + "\" pbc=\"" + pbc_words(cell) + "\"";
}

}  // namespace kivron
