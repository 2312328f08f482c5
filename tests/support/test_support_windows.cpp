// Windows form of the test support's OS parts: temporary folders and child processes with pipes.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "support/test_support.h"

namespace kivron::test {

namespace {

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// One argument quoted for CommandLineToArgvW and the C runtime's parser.
void append_quoted(std::string& line, const std::string& arg) {
    if (!line.empty()) line += ' ';
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
        line += arg;
        return;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') backslashes = backslashes * 2 + 1;
        line.append(backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

void close_handle(void*& h) {
    if (h != nullptr) ::CloseHandle(h);
    h = nullptr;
}

// The full path of a build-time path, taken at start-up while the current folder is still the
// one the tests were started in (under wine, "/work/..." becomes "Z:\work\...").
std::string full_path_at_start(const char* path) {
    char buffer[4096];
    const DWORD n = ::GetFullPathNameA(path, sizeof buffer, buffer, nullptr);
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string(path);
}

// kivRON.exe; the wine session's unprivileged run names a copy that its user can reach.
const std::string g_binary = [] {
    const char* copy = std::getenv("KIVRON_TEST_PROGRAM");
    return full_path_at_start(copy != nullptr && *copy != '\0' ? copy : KIVRON_BINARY);
}();

// Writes `text` to the error stream and ends the process with WATCHDOG_STATUS.
[[noreturn]] void stop_process(std::string_view text) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()),
                &written, nullptr);
    ::TerminateProcess(::GetCurrentProcess(), WATCHDOG_STATUS);
    ::ExitProcess(WATCHDOG_STATUS);
}

// A death test on Windows runs in a process of the test program started afresh with the internal
// death-test flag, and its parent waits for it without a limit: the child keeps its own.
class DeathTestChildWatchdog : public ::testing::Environment {
  public:
    void SetUp() override {
        if (GTEST_FLAG_GET(internal_run_death_test).empty()) return;
        if (a_child_hung()) stop_process(STOPPED_TEXT);
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::seconds(CHILD_TIME_LIMIT));
            stop_process(WATCHDOG_TEXT);
        }).detach();
    }
};

[[maybe_unused]] const bool WATCHDOG_INSTALLED = [] {
    ::testing::AddGlobalTestEnvironment(new DeathTestChildWatchdog);
    return true;
}();

}  // namespace

