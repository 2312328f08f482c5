// The check's figures for --json and --svg: the band's size and cell, each structure, each pair
// and its points.
#include "check/check_figures.h"

#include "check/check_report.h"
#include "record_io/output.h"

namespace kivron {

namespace {

// The closest contact over the points, with the point that holds it.
std::string json_point_contact(const Contact& c, std::int64_t point) {
    const std::string contact = json_contact(c);
    if (!c.found) return contact;
    return contact.substr(0, contact.size() - 1) + ", \"point\": " + json_integer(point) + "}";
}

// Each listed structure as a JSON array.
std::string structures_json(const std::vector<Entry>& entries) {
    std::string s = "[";
    for (std::size_t e = 0; e < entries.size(); ++e) {
        const Entry& entry = entries[e];
        s += std::string(e == 0 ? "\n" : ",\n") +
             "{\"entry\": " + json_integer(static_cast<std::int64_t>(e) + 1) +
             ", \"point\": " + json_integer(entry.point) +
             ", \"file\": " + json_string(trimmed(entry.name)) +
             ", \"atoms\": " + json_integer(entry.atoms) +
             ", \"closest_contact\": " + json_contact(entry.closest) + "}";
    }
    s += entries.empty() ? "]" : "\n]";
    return s;
}

// Each pair and its points as a JSON array.
std::string pairs_json(const std::vector<PairReport>& pairs) {
    std::string p = "[";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const PairReport& r = pairs[i];
        const auto figure = [&](double v) { return r.measured ? json_number(v) : "null"; };
        p += std::string(i == 0 ? "\n" : ",\n") +
             "{\"pair\": " + json_integer(static_cast<std::int64_t>(i) + 1) +
             ", \"first_point\": " + json_integer(r.first_point) +
             ", \"second_point\": " + json_integer(r.second_point) +
             ", \"points_between\": " + json_integer(r.points ? r.intervals - 1 : 0) +
             ", \"atoms_first\": " + json_integer(r.first_atoms) +
             ", \"atoms_second\": " + json_integer(r.second_atoms) +
             ", \"paired_atoms\": " + json_integer(static_cast<std::int64_t>(r.paired)) +
             ", \"other_element_texts\": " + json_integer(r.differing) +
             ", \"measured\": " + (r.measured ? "true" : "false") +
             ", \"rmsd\": " + figure(r.rmsd) + ", \"rmsd_superposed\": " +
             (r.measured && !r.periodic && r.superposed_ok ? json_number(r.superposed) : "null") +
             ", \"largest_displacement\": " +
             (r.measured && r.paired > 0
                  ? "{\"distance\": " + json_number(r.largest.distance) +
                        ", \"atom\": " + json_integer(std::int64_t{r.largest.atom} + 1) + "}"
                  : std::string("null")) +
             ", \"spacing\": " + figure(r.spacing) + ", \"closest_contact_first\": " +
             (r.measured ? json_contact(r.first_contact) : "null") +
             ", \"closest_contact_second\": " +
             (r.measured ? json_contact(r.second_contact) : "null") +
             ", \"closest_contact_points\": " +
             (r.measured && r.points_measured ? json_point_contact(r.point_contact, r.contact_point)
                                              : std::string("null")) +
             ", \"points\": [";
        for (std::size_t k = 0; k < r.each_point.size() && r.measured; ++k) {
            p += std::string(k == 0 ? "" : ", ") +
                 "{\"point\": " + json_integer(r.each_point[k].first) +
                 ", \"closest_contact\": " + json_contact(r.each_point[k].second) + "}";
        }
        p += "]}";
    }
    p += pairs.empty() ? "]" : "\n]";

    return p;
}

// The plot series of --svg: each given structure, then the points of the pair after it; and the
// floors of the contact warnings.
void report_plot(CheckReport& report, const std::vector<Entry>& entries,
                 const std::vector<PairReport>& pairs) {
    for (std::size_t e = 0; e < entries.size(); ++e) {
        PlotPoint given;
        given.point = entries[e].point;
        given.given = true;
        if (entries[e].closest.found) given.straight_contact = entries[e].closest.distance;
        if (entries[e].floor.found) report.floors.push_back(entries[e].floor.floor);
        if (e > 0 && e - 1 < pairs.size() && pairs[e - 1].measured)
            given.straight_spacing = pairs[e - 1].spacing;
        report.plot.push_back(given);
        if (e >= pairs.size() || !pairs[e].measured) continue;
        const PairReport& r = pairs[e];
        if (r.contacts.floor.found) report.floors.push_back(r.contacts.floor.floor);
        for (const auto& [point, c] : r.each_point) {
            PlotPoint between;
            between.point = point;
            if (c.found) between.straight_contact = c.distance;
            between.straight_spacing = r.spacing;
            report.plot.push_back(between);
        }
    }
}

}  // namespace

void report_figures(const RunState& run, std::int64_t interpolated, const Periodicity& periodicity,
                    const std::vector<Entry>& entries, const std::vector<PairReport>& pairs) {
    CheckReport& report = check_report();
    const bool band = run.NGIVEN >= 2;
    const std::string points = band ? json_integer(run.NGIVEN + interpolated) : "null";
    report.band = "\"given\": " + json_integer(run.NGIVEN) +
                  ",\n\"interpolated\": " + json_integer(band ? interpolated : 0) +
                  ",\n\"band_points\": " + points + ",\n\"number_of_replica\": " + points +
                  ",\n\"periodic\": " + (periodicity.periodic ? "true" : "false") + ",\n";
    report.structures = structures_json(entries);
    report.pairs = pairs_json(pairs);
    report_plot(report, entries, pairs);
}

}  // namespace kivron
