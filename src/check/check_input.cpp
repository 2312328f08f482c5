// The check's reading of the list and the structure files with status results, and the mistakes
// it meets said in words: entries of the wrong form, near names of a missing file, files that are
// not XYZ, records that cannot be read.
#include "check/check_input.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>

#include "record_io/input.h"
#include "record_io/process.h"
#include "record_io/units.h"
#include "text/ascii.h"

namespace kivron {

namespace {

// Reads list entries and structure files a second way, so that what goes wrong comes back as a
// sentence. An entry is split at its first colon into name and point number; when either is
// unusable, the record goes to a chain of tests that picks the most specific explanation. A failed
// structure file is rewound and first judged by its opening records, because a foreign format
// explains more than the count or coordinate that happened to fail. Only then is the failing
// record itself looked up and quoted. The list's own encoding is judged from its first record, and
// the list is rewound so that entries can still be read from the start.
constexpr std::size_t RECORD_COLUMNS = 200;

// The result is a view into the caller's text, so that text must outlive it. A text of blanks
// alone is used up by the first loop and gives an empty view. The empty test stands first in both
// loops because front() and back() need at least one character.
std::string_view strip(std::string_view text) {
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = lower(c);
    return out;
}

// One leading sign is allowed, then digits only: "+12" passes, while "+", "1.0" and an empty text
// do not. The size of the number is not checked.
bool is_integer(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Built by appending: GCC 12 at -O3 takes a chain of string sums here for an overlapping copy.
std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out += text;
    out += '"';
    return out;
}

// The first blank-separated word of a text.
std::string_view first_word(std::string_view text) {
    text = strip(text);
    std::size_t end = 0;
    while (end < text.size() && !is_blank(text[end]))
        ++end;
    // A blank text gives an empty word, since nothing is left after stripping.
    return text.substr(0, end);
}

// "name:point" for the parts of an entry written in another form, "a.xyz=1" or "a.xyz 1": the
// last separator (=, ;, a comma or blanks) before a whole number at the end.
std::string colon_form(std::string_view text) {
    // Taking the last separator keeps blanks inside a name: "my mol.xyz 3" splits before the 3 and
    // becomes "my mol.xyz:3". Callers pass stripped text, so a trailing blank is not taken for the
    // separator.
    const std::size_t at = text.find_last_of("=;, \t");
    if (at == std::string_view::npos) return {};
    const std::string_view name = strip(text.substr(0, at));
    std::string_view point = strip(text.substr(at + 1));
    // An empty result means that no rewriting can be offered, and the caller then shows the
    // general form of an entry.
    if (name.empty() || !is_integer(point)) return {};
    // With "a.xyz = 1" the last separator is the blank before the 1, which leaves "a.xyz =" as the
    // name. The loop takes off the "=" and the strip after it the blank, giving "a.xyz:1".
    std::string_view kept = name;
    while (!kept.empty() && (kept.back() == '=' || kept.back() == ';' || kept.back() == ','))
        kept.remove_suffix(1);
    kept = strip(kept);
    if (kept.empty()) return {};
    return std::string(kept) + ":" + std::string(point);
}

// The mistake of an entry that the run cannot use, in words.
std::string entry_mistake(std::string_view record, std::size_t colon, bool read) {
    const std::string shown = quoted(strip(record));
    // `colon` is a column counted from 1, with 0 for none. This case must come first, because
    // colon - 1 below would wrap around for 0.
    if (colon == 0) {
        const std::string form = colon_form(strip(record));
        return shown + ": no colon between the file name and the point number" +
               (form.empty() ? std::string("; an entry is <file name>:<point number>, as in "
                                           "reactant.xyz:1")
                             : "; write it as " + form);
    }
    // For "a.xyz:1" the colon is 6, so the five characters before it are the name and the text
    // from index 6 is the point. A colon at the very end leaves an empty rest, which substr
    // allows.
    const std::string_view name = strip(record.substr(0, colon - 1));
    const std::string_view rest = strip(record.substr(colon));
    if (name.empty()) {
        return shown + ": no file name before the colon; an entry is <file name>:<point number>";
    }
    // From here on the name is present, so a point number that was read leaves nothing to complain
    // of. All the cases below explain a number that failed.
    if (read) return {};
    if (rest.empty()) {
        return shown + ": no point number after the colon; give it, as in " + std::string(name) +
               ":1";
    }
    // "C:\a.xyz:1" is split after the C, leaving a name of one letter and a rest that still holds
    // a colon. Both conditions are needed: a one-letter file name with a bad number has no second
    // colon.
    if (rest.find(':') != std::string_view::npos && name.size() == 1) {
        return shown +
               ": the entry is split at its first colon, so a name cannot hold one (a drive "
               "letter); give the name relative to the current folder";
    }
    // "1:a.xyz" has its parts the wrong way round, and the advice swaps them to "a.xyz:1".
    if (is_integer(name)) {
        return shown + ": the point number comes before the file name; write it as " +
               std::string(rest) + ":" + std::string(name);
    }
    // Only the first word is quoted, so that a remark after a bad number does not swell the
    // message.
    return shown + ": the point number " + quoted(first_word(rest)) +
           " is not a whole number; an entry is <file name>:<point number>";
}

// One edit away: a character inserted, removed or replaced, or two neighbours swapped.
bool one_edit_apart(std::string_view a, std::string_view b) {
    // With the shorter text in `a`, an inserted and a removed character become one case, and the
    // subtraction below cannot wrap.
    if (a.size() > b.size()) std::swap(a, b);
    if (b.size() - a.size() > 1) return false;
    std::size_t i = 0;
    while (i < a.size() && a[i] == b[i])
        ++i;
    // No difference was found along the whole of `a`. Equal lengths then mean equal texts, which
    // are not one edit apart; otherwise `b` has exactly one character more at its end.
    if (i == a.size()) return a.size() != b.size();
    // The extra character of `b` is skipped and the tails must agree: "reactnt" and "reactant"
    // part at index 5, and "nt" follows on both sides.
    if (a.size() < b.size()) return a.substr(i) == b.substr(i + 1);
    // The lengths are equal here, so equal tails after the first difference mean one replaced
    // character.
    if (a.substr(i + 1) == b.substr(i + 1)) return true;
    // Two swapped neighbours, as in "raectant" for "reactant". The bound test comes first, since
    // it keeps the index i + 1 and the start i + 2 within the text.
    return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] &&
           a.substr(i + 2) == b.substr(i + 2);
}

// --- Files that are not XYZ ---

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr stops at the end of the text, so a text shorter than the prefix simply compares
    // unequal.
    return text.substr(0, prefix.size()) == prefix;
}

