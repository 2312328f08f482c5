// The check's figures and warnings as one JSON document.
#include "check/check_report.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "record_io/output.h"
#include "record_io/units.h"

namespace kivron {

CheckReport& check_report() {
    static CheckReport report;
    return report;
}

void set_check_section(std::string_view section, std::int64_t index) {
    check_report().section = std::string(section);
    check_report().index = index;
}

namespace {

// The length of the valid UTF-8 sequence at `at` (shortest form, no surrogates, at most
// U+10FFFF), or 0.
std::size_t utf8_length(std::string_view s, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b = byte(at);
    std::size_t n = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + n > s.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return n;
}

void append_escape(std::string& out, unsigned char b) {
    constexpr char HEX[] = "0123456789abcdef";
    out += "\\u00";
    out += HEX[b >> 4];
    out += HEX[b & 15];
}

}  // namespace

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b >= 0x80) {
            const std::size_t n = utf8_length(text, i);
            if (n == 0) {
                append_escape(out, b);
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (b) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (b < 0x20 || b == 0x7F) {
                    append_escape(out, b);
                } else {
                    out += static_cast<char>(b);
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

std::string json_number(double value) {
    if (!std::isfinite(value)) return "null";
    if (value == 0) return "0";  // also -0, which JSON readers need not keep
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

std::string json_integer(std::int64_t value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

std::string json_contact(const Contact& c) {
    if (!c.found) return "null";
    return "{\"distance\": " + json_number(c.distance) + ", \"atoms\": [" +
           json_integer(std::int64_t{c.first} + 1) + ", " +
           json_integer(std::int64_t{c.second} + 1) + "]}";
}

std::string check_json(int status, std::string_view stopped) {
    const CheckReport& r = check_report();
    std::string out =
        "{\n\"program\": \"kivRON 1.0\",\n\"status\": " + json_integer(status) + ",\n";
    out += r.band.empty() ? std::string() : r.band;
    out += "\"structures\": " + (r.structures.empty() ? std::string("[]") : r.structures) + ",\n";
    out += "\"pairs\": " + (r.pairs.empty() ? std::string("[]") : r.pairs) + ",\n";
    out += "\"warnings\": [";
    for (std::size_t i = 0; i < r.warnings.size(); ++i) {
        const CheckWarning& w = r.warnings[i];
        out += std::string(i == 0 ? "\n" : ",\n") + "{\"code\": " + json_string(w.code) +
               ", \"section\": " + json_string(w.section) +
               ", \"index\": " + json_integer(w.index) + ", \"text\": " + json_string(w.text) + "}";
    }
    out += r.warnings.empty() ? "],\n" : "\n],\n";
    out +=
        "\"warning_count\": " + json_integer(static_cast<std::int64_t>(r.warnings.size())) + ",\n";
    out += "\"relaxed\": " + (r.relaxed.empty() ? std::string("null") : r.relaxed) + ",\n";
    out += "\"stopped\": " + (stopped.empty() ? std::string("null") : json_string(stopped)) + "\n}";
    return out;
}

void write_check_json(int status, std::string_view stopped) {
    const std::string text = check_json(status, stopped);
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line =
            std::string_view(text).substr(start, end == std::string::npos ? end : end - start);
        write_fixed(UNIT_CONSOLE_OUT, TEXT_LAYOUT, {line});
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

}  // namespace kivron

namespace kivron {

namespace {

constexpr std::int32_t SVG_UNIT = 30;
constexpr double WIDTH = 800, PANEL = 220, LEFT = 70, TOP = 30, GAP = 50;

std::string fixed(double value, int decimals) {
    char buffer[48];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals)
            .ptr;
    return std::string(buffer, end);
}

struct Range {
    double low = INFINITY, high = -INFINITY;
    void add(double v) {
        if (!std::isfinite(v)) return;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    void settle() {
        if (!(low <= high)) low = 0, high = 1;
        low = std::min(low, 0.0);
        if (high - low < 1e-9) high = low + 1;
        high += 0.05 * (high - low);
    }
};

// One panel: the axes, a line per series, its labels.
void panel(std::string& out, const std::vector<PlotPoint>& plot, double top, const Range& x,
           Range y, bool contact, const std::vector<double>& floors) {
    if (contact)
        for (double f : floors)
            y.add(f);
    y.settle();
    const double right = WIDTH - 20;
    const auto px = [&](double v) {
        return LEFT + (v - x.low) / (x.high - x.low) * (right - LEFT);
    };
    const auto py = [&](double v) { return top + PANEL - (v - y.low) / (y.high - y.low) * PANEL; };
    out += "<rect x=\"" + fixed(LEFT, 1) + "\" y=\"" + fixed(top, 1) + "\" width=\"" +
           fixed(right - LEFT, 1) + "\" height=\"" + fixed(PANEL, 1) +
           "\" fill=\"none\" stroke=\"black\"/>\n";
    out += "<text x=\"" + fixed(LEFT - 5, 1) + "\" y=\"" + fixed(top + 5, 1) +
           "\" text-anchor=\"end\">" + fixed(y.high, 3) + "</text>\n";
    out += "<text x=\"" + fixed(LEFT - 5, 1) + "\" y=\"" + fixed(top + PANEL, 1) +
           "\" text-anchor=\"end\">" + fixed(y.low, 3) + "</text>\n";
    out += "<text x=\"" + fixed(LEFT, 1) + "\" y=\"" + fixed(top - 8, 1) + "\">" +
           (contact ? "closest contact (A)" : "spacing (A)") + "</text>\n";
    for (const PlotPoint& p : plot) {
        if (!p.given) continue;
        out += "<line x1=\"" + fixed(px(double(p.point)), 2) + "\" y1=\"" + fixed(top, 1) +
               "\" x2=\"" + fixed(px(double(p.point)), 2) + "\" y2=\"" + fixed(top + PANEL, 1) +
               "\" stroke=\"#bbbbbb\"/>\n";
    }
    if (contact) {
        bool left = false;  // close floors' labels at alternate ends
        for (double f : floors) {
            out += "<line class=\"floor\" x1=\"" + fixed(LEFT, 1) + "\" y1=\"" + fixed(py(f), 2) +
                   "\" x2=\"" + fixed(right, 1) + "\" y2=\"" + fixed(py(f), 2) +
                   "\" stroke=\"#d62728\" stroke-dasharray=\"6 4\"/>\n";
            out += "<text x=\"" + fixed(left ? LEFT + 4 : right - 4, 1) + "\" y=\"" +
                   fixed(py(f) - 4, 2) + "\" text-anchor=\"" + (left ? "start" : "end") +
                   "\" fill=\"#d62728\">floor " + fixed(f, 3) + "</text>\n";
            left = !left;
        }
    }
    for (const bool relaxed : {false, true}) {
        std::string points;
        for (const PlotPoint& p : plot) {
            const double v = contact ? (relaxed ? p.relaxed_contact : p.straight_contact)
                                     : (relaxed ? p.relaxed_spacing : p.straight_spacing);
            if (!std::isfinite(v)) continue;
            points += fixed(px(double(p.point)), 2) + "," + fixed(py(v), 2) + " ";
            if (p.given && !relaxed) {
                out += "<circle class=\"given\" cx=\"" + fixed(px(double(p.point)), 2) +
                       "\" cy=\"" + fixed(py(v), 2) + "\" r=\"4\" fill=\"black\"/>\n";
            }
        }
        if (points.empty()) continue;
        out += std::string("<polyline class=\"") + (relaxed ? "relaxed" : "straight") +
               "\" fill=\"none\" stroke=\"" + (relaxed ? "#ff7f0e" : "#1f77b4") +
               "\" stroke-width=\"2\"" + (relaxed ? " stroke-dasharray=\"5 3\"" : "") +
               " points=\"" + points + "\"/>\n";
    }
}

}  // namespace

std::string check_svg() {
    CheckReport& r = check_report();
    std::sort(r.floors.begin(), r.floors.end());
    r.floors.erase(std::unique(r.floors.begin(), r.floors.end()), r.floors.end());
    Range x, contact, spacing;
    for (const PlotPoint& p : r.plot) {
        x.add(double(p.point));
        contact.add(p.straight_contact);
        contact.add(p.relaxed_contact);
        spacing.add(p.straight_spacing);
        spacing.add(p.relaxed_spacing);
    }
    if (!(x.low <= x.high)) x = {0, 1};
    if (x.low == x.high) x = {x.low - 1, x.high + 1};
    const double height = TOP + 2 * PANEL + GAP + 50;
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + fixed(WIDTH, 0) + "\" height=\"" +
           fixed(height, 0) + "\" viewBox=\"0 0 " + fixed(WIDTH, 0) + " " + fixed(height, 0) +
           "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    panel(out, r.plot, TOP, x, contact, true, r.floors);
    panel(out, r.plot, TOP + PANEL + GAP, x, spacing, false, {});
    const double base = TOP + 2 * PANEL + GAP;
    out += "<text x=\"" + fixed(LEFT, 1) + "\" y=\"" + fixed(base + 18, 1) + "\">point " +
           fixed(x.low, 0) + "</text>\n";
    out += "<text x=\"" + fixed(WIDTH - 20, 1) + "\" y=\"" + fixed(base + 18, 1) +
           "\" text-anchor=\"end\">point " + fixed(x.high, 0) + "</text>\n";
    out += "<text x=\"" + fixed(LEFT, 1) + "\" y=\"" + fixed(base + 40, 1) +
           "\">blue: straight line; orange, dashed: relaxed; dots and grey lines: given "
           "structures; red, dashed: element floor</text>\n";
    out += "</svg>";
    return out;
}

void write_check_svg(std::string_view name) {
    open_unit(SVG_UNIT, name, "replace");
    const std::string text = check_svg();
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        write_fixed(
            SVG_UNIT, TEXT_LAYOUT,
            {std::string_view(text).substr(start, end == std::string::npos ? end : end - start)});
        if (end == std::string::npos) break;
        start = end + 1;
    }
    close_unit(SVG_UNIT);
}

}  // namespace kivron