TempDir::TempDir() {
    char base[MAX_PATH + 1];
    const DWORD n = ::GetTempPathA(sizeof base, base);
    if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPath failed");
    std::random_device seed;
    std::mt19937_64 random(seed() ^ static_cast<std::uint64_t>(::GetCurrentProcessId()) << 20 ^
                           static_cast<std::uint64_t>(::GetTickCount64()));
    for (int tries = 0; tries < 100; ++tries) {
        // Nine digits always, so that every temporary folder's path has the same length (a test
        // of path limits relies on it in its death tests' children).
        const std::string digits = std::to_string(1000000000 + random() % 1000000000).substr(1);
        const std::string path = std::string(base, n) + "kivron-test-" + digits;
        if (::CreateDirectoryA(path.c_str(), nullptr)) {
            // The full path as the OS spells it, so that reports can be compared with it.
            char full[4096];
            const DWORD m = ::GetLongPathNameA(path.c_str(), full, sizeof full);
            path_ = m > 0 && m < sizeof full ? std::string(full, m) : path;
            return;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Give back write permission that a test may have taken away.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        ::SetFileAttributesA(it->path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::filesystem::remove_all(path_, ec);
}

bool exists(const std::string& path) {
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

Child::Child(const RunOptions& options) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr,
           err_read = nullptr, err_write = nullptr;
    if (!::CreatePipe(&out_read, &out_write, &inherit, 0) ||
        !::CreatePipe(&err_read, &err_write, &inherit, 0))
        throw std::runtime_error("CreatePipe failed");
    const bool input_closed =
        std::find(options.closed_streams.begin(), options.closed_streams.end(), 0) !=
        options.closed_streams.end();
    if (input_closed) {
        // Started without a standard input handle: GetStdHandle answers null in the child.
    } else if (options.input) {
        if (!::CreatePipe(&in_read, &in_write, &inherit, 0))
            throw std::runtime_error("CreatePipe failed");
        ::SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    } else {
        in_read = ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr);
    }
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

    std::vector<std::string> argv = options.argv;
    if (argv.empty()) argv.push_back(kivron_binary());
    std::string line;
    for (const std::string& a : argv)
        append_quoted(line, a);
    command_ = line;

    // Started without a standard output handle: GetStdHandle answers null in the child, and
    // what the test reads of its output is empty.
    const bool output_closed =
        std::find(options.closed_streams.begin(), options.closed_streams.end(), 1) !=
        options.closed_streams.end();
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = output_closed ? nullptr : out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION info{};
    // The child inherits the environment: set the variables for it, and put back what was there.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const auto& [name, value] : options.environment) {
        char buffer[32768];
        const DWORD n = ::GetEnvironmentVariableA(name.c_str(), buffer, sizeof buffer);
        saved.emplace_back(name, n > 0 && n < sizeof buffer
                                     ? std::optional<std::string>(std::string(buffer, n))
                                     : std::nullopt);
        ::SetEnvironmentVariableA(name.c_str(), value.c_str());
    }
    const BOOL started =
        ::CreateProcessA(argv[0].c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                         options.dir.empty() ? nullptr : options.dir.c_str(), &startup, &info);
    const DWORD error = started ? 0 : ::GetLastError();
    for (const auto& [name, value] : saved)
        ::SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
    if (in_read != nullptr) ::CloseHandle(in_read);
    ::CloseHandle(out_write);
    ::CloseHandle(err_write);
    out_fd_ = out_read;
    err_fd_ = err_read;
    in_ = in_write;
    if (!started) {
        close_handle(in_);
        close_handle(out_fd_);
        close_handle(err_fd_);
        throw std::runtime_error("CreateProcess failed for " + argv[0] + " (error " +
                                 std::to_string(error) + ")");
    }
    ::CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid_ = static_cast<pid_t>(info.dwProcessId);
    if (options.input && !input_closed) send(*options.input);
    if (!options.input || !options.keep_input_open) close_input();
}

Child::~Child() {
    if (process_ != nullptr) {
        ::TerminateProcess(process_, 1);
        ::WaitForSingleObject(process_, 5000);
        close_handle(process_);
    }
    close_handle(in_);
    close_handle(out_fd_);
    close_handle(err_fd_);
}

void Child::send(std::string_view bytes) {
    while (in_ != nullptr && !bytes.empty()) {
        DWORD done = 0;
        if (!::WriteFile(in_, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) ||
            done == 0)
            break;  // the child has ended
        bytes.remove_prefix(done);
    }
}

void Child::close_input() {
    close_handle(in_);
}

void Child::pump(int timeout_ms) {
    bool any = false;
    for (int i = 0; i < 2; ++i) {
        void*& pipe = i == 0 ? out_fd_ : err_fd_;
        while (pipe != nullptr) {
            DWORD available = 0;
            if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
                close_handle(pipe);  // the child's end is closed
                break;
            }
            if (available == 0) break;
            char buf[65536];
            DWORD got = 0;
            const DWORD want = available < sizeof buf ? available : sizeof buf;
            if (!::ReadFile(pipe, buf, want, &got, nullptr) || got == 0) {
                close_handle(pipe);
                break;
            }
            (i == 0 ? out_ : err_).append(buf, got);
            any = true;
        }
    }
    if (!any && timeout_ms > 0) ::Sleep(static_cast<DWORD>(timeout_ms < 5 ? timeout_ms : 5));
}

bool Child::wait_for_output(std::string_view text, double seconds) {
    const double end = now_seconds() + seconds;
    while (out_.find(text) == std::string::npos) {
        if (now_seconds() > end || (out_fd_ == nullptr && err_fd_ == nullptr)) return false;
        pump(20);
    }
    return true;
}

RunResult Child::finish(double seconds) {
    RunResult r;
    // After a hang in this test, a child that has not ended yet is killed at once: the test has
    // failed already, and each further hang would cost the whole limit.
    const bool after_hang = a_child_hung();
    const double end = now_seconds() + (after_hang ? 0 : seconds);
    for (;;) {
        pump(20);
        if (::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) break;
        if (now_seconds() > end) {
            r.timed_out = true;
            ::TerminateProcess(process_, 1);
            ::WaitForSingleObject(process_, INFINITE);
            if (!after_hang) {
                note_child_hung();
                ADD_FAILURE() << "the child \"" << command_ << "\" did not end within " << seconds
                              << " s and was killed";
            }
            break;
        }
    }
    // Drain what the child left in the pipes.
    const double drain_end = now_seconds() + 10;
    while ((out_fd_ != nullptr || err_fd_ != nullptr) && now_seconds() < drain_end)
        pump(5);
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    close_handle(process_);
    pid_ = -1;
    r.status = static_cast<int>(code);
    r.out = out_;
    r.err = err_;
    return r;
}

bool running_as_root() {
    return false;
}
uid_t nobody_uid() {
    return 65534;
}

void open_to_everyone(const std::string&) {}

std::string why_no_unprivileged_run() {
    return "Windows has no user ids to switch to";
}

std::string unprivileged_binary() {
    return g_binary;
}

std::string kivron_binary() {
    return g_binary;
}

}  // namespace kivron::test