// The kind of a file that other chemistry programs write, from its first records; empty when
// it looks like none of them. `first` is the first record that holds more than blanks.
std::string_view file_kind(const std::vector<std::string>& records, std::string& first) {
    // `first` is filled before any test can return, because the caller quotes it in its message
    // about the count record even when no kind is found.
    first.clear();
    for (const std::string& r : records) {
        if (!strip(r).empty()) {
            first = std::string(strip(r));
            break;
        }
    }
    for (const std::string& r : records) {
        if (starts_with(r, "@<TRIPOS>")) return "mol2";
    }
    for (const std::string& r : records) {
        const std::string_view s = strip(r);
        if (starts_with(s, "data_") || starts_with(s, "loop_") || starts_with(s, "_cell_") ||
            starts_with(s, "_atom_site_"))
            return "CIF";
    }
    // An MDL molfile (and so each record of an SD file) has its counts line fourth.
    if (records.size() >= 4 && (records[3].find("V2000") != std::string::npos ||
                                records[3].find("V3000") != std::string::npos))
        return "SDF";
    // Each key is six characters long, blanks included, so "ATOM  " does not match a word such as
    // "ATOMIC".
    constexpr std::array<std::string_view, 14> PDB_RECORDS = {
        "HEADER", "TITLE ", "COMPND", "SOURCE", "KEYWDS", "EXPDTA", "AUTHOR",
        "REMARK", "CRYST1", "ATOM  ", "HETATM", "MODEL ", "SEQRES", "HELIX "};
    // Stripping has cut trailing blanks, so a record holding only "TITLE" is filled up to six
    // characters to match "TITLE ".
    std::string padded = first;
    padded.resize(std::max<std::size_t>(padded.size(), 6), ' ');
    for (const std::string_view key : PDB_RECORDS)
        if (starts_with(padded, key)) return "PDB";
    return {};
}

