// The fault runner: runs the job as kivRON does without arguments, with one system call made to
// fail, or with every call counted.
//
//   kivron_fault_run count FILE                  counts the calls of each kind; at the end of the
//                                                process writes "<kind> <count>" lines to FILE
//   kivron_fault_run KIND N ERROR once|always    the Nth call of KIND fails with ERROR (a name such
//                                                as EIO or ERROR_DISK_FULL, or a number), once or
//                                                from then on
//
// KIND is the backend's name of the kind: open, read, ... on POSIX; CreateFileA, ReadFile, ... on
// Windows.
#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/fault_injection.h"
#include "record_io/failures.h"
#include "record_io/interrupts.h"
#include "record_io/units.h"
#include "run/kivron.h"

namespace {

using kivron::platform::CallKind;

const char* g_count_file = nullptr;

void write_counts(int) {
    std::string text;
    for (std::size_t k = 0; k < kivron::platform::CALL_KINDS; ++k) {
        const auto kind = static_cast<CallKind>(k);
        text += kivron::platform::call_kind_name(kind);
        text += ' ';
        text += std::to_string(kivron::platform::calls_made(kind));
        text += '\n';
    }
    // Through the C library, not the call table: these calls are the runner's, not the run's.
    if (std::FILE* f = std::fopen(g_count_file, "wb")) {
        (void)std::fwrite(text.data(), 1, text.size(), f);
        (void)std::fclose(f);
    }
}

bool error_named(std::string_view name, int& error) {
    struct Named {
        std::string_view name;
        int error;
    };
#ifdef _WIN32
    static constexpr Named ERRORS[] = {
        {"ERROR_IO_DEVICE", ERROR_IO_DEVICE},
        {"ERROR_DISK_FULL", ERROR_DISK_FULL},
        {"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED},
        {"ERROR_SHARING_VIOLATION", ERROR_SHARING_VIOLATION},
        {"ERROR_FILE_NOT_FOUND", ERROR_FILE_NOT_FOUND},
        {"ERROR_TOO_MANY_OPEN_FILES", ERROR_TOO_MANY_OPEN_FILES},
        {"ERROR_INVALID_HANDLE", ERROR_INVALID_HANDLE},
        {"ERROR_NOT_ENOUGH_MEMORY", ERROR_NOT_ENOUGH_MEMORY},
        {"ERROR_NEGATIVE_SEEK", ERROR_NEGATIVE_SEEK},
        {"ERROR_WRITE_PROTECT", ERROR_WRITE_PROTECT},
    };
#else
    static constexpr Named ERRORS[] = {
        {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EFBIG", EFBIG},   {"EACCES", EACCES},
        {"ENOENT", ENOENT}, {"EMFILE", EMFILE}, {"EINTR", EINTR},   {"ERANGE", ERANGE},
        {"EBADF", EBADF},   {"ENOMEM", ENOMEM}, {"ESPIPE", ESPIPE}, {"EROFS", EROFS},
    };
#endif
    for (const Named& e : ERRORS) {
        if (e.name == name) {
            error = e.error;
            return true;
        }
    }
    const auto r = std::from_chars(name.data(), name.data() + name.size(), error);
    return r.ec == std::errc() && r.ptr == name.data() + name.size() && error > 0;
}

int usage() {
    std::fputs(
        "usage: kivron_fault_run count FILE\n"
        "       kivron_fault_run KIND N ERROR once|always\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kivron::platform;
    // The scope is never destroyed: it lasts to the end of the process, which ends without
    // destructors.
    if (argc == 3 && std::string_view(argv[1]) == "count") {
        g_count_file = argv[2];
        new FaultScope();
        on_process_end(write_counts);
    } else if (argc == 5) {
        Fault fault{};
        const std::string_view nth = argv[2];
        const std::string_view repeat = argv[4];
        if (!call_kind_named(argv[1], fault.kind) || !error_named(argv[3], fault.error) ||
            std::from_chars(nth.data(), nth.data() + nth.size(), fault.nth).ec != std::errc() ||
            fault.nth == 0 || (repeat != "once" && repeat != "always"))
            return usage();
        fault.repeat = repeat == "once" ? Repeat::once : Repeat::always;
        new FaultScope(fault);
    } else {
        return usage();
    }

    // What the program entry runs without arguments.
    kivron::prepare_standard_streams();
    kivron::start_interrupt_handler();
    static kivron::RunState run;
    kivron::KIVRON(run);
    kivron::finish_run(0);
}
