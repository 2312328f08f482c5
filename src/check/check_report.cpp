// The check's figures and warnings as one JSON document.
#include "check/check_report.h"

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