// `obabel in -O out.xyz`, names with blanks quoted.
std::string conversion(std::string_view name, std::string& xyz) {
    const std::size_t slash = name.find_last_of("/\\");
    const std::size_t dot = name.rfind('.');
    // A dot counts as the start of a suffix only inside the last part of the path and not as its
    // first character. "dir.v2/mol" keeps its whole name and becomes "dir.v2/mol.xyz", and
    // ".hidden" becomes ".hidden.xyz".
    const bool has_suffix = dot != std::string_view::npos && dot > 0 &&
                            (slash == std::string_view::npos || dot > slash + 1);
    xyz = std::string(has_suffix ? name.substr(0, dot) : name) + ".xyz";
    // The quotes go into the command only; `xyz` itself stays unquoted, since the caller also
    // names it as the file to list.
    auto shown = [](std::string_view n) {
        return n.find(' ') == std::string_view::npos ? std::string(n) : quoted(n);
    };
    return "obabel " + shown(name) + " -O " + shown(xyz);
}

// A coordinate text that cannot be a number, in words; empty when it reads as one. Fortran's
// exponent letters (1.5D0) are read as free-form input reads them.
std::string bad_number(std::string_view text) {
    // The letters are changed in a copy, so that the message can quote the text as it was written.
    // from_chars knows only e as exponent letter, hence "1.5D0" is tried as "1.5e0".
    std::string t(text);
    for (char& c : t)
        if (c == 'd' || c == 'D' || c == 'q' || c == 'Q') c = 'e';
    double value = 0;
    const char* end = t.data() + t.size();
    // from_chars refuses a leading plus sign, so it is stepped over here.
    const char* begin = t.data() + (!t.empty() && t.front() == '+' ? 1 : 0);
    const auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range && ptr == end)
        return "the coordinate " + std::string(text) +
               " lies beyond the range of numbers (a magnitude of at most about 1.8e308)";
    // A number followed by something else fails too: for "1.2x" the parse succeeds but stops at
    // the x, short of `end`.
    if (ec != std::errc() || ptr != end) return quoted(text) + " is not a number";
    return {};
}

// The words of a record, separated by blanks, tabs or commas as free-form input separates them.
std::vector<std::string_view> words(std::string_view record) {
    // The words are views into `record`. Several separators in a row count as one, so "C  0.0, 1.0
    // 2.0" gives four words.
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < record.size()) {
        if (is_blank(record[at]) || record[at] == ',') {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < record.size() && !is_blank(record[end]) && record[end] != ',')
            ++end;
        out.push_back(record.substr(at, end - at));
        at = end;
    }
    return out;
}

std::string atom_record_words(std::string_view record, std::int32_t atom) {
    const std::string shown =
        "the record of atom " + std::to_string(atom) + ", " + quoted(strip(record)) + ", ";
    const std::vector<std::string_view> w = words(record);
    // Word 0 is the element and words 1 to 3 are the coordinates; anything after them is ignored.
    // The count must be tested before the loop indexes w[3].
    if (w.size() < 4) return shown + "holds fewer than an element and three coordinates";
    for (std::size_t i = 1; i < 4; ++i) {
        const std::string bad = bad_number(w[i]);
        if (!bad.empty()) return shown + "cannot be read: " + bad;
    }
    // Reached when all three coordinates parse here although the read had failed, so no single
    // value can be blamed.
    return shown + "cannot be read as an element and three coordinates";
}

}  // namespace

