// The listed names as point numbers, by the run's own rule for the files it writes.
#include "check/point_names.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "check/check.h"
#include "record_io/output.h"
#include "record_io/units.h"
#include "run_state/run_console.h"

namespace kivron {

bool gives_point(const TextField<200>& record) {
    const std::string_view text = trimmed(record);
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return true;
    const std::size_t value = text.find_first_not_of(" \t", colon + 1);
    return value == std::string_view::npos || (text[value] != '/' && text[value] != ',');
}

Candidates point_candidates(const std::vector<Entry>& entries) {
    Candidates out;
    for (std::size_t e = 0; e < entries.size(); ++e) {
        std::int64_t k = 0;
        if (point_file_candidate(entries[e].name.view(), k)) out.push_back({k, e});
    }
    std::sort(out.begin(), out.end());
    return out;
}

void find_overwrite(const Candidates& candidates, PairReport& r) {
    auto c = std::lower_bound(candidates.begin(), candidates.end(),
                              std::pair<std::int64_t, std::size_t>{r.first_point + 1, 0});
    for (; c != candidates.end() && c->first < r.second_point; ++c) {
        if (!is_held_input_file(integer(c->first) + ".xyz")) continue;
        r.overwrite_found = true;
        r.overwrite = {c->first, c->second};
        return;
    }
}

bool point_file_candidate(std::string_view name, std::int64_t& point) {
    name = trimmed(name);
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.remove_suffix(1);
    if (name.size() < 5) return false;
    const std::string_view suffix = name.substr(name.size() - 4);
    for (std::size_t i = 0; i < 4; ++i) {
        const char c =
            suffix[i] >= 'A' && suffix[i] <= 'Z' ? static_cast<char>(suffix[i] + 32) : suffix[i];
        if (c != ".xyz"[i]) return false;
    }
    const std::string_view digits = name.substr(0, name.size() - 4);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), point);
    return ec == std::errc() && end == digits.data() + digits.size() && point >= INT32_MIN &&
           point <= INT32_MAX;
}

}  // namespace kivron
