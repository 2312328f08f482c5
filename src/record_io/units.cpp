// Units: the unit table, opening with dispositions and fallbacks, closing, repositioning and the
// existence test.
#include "record_io/units.h"

#include <array>
#include <string>
#include <vector>

#include "record_io/failures.h"
#include "record_io/file_names.h"
#include "record_io/reports.h"
#include "record_io/statement_lock.h"
#include "record_io/statement_memo.h"
#include "record_io/unit_table.h"

namespace kivron {

namespace {

// The run connects at most eight units at once; the table is small enough to search in a line.
std::array<Unit, 16> g_units;

// What find_unit answered for the unit numbers of the run's files and the console, by number.
// Emptied whenever a unit connects or disconnects, so that an entry is always what the search in
// a line gives; a statement then finds its unit without the search.
constexpr std::int32_t LOOKUP_LOW = -8;
constexpr std::int32_t LOOKUP_HIGH = 128;
std::array<Unit*, LOOKUP_HIGH - LOOKUP_LOW> g_lookup{};

void forget_lookups() {
    g_lookup.fill(nullptr);
}

// The files held for reading, in the order of their holds: each hold's name as written (blanks
// trimmed) and its label, one after another in one text, so that a list of 10^5 entries costs a
// few bytes per entry and a hold costs no search. Looked at only when an open meets a hold (the
// refusal's line) and by is_held_input_file, which recompute the full paths.
struct Hold {
    std::size_t written_end;  // where the name ends in g_hold_text; the label follows
    std::size_t label_end;
};
std::string g_hold_text;
std::vector<Hold> g_holds;

std::string_view hold_written(std::size_t i) {
    const std::size_t begin = i == 0 ? 0 : g_holds[i - 1].label_end;
    return std::string_view(g_hold_text).substr(begin, g_holds[i].written_end - begin);
}

std::string_view hold_label(std::size_t i) {
    return std::string_view(g_hold_text)
        .substr(g_holds[i].written_end, g_holds[i].label_end - g_holds[i].written_end);
}

// The first hold that the file of full path `full`, written `written`, meets: by the platform's
// rule for names, else as the same existing file. g_holds.size() when none.
std::size_t hold_of(const std::string& full, std::string_view written) {
    std::vector<std::string> fulls(g_holds.size());
    for (std::size_t i = 0; i < g_holds.size(); ++i) {
        fulls[i] = prepare_file_name(hold_written(i));
        if (platform::same_path(fulls[i], full)) return i;
    }
    const std::string os_path = platform::os_name(full, written);
    if (platform::file_kind(os_path) == platform::Kind::missing) return g_holds.size();
    for (std::size_t i = 0; i < g_holds.size(); ++i)
        if (platform::same_file(platform::os_name(fulls[i], hold_written(i)), os_path)) return i;
    return g_holds.size();
}

Unit* free_slot() {
    for (Unit& u : g_units) {
        if (!u.connected) return &u;
    }
    return nullptr;
}

void reset_input(Unit& u, std::int64_t offset) {
    u.input.size = 0;
    u.input_pos = 0;
    u.input_offset = offset;
    u.end_of_file = false;
}

void connect(Unit& u, std::int32_t number, std::string file_name, platform::Handle handle,
             bool read_only, bool console) {
    forget_lookups();
    u.number = number;
    u.file_name = std::move(file_name);
    u.handle = handle;
    u.connected = true;
    u.read_only = read_only;
    u.console = console;
    u.record_start = -1;
    u.output_end = 0;
    u.record.size = 0;
    clear_statement_memo(u.memo);
    reset_input(u, 0);
}

// Report number of an open refused with `cond`, and whether the platform's text goes first.
Report open_failure_number(platform::Cond cond, bool& with_text) {
    with_text = false;
    switch (cond) {
        case platform::Cond::not_found:
            return Report::file_not_found;
        case platform::Cond::access_denied:
            return Report::access_denied;
        case platform::Cond::too_many_open:
            return Report::open_failure;
        case platform::Cond::no_device:
            return Report::no_such_device;
        case platform::Cond::exists:
            return Report::cannot_overwrite;
        case platform::Cond::bad_name:
            return Report::file_name_error;
        default:
            with_text = true;
            return Report::open_failure;
    }
}

[[noreturn]] void fail_open(std::int32_t number, const std::string& path, platform::Status st) {
    bool with_text = false;
    const Report report = open_failure_number(st.cond, with_text);
    fail(report, number, path, with_text ? st.code : 0);
}

// The OS takes names as C strings: a NUL inside a name would cut it short there, and another file
// than the one named would be tested and opened. Such a name names no file.
bool names_no_file(std::string_view full) {
    return full.find('\0') != std::string_view::npos;
}

}  // namespace

void prepare_standard_streams() {
    platform::prepare_standard_streams();
}

bool standard_output_missing() {
    return platform::standard_output_missing();
}

Unit* find_unit(std::int32_t number) {
    const bool listed = number >= LOOKUP_LOW && number < LOOKUP_HIGH;
    if (listed) {
        if (Unit* u = g_lookup[static_cast<std::size_t>(number - LOOKUP_LOW)]) return u;
    }
    for (Unit& u : g_units) {
        if (u.connected && u.number == number) {
            if (listed) g_lookup[static_cast<std::size_t>(number - LOOKUP_LOW)] = &u;
            return &u;
        }
    }
    return nullptr;
}

Unit& console_unit(std::int32_t number) {
    if (Unit* u = find_unit(number)) return *u;
    Unit* u = free_slot();
    if (number == UNIT_CONSOLE_IN) {
        connect(*u, number, std::string(CONSOLE_IN_NAME), platform::standard_input(), true, true);
    } else {
        connect(*u, number, std::string(CONSOLE_OUT_NAME), platform::standard_output(), false,
                true);
    }
    return *u;
}

void open_unit(std::int32_t number, std::string_view name, std::string_view status) {
    StatementGuard guard;
    // The full path names the unit in reports; the OS is handed the platform's own form of the
    // name, and the path limit is the limit of that form.
    const std::string full = prepare_file_name(name);
    const bool device = is_device_name(full);
    const std::string os_path =
        device ? platform::device_os_name(full) : platform::os_name(full, trimmed_file_name(name));
    if ((device ? full.size() : os_path.size()) > platform::OPEN_PATH_LIMIT) {
        report_failure(Report::path_too_long, number, full);
        fail(Report::open_failure, number, full);
    }
    if (names_no_file(full)) fail(Report::file_name_error, number, full);
    if (device && os_path.empty()) fail(Report::no_such_device, number, full);

    const bool replace = status == "replace";
    const auto disposition =
        replace ? platform::Disposition::open_always : platform::Disposition::open_existing;

    using platform::Access;
    using platform::Cond;
    using platform::Share;
    // An "old" file is only ever read: the platform applies the share rules to the access asked
    // for without writing access to the file itself.
    auto ask = [&](Access access, Share share) {
        return replace ? platform::open_file(os_path, access, share, disposition)
                       : platform::open_input_file(os_path, access, share);
    };
    bool read_only = false;
    Share fallback_share = Share::read;
    platform::OpenResult r = ask(Access::read_write, Share::read);
    if (r.status.cond == Cond::access_denied) {
        read_only = true;
        r = ask(Access::read, Share::read);
    } else if (r.status.cond == Cond::sharing_violation) {
        read_only = true;
        fallback_share = Share::read_write;
        r = ask(Access::read, fallback_share);
    }
    if (!r.status.ok()) fail_open(number, full, r.status);

    if (replace) {
        if (!read_only) {
            const platform::Status st = platform::truncate_file(r.handle);
            if (!st.ok()) {
                (void)platform::close_file(r.handle);
                fail(Report::write_error, number, full, st.code);
            }
        } else {
            // Read access only: empty the file through a separate truncating open, as the
            // platform allows when the file itself may be written.
            (void)platform::close_file(r.handle);
            if (!platform::name_is_writable(os_path)) fail(Report::write_error, number, full);
            platform::OpenResult t = platform::open_file(os_path, Access::write, Share::read,
                                                         platform::Disposition::truncate_existing);
            if (!t.status.ok()) {
                if (t.status.cond == Cond::sharing_violation) {
                    const std::size_t h = hold_of(full, trimmed_file_name(name));
                    if (h < g_holds.size() && !hold_label(h).empty()) {
                        write_error_line("runlib: " + std::string(trimmed_file_name(name)) +
                                         " is held for reading as " + std::string(hold_written(h)) +
                                         ", " + std::string(hold_label(h)));
                    }
                }
                fail(Report::write_error, number, full, t.status.code);
            }
            (void)platform::close_file(t.handle);
            r = platform::open_file(os_path, Access::read, fallback_share, disposition);
            if (!r.status.ok()) fail(Report::open_failure, number, full, r.status.code);
        }
    }

    Unit* u = free_slot();
    if (u == nullptr) {
        (void)platform::close_file(r.handle);
        fail(Report::open_failure, number, full);
    }
    connect(*u, number, full, r.handle, read_only, false);
}

void close_unit(std::int32_t number) {
    StatementGuard guard;
    Unit* u = find_unit(number);
    if (u == nullptr) return;
    u->connected = false;
    forget_lookups();
    if (u->console) return;
    const platform::Status st = platform::close_file(u->handle);
    u->handle = platform::NO_HANDLE;
    if (!st.ok()) fail(Report::close_error, number, u->file_name, st.code);
}

void close_all_units() {
    for (Unit& u : g_units) {
        if (!u.connected) continue;
        u.connected = false;
        forget_lookups();
        if (u.console) continue;
        const platform::Status st = platform::close_file(u.handle);
        u.handle = platform::NO_HANDLE;
        if (!st.ok()) fail(Report::close_error, u.number, u.file_name, st.code);
    }
}

void rewind_unit(std::int32_t number) {
    StatementGuard guard;
    Unit* u = find_unit(number);
    if (u == nullptr) return;
    const platform::Status st = platform::seek_file(u->handle, 0);
    if (!st.ok()) fail(Report::read_error, number, u->file_name, st.code);
    reset_input(*u, 0);
    u->record_start = -1;
    restart_statement_memo(u->memo);
}

void backspace_unit(std::int32_t number) {
    StatementGuard guard;
    Unit* u = find_unit(number);
    if (u == nullptr || u->record_start < 0) return;
    const std::int64_t start = u->record_start;
    u->record_start = -1;
    u->end_of_file = false;
    restart_statement_memo(u->memo);
    if (start >= u->input_offset &&
        start - u->input_offset <= static_cast<std::int64_t>(u->input.size)) {
        u->input_pos = static_cast<std::size_t>(start - u->input_offset);
        return;
    }
    const platform::Status st = platform::seek_file(u->handle, start);
    if (!st.ok()) fail(Report::read_error, number, u->file_name, st.code);
    reset_input(*u, start);
}

bool file_exists(std::string_view name) {
    StatementGuard guard;
    const std::string full = prepare_file_name(name);
    if (full.empty() || names_no_file(full)) return false;
    const std::string os_path = platform::os_name(full, trimmed_file_name(name));
    if (os_path.size() > platform::EXISTS_PATH_LIMIT) return false;
    for (const Unit& u : g_units) {
        if (u.connected && !u.console && platform::same_path(u.file_name, full)) return true;
    }
    switch (platform::file_kind(os_path)) {
        case platform::Kind::regular:
        case platform::Kind::other:
            return true;
        case platform::Kind::folder:
            return false;
        case platform::Kind::missing:
            return is_device_name(full);
    }
    return false;
}

void hold_input_file(std::string_view name, std::string_view label) {
    StatementGuard guard;
    const std::string full = prepare_file_name(name);
    if (full.empty() || is_device_name(full) || names_no_file(full)) return;
    const std::string os_path = platform::os_name(full, trimmed_file_name(name));
    if (os_path.size() > platform::OPEN_PATH_LIMIT) return;
    platform::hold_file(os_path);
    g_hold_text.append(trimmed_file_name(name));
    const std::size_t written_end = g_hold_text.size();
    g_hold_text.append(label);
    g_holds.push_back({written_end, g_hold_text.size()});
}

bool is_held_input_file(std::string_view name) {
    StatementGuard guard;
    const std::string full = prepare_file_name(name);
    if (full.empty() || names_no_file(full)) return false;
    return hold_of(full, trimmed_file_name(name)) < g_holds.size();
}

void hand_over_record(Unit& unit) {
    if (unit.read_only) fail(Report::write_to_read_only, unit.number, unit.file_name);
    if (!unit.record.reserve(unit.record.size + 2))
        fail(Report::no_memory, unit.number, unit.file_name);
    unit.record.data[unit.record.size++] = '\r';
    unit.record.data[unit.record.size++] = '\n';
    const std::size_t size = unit.record.size;
    unit.record.size = 0;
    hand_over_line(unit, unit.record.data, size);
}

void hand_over_line(Unit& unit, const char* line, std::size_t size) {
    if (unit.read_only) fail(Report::write_to_read_only, unit.number, unit.file_name);
    const platform::Status st = unit.console ? write_console(unit.handle, line, size)
                                             : platform::write_file(unit.handle, line, size);
    if (!st.ok()) {
        // A write that fails part-way (disk full, the file-size limit) has left the start of the
        // record in the file: cut it back to the end of the last whole record, so that every file
        // ends on a whole record. The write's failure is the one reported, whatever the cut gives.
        if (!unit.console) (void)platform::truncate_file(unit.handle, unit.output_end);
        fail(Report::write_error, unit.number, unit.file_name, st.code);
    }
    unit.output_end += static_cast<std::int64_t>(size);
}

}  // namespace kivron