bool read_entry_in_words(RunState& run, bool step_back, std::string& mistake,
                         std::int32_t& report) {
    read_line(LIST_UNIT, run.C200TMP);
    // The record has already been copied to C200TMP. Stepping back afterwards leaves it to be read
    // again as the first entry of the next pair.
    if (step_back) backspace_unit(LIST_UNIT);
    TextField<200>& name = step_back ? run.C200NAME2 : run.C200NAME1;
    std::int32_t& point = step_back ? run.JPT : run.IPT;
    const std::size_t colon = index_of(run.C200TMP, ":");
    // Without a colon the name becomes empty, and the blank-name test below then refuses the entry
    // even if the whole record reads as a number.
    name.assign(substring(run.C200TMP, 1, colon == 0 ? 0 : colon - 1));
    const FreeItem item[] = {integer_target(point)};
    std::int32_t status = 0;
    read_free_text(substring(run.C200TMP, colon + 1, RECORD_COLUMNS), item, status);
    // Cleared before the tests, so a refused entry cannot keep the value of an earlier one.
    run.ALIVE = false;
    const std::string_view record = trimmed(run.C200TMP);
    const bool blank_name = trimmed(name).empty();
    if (status == 0 && !blank_name) {
        // A well-formed entry whose file is missing still gives true; the caller learns of the
        // missing file from ALIVE. `mistake` and `report` are left untouched on this path.
        run.ALIVE = file_exists(name.view());
        return true;
    }
    mistake = entry_mistake(record, colon, status == 0);
    report = status;
    return false;
}

std::vector<std::string> near_names(std::string_view name, std::size_t most) {
    name = trimmed(name);
    const std::size_t slash = name.find_last_of("/\\");
    // A name without a slash is looked up in the current folder. A slash at index 0 is kept as the
    // folder itself, because the text before it is empty.
    const std::string folder = slash == std::string_view::npos ? std::string(".")
                               : slash == 0                    ? std::string(name.substr(0, 1))
                                                               : std::string(name.substr(0, slash));
    // The prefix keeps its slash and is put before each name found, so the suggestions have the
    // same form as the entry in the list.
    const std::string_view prefix =
        slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
    const std::string base =
        lowered(slash == std::string_view::npos ? name : name.substr(slash + 1));
    std::vector<std::string> names, out;
    // A name ending in a slash has no base to compare, and a folder that cannot be listed offers
    // no names; both give an empty result.
    if (base.empty() || !folder_names(folder, names)) return out;
    for (const std::string& n : names) {
        const std::string l = lowered(n);
        // When the lower-case forms agree, the name counts only if its spelling differs, so the
        // name itself is not suggested. Otherwise one edit is allowed, compared in lower case.
        if (l == base ? std::string_view(n) != name.substr(prefix.size()) : one_edit_apart(l, base))
            out.push_back(std::string(prefix) + n);
        if (out.size() == most) break;
    }
    return out;
}

std::string failure_in_words(std::int32_t unit, std::string_view name, const ReadFailure& failure,
                             std::int32_t count) {
    // The failed read left the unit somewhere inside the file, and the kind is judged from its
    // start.
    rewind_unit(unit);
    // The first records as written, for the kind of file; then on to the atom's record.
    std::vector<std::string> records;
    TextField<200> record;
    std::int32_t status = 0;
    // A shorter file ends the loop early, and the records gathered so far are still judged.
    for (int r = 0; r < 8; ++r) {
        read_line(unit, record, status);
        if (status != 0) break;
        records.emplace_back(trimmed(record));
    }
    std::string first;
    const std::string_view kind = file_kind(records, first);
    // Tested before the kind of failure, since a PDB or CIF file would otherwise be described as
    // an XYZ file with a bad count.
    if (!kind.empty()) {
        std::string xyz;
        const std::string command = conversion(name, xyz);
        return std::string(kind == "SDF" ? "it looks like an " : "it looks like a ") +
               std::string(kind) + " file (its first record is " + quoted(first.substr(0, 60)) +
               "), not an XYZ file: kivRON reads XYZ files only (the atom count, a comment, "
               "then an element and x y z per atom); convert it, as in " +
               command + ", and list " + xyz + " in kivRON.ini";
    }
    constexpr std::int32_t END_OF_FILE_REPORT = 24;
    switch (failure.at) {
        case ReadFailure::At::count:
            if (failure.report == END_OF_FILE_REPORT)
                return "the file holds no count record: it is empty or blank";
            return "the count record " + quoted(first.substr(0, 60)) +
                   " is not a whole number: an XYZ file begins with its atom count";
        case ReadFailure::At::comment:
            return "the file ends after its count record: an XYZ file has a comment record "
                   "(which may be blank) next";
        case ReadFailure::At::atom:
            break;
    }
    // Only failures at an atom come this far, as the other cases have returned. The count is used
    // just here, to contrast the promised atoms with the end of the file.
    if (failure.report == END_OF_FILE_REPORT) {
        return "the file ends before the record of atom " + std::to_string(failure.atom) +
               ", while the count record says " + std::to_string(count) + " atoms";
    }
    // The atom's record: past the count record (blank records before it), the comment record,
    // and the atom records before it, blank records between them passed over as the read does.
    rewind_unit(unit);
    bool counted = false, commented = false;
    std::int32_t atom = 0;
    for (;;) {
        read_line(unit, record, status);
        if (status != 0) break;
        const std::string_view text = trimmed(record);
        const bool blank = strip(text).empty();
        // The first record that is not blank is the count, and the one after it is the comment
        // even when blank. After that only records with text raise `atom`, since the blank test
        // comes before the increment. In the records "", "2", "", "C 0 0 0", "", "H 0 0 x", atom 2
        // is the sixth.
        if (!counted) {
            counted = !blank;
        } else if (!commented) {
            commented = true;
        } else if (!blank && ++atom == failure.atom) {
            return atom_record_words(text, atom);
        }
    }
    // Reached when the second reading ends before it meets the atom's record, so there is no text
    // to quote.
    return "the record of atom " + std::to_string(failure.atom) + " cannot be read";
}

ListText check_list_text() {
    TextField<200> first;
    std::int32_t status = 0;
    read_line(LIST_UNIT, first, status);
    // Rewound before anything is judged, so every way out leaves the list at its first entry.
    rewind_unit(LIST_UNIT);
    // A list without a readable first record gives no warning here, and `plain` keeps its default
    // of true.
    if (status != 0) return {};
    const std::string_view text = first.view();
    constexpr std::string_view HOW =
        "; save it as plain text (in Notepad: File, Save As, Encoding \"UTF-8\" or \"ANSI\"; "
        "elsewhere: UTF-8 without BOM), one entry per line";
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        return {
            "kivRON.ini begins with a byte order mark (it was saved as \"UTF-8 with BOM\"): "
            "the run takes its three bytes for the start of the first file name and finds no "
            "such file" +
                std::string(HOW),
            "list-byte-order-mark", false};
    }
    // The search for a zero byte finds UTF-16 without a byte order mark as well, because a plain
    // Latin letter then takes one zero byte.
    if (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF" ||
        text.find('\0') != std::string_view::npos) {
        return {
            "kivRON.ini is saved as UTF-16 (\"Unicode\"), two bytes per character: the run "
            "cannot read its names and numbers (report 59 or a missing file)" +
                std::string(HOW),
            "list-utf-16", false};
    }
    const std::string_view kept = trimmed(text);
    const std::size_t cr = kept.find('\r');
    // A CR followed by nothing but blanks is the rest of a CR LF line end and is accepted.
    // "a.xyz:1\rb.xyz:2" has text after its CR, so two lines have run into one record. `plain`
    // stays true in that case, because the entries may still be read.
    if (cr != std::string_view::npos && kept.find_first_not_of(" \t\r", cr) != std::string::npos) {
        return {
            "kivRON.ini ends its lines with CR alone (the line ends of classic Mac OS): the "
            "run reads the whole list as one line, its first entry; save it with LF or CR LF "
            "line ends",
            "list-cr-line-ends", true};
    }
    return {};
}

}  // namespace kivron
