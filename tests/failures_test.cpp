// Failure reports: the report line, the platform text before it, the stack trace block and its
// limit, one trace at a time, and the end of the run through finish_run.
#include "record_io/failures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix_calls.h"
#include "record_io/reports.h"
#include "record_io/stack_trace.h"
#include "record_io/unit_table.h"
#include "record_io/units.h"
#include "support/test_support.h"

namespace kivron {
namespace {

using platform::FrameInfo;

std::string blanks(std::size_t n) {
    return std::string(n, ' ');
}

// The header, column by column: five titles left-justified in 19, 18, 19, 12 and 19.
const std::string HEADER = "Image" + blanks(14) + "PC" + blanks(16) + "Routine" + blanks(12) +
                           "Line" + blanks(8) + "Source" + blanks(13) + "\n";

// One frame line: module (17), PC (16 hex digits), routine (17), line (10), source; two blanks
// between columns.
const std::string FRAME_LINE = "[^\n]{17}  [0-9A-F]{16}  [^\n]{17}  [ 0-9A-Za-z]{10}  [^\n]+\n";
const std::string TRACE = "Image [^\n]*\n(" + FRAME_LINE + ")+";

// Escapes the characters of a literal text that a POSIX extended regular expression would read.
std::string literal(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (std::string_view(".[]()*+?{}|^$\\").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

TEST(StackTrace, HeaderAloneForAWalkWithoutFrames) {
    std::string out = "before\n";
    format_stack_trace(out, REPORT_LIMIT, {}, WalkEnd::complete);
    EXPECT_EQ(out, "before\n" + HEADER);
    EXPECT_EQ(HEADER.size(), 19u + 18 + 19 + 12 + 19 + 1);
}

TEST(StackTrace, FrameLineColumns) {
    struct Case {
        FrameInfo frame;
        std::string line;
    };
    const Case cases[] = {
        {{0x562d5d3185a1, "kivRON", "open_unit", 83, "units.cpp"},
         "kivRON" + blanks(11) + "  0000562D5D3185A1  open_unit" + blanks(8) + "  " + blanks(8) +
             "83  units.cpp\n"},
        // Nothing known but the module: Unknown in routine, line and source.
        {{0x7fb37ba4524a, "libc.so.6", "", 0, ""},
         "libc.so.6" + blanks(8) + "  00007FB37BA4524A  Unknown" + blanks(10) + "  " + blanks(3) +
             "Unknown  Unknown\n"},
        // Names cut at 17, the widest PC and line, a source name never cut.
        {{~std::uintptr_t{0}, "libkivron_helpers.so.1", "interpolate_all_the_atoms", 2147483647,
          "a_rather_long_source_file_name.cpp"},
         "libkivron_helpers  FFFFFFFFFFFFFFFF  interpolate_all_t  2147483647  "
         "a_rather_long_source_file_name.cpp\n"},
        // A module the platform cannot name, a PC of 0.
        {{0, "", "x", 1, "y.cpp"},
         "Unknown" + blanks(10) + "  0000000000000000  x" + blanks(16) + "  " + blanks(9) +
             "1  y.cpp\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        append_frame_line(out, c.frame);
        EXPECT_EQ(out, c.line);
        EXPECT_TRUE(std::regex_match(out, std::regex(FRAME_LINE, std::regex::extended))) << out;
    }
}

// Frames that all format to lines of the same length.
std::vector<FrameInfo> same_frames(std::size_t n) {
    return std::vector<FrameInfo>(n, FrameInfo{0x401000, "kivRON", "KIVRON", 67, "kivron.cpp"});
}

std::size_t frame_line_size() {
    std::string line;
    append_frame_line(line, same_frames(1)[0]);
    return line.size();
}

TEST(StackTrace, FramesThatDoNotFitGiveWayToTheOverflowText) {
    const std::size_t line = frame_line_size();
    const std::size_t prefix = 40;  // a report line before the block
    const std::size_t full = prefix + HEADER.size() + 3 * line;
    struct Case {
        std::size_t limit;
        WalkEnd end;
        std::size_t frames_shown;
        std::string_view closing;
    };
    const Case cases[] = {
        {full, WalkEnd::complete, 3, ""},                                 // exactly fits
        {full - 1, WalkEnd::complete, 2, TRACE_OVERFLOW},                 // one byte short
        {full + TRACE_OVERFLOW.size(), WalkEnd::cut, 3, TRACE_OVERFLOW},  // more frames exist
        {full + TRACE_OVERFLOW.size() - 1, WalkEnd::cut, 2, TRACE_OVERFLOW},
        {full + TRACE_ABNORMAL.size(), WalkEnd::failed, 3, TRACE_ABNORMAL},
        {full + TRACE_ABNORMAL.size() - 1, WalkEnd::failed, 2, TRACE_OVERFLOW},
        {prefix + HEADER.size() + TRACE_OVERFLOW.size(), WalkEnd::complete, 0, TRACE_OVERFLOW},
    };
    for (const Case& c : cases) {
        std::string out(prefix, 'r');
        format_stack_trace(out, c.limit, same_frames(3), c.end);
        const std::string expected = std::string(prefix, 'r') + HEADER;
        ASSERT_EQ(out.compare(0, expected.size(), expected), 0) << c.limit;
        EXPECT_EQ(out.size(), expected.size() + c.frames_shown * line + c.closing.size())
            << c.limit;
        EXPECT_TRUE(out.ends_with(c.closing)) << c.limit;
        EXPECT_LE(out.size(), c.limit);
    }
}

TEST(StackTrace, AFailedWalkEndsAbnormally) {
    std::string out;
    format_stack_trace(out, REPORT_LIMIT, {}, WalkEnd::failed);
    EXPECT_EQ(out, HEADER + "\nStack trace terminated abnormally.\n");
}

TEST(StackTrace, ManyFramesStayWithinTheReportLimit) {
    const std::string report_line = "runlib: severe (29): file not found, unit 12, file /a.xyz\n";
    std::string out = report_line;
    format_stack_trace(out, REPORT_LIMIT, same_frames(1000), WalkEnd::complete);
    EXPECT_LE(out.size(), REPORT_LIMIT);
    EXPECT_GT(out.size() + frame_line_size(), REPORT_LIMIT);  // as many frames as fit
    EXPECT_TRUE(out.ends_with("KIVRON" + blanks(11) + "  " + blanks(8) +
                              "67  kivron.cpp\n"
                              "\nStack trace buffer overflow; further frames not shown.\n"));
}

TEST(StackTrace, NoBlockWhenEvenTheHeaderDoesNotFit) {
    std::string out(100, 'r');
    format_stack_trace(out, 100 + HEADER.size(), same_frames(2), WalkEnd::complete);
    EXPECT_EQ(out, std::string(100, 'r'));
}

// A chain of real frames deeper than one walk captures.
[[gnu::noinline]] std::size_t trace_from_depth(int depth, std::string& out) {
    if (depth == 0) return append_stack_trace(out, out.size() + REPORT_LIMIT, nullptr) ? 1 : 0;
    const std::size_t r = trace_from_depth(depth - 1, out);
    return r + static_cast<std::size_t>(out.size() % 2);  // keeps the call from being a tail call
}

TEST(StackTrace, RealWalkGivesWellFormedFrames) {
    std::string out;
    ASSERT_TRUE(append_stack_trace(out, REPORT_LIMIT, nullptr));
    EXPECT_TRUE(std::regex_match(out, std::regex(TRACE, std::regex::extended))) << out;
    EXPECT_EQ(out.compare(0, HEADER.size(), HEADER), 0);
    EXPECT_LE(out.size(), REPORT_LIMIT);

    std::string deep;
    ASSERT_GE(trace_from_depth(platform::MAX_FRAMES + 10, deep), 1u);
    EXPECT_LE(deep.size(), REPORT_LIMIT);
    EXPECT_TRUE(deep.ends_with(TRACE_OVERFLOW));
}

TEST(StackTrace, OneTraceAtATime) {
    ASSERT_TRUE(claim_trace());
    std::thread other([] {
        std::string out = "x";
        EXPECT_FALSE(claim_trace());
        EXPECT_FALSE(append_stack_trace(out, REPORT_LIMIT, nullptr));
        EXPECT_EQ(out, "x");
    });
    other.join();
    release_trace();
    std::string out;
    EXPECT_TRUE(append_stack_trace(out, REPORT_LIMIT, nullptr));
    EXPECT_TRUE(out.starts_with(HEADER));
    EXPECT_TRUE(claim_trace());  // released again after the trace
    release_trace();
}

TEST(ReportDeathTest, SevereReportLineTraceAndExitStatus) {
    EXPECT_EXIT(fail(Report::file_not_found, 12, "/full/path/a.xyz"), ::testing::ExitedWithCode(29),
                "^runlib: severe \\(29\\): file not found, unit 12, file /full/path/a\\.xyz\n" +
                    literal(HEADER) + "(" + FRAME_LINE + ")+$");
    // report_failure does not return for a severe number either.
    EXPECT_EXIT(
        {
            report_failure(Report::end_of_file, UNIT_TEXT_VALUE, TEXT_VALUE_READ_NAME);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(24),
        "^runlib: severe \\(24\\): end-of-file during read, unit -5, file Text Value Read\n" +
            TRACE + "$");
}

// The text of every report, as the catalog and the formatter make it: the report line, and the
// platform's line before it when there is a platform code.
TEST(ReportText, EveryCatalogEntryAndThePlatformLine) {
    struct Case {
        Report report;
        std::int32_t unit;
        std::string_view file_text;
        int platform_code;
        std::optional<std::string_view> platform_text;
        std::string_view text;
    };
    const Case cases[] = {
        {Report::access_denied,
         13,
         "/w/b.xyz",
         0,
         {},
         "runlib: severe (9): permission to access file denied, unit 13, file /w/b.xyz\n"},
        {Report::cannot_overwrite,
         13,
         "/w/b.xyz",
         0,
         {},
         "runlib: severe (10): cannot overwrite existing file, unit 13, file /w/b.xyz\n"},
        {Report::end_of_file,
         UNIT_TEXT_VALUE,
         "Text Value Read",
         0,
         {},
         "runlib: severe (24): end-of-file during read, unit -5, file Text Value Read\n"},
        {Report::close_error,
         11,
         "/w/kivRON.ini",
         0,
         {},
         "runlib: severe (28): CLOSE error, unit 11, file /w/kivRON.ini\n"},
        {Report::file_not_found,
         12,
         "/full/path/a.xyz",
         0,
         {},
         "runlib: severe (29): file not found, unit 12, file /full/path/a.xyz\n"},
        {Report::open_failure,
         20,
         "/w/2.xyz",
         0,
         {},
         "runlib: severe (30): open failure, unit 20, file /w/2.xyz\n"},
        {Report::write_error,
         100,
         "/w/traj.xyz",
         0,
         {},
         "runlib: severe (38): error during write, unit 100, file /w/traj.xyz\n"},
        {Report::read_error,
         12,
         "/w/a.xyz",
         0,
         {},
         "runlib: severe (39): error during read, unit 12, file /w/a.xyz\n"},
        {Report::no_such_device,
         20,
         "COM1",
         0,
         {},
         "runlib: severe (42): no such device, unit 20, file COM1\n"},
        {Report::file_name_error,
         20,
         "/w/x",
         0,
         {},
         "runlib: severe (43): file name specification error, unit 20, file /w/x\n"},
        {Report::write_to_read_only,
         101,
         "/w/BAND.txt",
         0,
         {},
         "runlib: severe (47): write to READONLY file, unit 101, file /w/BAND.txt\n"},
        {Report::syntax_error,
         13,
         "/w/b.xyz",
         0,
         {},
         "runlib: severe (59): value-list I/O syntax error, unit 13, file /w/b.xyz\n"},
        {Report::conversion_error,
         12,
         "/w/a.xyz",
         0,
         {},
         "runlib: severe (64): input conversion error, unit 12, file /w/a.xyz\n"},
        {Report::no_memory,
         12,
         "/w/a.xyz",
         0,
         {},
         "runlib: severe (98): cannot allocate memory for the file buffer - out of memory, unit "
         "12, file /w/a.xyz\n"},
        {Report::event_abort,
         0,
         "control-C",
         0,
         {},
         "runlib: error (200): program aborting due to control-C event\n"},
#ifdef _WIN32
        {Report::path_too_long,
         20,
         "C:\\w\\long",
         0,
         {},
         "runlib: warning (770): File-path is longer than Windows limit of 260\n"},
#else
        {Report::path_too_long,
         20,
         "/w/long",
         0,
         {},
         "runlib: warning (770): File-path is longer than POSIX limit of 4096\n"},
#endif
        // The platform's text on a line of its own first, or the catalog's line for a code the
        // platform has no text for.
        {Report::open_failure, 101, "/w/BAND.txt", EBUSY, "Device or resource busy",
         "runlib: Device or resource busy\n"
         "runlib: severe (30): open failure, unit 101, file /w/BAND.txt\n"},
        {Report::write_error,
         100,
         "/w/traj.xyz",
         100000,
         {},
         "runlib: FormatMessage failed for system message number 100000.\n"
         "runlib: severe (38): error during write, unit 100, file /w/traj.xyz\n"},
        // A file text that holds a % is taken as it stands.
        {Report::file_not_found,
         12,
         "/w/100%d.xyz",
         0,
         {},
         "runlib: severe (29): file not found, unit 12, file /w/100%d.xyz\n"},
        // A number that names no report: severe, the prefix alone.
        {static_cast<Report>(12345), 12, "/w/a.xyz", 0, {}, "runlib: severe (12345): \n"},
    };
    for (const Case& c : cases) {
        std::string out = "before\n";
        const std::size_t line_start =
            format_report(out, c.report, c.unit, c.file_text, c.platform_code, c.platform_text);
        EXPECT_EQ(out, "before\n" + std::string(c.text)) << report_number(c.report);
        EXPECT_EQ(out.substr(line_start).rfind("runlib: ", 0), 0u) << out;
        EXPECT_EQ(out.find('\n', line_start), out.size() - 1) << out;
    }
}

// The exit status of each severe report is its number, and the process writes the report's text
// as the formatter makes it, then the trace.
TEST(ReportDeathTest, EachSevereMessageEndsTheRunWithItsNumber) {
    const Report severe[] = {
        Report::access_denied,    Report::cannot_overwrite,   Report::end_of_file,
        Report::close_error,      Report::file_not_found,     Report::open_failure,
        Report::write_error,      Report::read_error,         Report::no_such_device,
        Report::file_name_error,  Report::write_to_read_only, Report::syntax_error,
        Report::conversion_error, Report::no_memory,
    };
    for (Report report : severe) {
        EXPECT_EQ(catalog_entry(report).severity, Severity::severe) << report_number(report);
        std::string line;
        format_report(line, report, 13, "/w/b.xyz");
        const int number = static_cast<int>(report_number(report));
        EXPECT_EXIT(fail(report, 13, "/w/b.xyz"), ::testing::ExitedWithCode(number),
                    "^" + literal(line) + "Image ")
            << number;
    }
}

TEST(ReportDeathTest, PlatformTextComesFirst) {
    EXPECT_EXIT(fail(Report::open_failure, 101, "/w/BAND.txt", EBUSY),
                ::testing::ExitedWithCode(30),
                "^runlib: Device or resource busy\n"
                "runlib: severe \\(30\\): open failure, unit 101, file /w/BAND\\.txt\n" +
                    TRACE + "$");
    // A code the platform has no text for.
    EXPECT_EXIT(fail(Report::write_error, 100, "/w/traj.xyz", 100000),
                ::testing::ExitedWithCode(38),
                "^runlib: FormatMessage failed for system message number 100000\\.\n"
                "runlib: severe \\(38\\): error during write, unit 100, file /w/traj\\.xyz\n"
                "Image ");
}

TEST(ReportDeathTest, WarningHasNoTraceAndTheRunGoesOn) {
    EXPECT_EXIT(
        {
            report_failure(Report::path_too_long, 20, "/w/long");
            platform::write_error_stream("still running\n");
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(3),
        "^runlib: warning \\(770\\): File-path is longer than POSIX limit of 4096\n"
        "still running\n$");
}

TEST(ReportDeathTest, ErrorHasATraceAndReturns) {
    EXPECT_EXIT(
        {
            report_failure(Report::event_abort, UNIT_CONSOLE_OUT, "control-C");
            platform::write_error_stream("still running\n");
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(3),
        "^runlib: error \\(200\\): program aborting due to control-C event\n" + TRACE +
            "still running\n$");
}

TEST(ReportDeathTest, NoTraceWhileAnotherThreadProducesOne) {
    EXPECT_EXIT(
        {
            std::thread([] { (void)claim_trace(); }).join();
            fail(Report::file_not_found, 12, "/w/a.xyz");
        },
        ::testing::ExitedWithCode(29),
        "^runlib: severe \\(29\\): file not found, unit 12, file /w/a\\.xyz\n$");
}

#ifdef KIVRON_HAVE_LIBDW
TEST(ReportDeathTest, TraceStartsAtTheFailingCallWithItsRoutineAndSource) {
    // The first frame is the code that asked for the report, named with its source; the
    // reporting machinery itself is left out.
    EXPECT_EXIT(fail(Report::file_not_found, 12, "/w/a.xyz"), ::testing::ExitedWithCode(29),
                "\nImage [^\n]*\n[^\n]{17}  [0-9A-F]{16}  [A-Za-z_][^\n]{16}  [ ]*[0-9]+  "
                "failures_test\\.cpp\n");
    // Through a unit operation: its frame names the routine and units.cpp.
    EXPECT_EXIT(open_unit(12, "/nonexistent-folder/a.xyz", "old"), ::testing::ExitedWithCode(29),
                "\nImage [^\n]*\n[^\n]{17}  [0-9A-F]{16}  [A-Za-z_][^\n]{16}  [ ]*[0-9]+  "
                "units\\.cpp\n");
}

// What `report` writes to the error stream, caught in a file.
template <typename Fn>
std::string error_stream_of(Fn report) {
    std::FILE* file = std::tmpfile();
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(::fileno(file), STDERR_FILENO);
    report();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::string text;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

TEST(StackTrace, ReportingMachineryIsLeftOut) {
    const std::string err =
        error_stream_of([] { report_failure(Report::event_abort, -1, "control-C"); });
    const std::size_t first = err.find('\n', err.find("\nImage ") + 1) + 1;
    ASSERT_LT(first, err.size()) << err;
    const std::string first_frame = err.substr(first, err.find('\n', first) - first);
    EXPECT_TRUE(first_frame.ends_with("  failures_test.cpp")) << err;
    for (const char* machinery :
         {"report_failure", "write_report", "append_stack_trac", "capture_stack", "describe_frames",
          "stack_trace.cpp", "posix_stack.cpp", "failures.cpp"}) {
        EXPECT_EQ(err.find(machinery), std::string::npos) << machinery << "\n" << err;
    }
}
#endif

// Runs each test in a fresh temporary folder as the current folder.
class FinishRunDeathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(::getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
        char buf[4096];
        ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
        cwd_ = buf;
        test::write_file(dir_.file("a.xyz"), "1\n");
        test::write_file(dir_.file("b.xyz"), "1\n");
    }
    void TearDown() override { ASSERT_EQ(::chdir(old_cwd_), 0); }
    platform::SystemCallsGuard calls_;  // a test's replaced calls go with it
    test::TempDir dir_;
    char old_cwd_[4096];
    std::string cwd_;
};

// Every close of a file handle leaves a mark on the error stream.
int marking_close(int fd) {
    platform::write_error_stream("#close#\n");
    return ::close(fd);
}

int marking_failing_close(int) {
    platform::write_error_stream("#close#\n");
    errno = EIO;
    return -1;
}

TEST_F(FinishRunDeathTest, ClosesFileUnitsAndReleasesConsoleUnits) {
    EXPECT_EXIT(
        {
            (void)console_unit(UNIT_CONSOLE_OUT);
            (void)console_unit(UNIT_CONSOLE_IN);
            open_unit(12, "a.xyz", "old");
            open_unit(13, "b.xyz", "old");
            platform::system_calls().close = marking_close;
            finish_run(7);
        },
        ::testing::ExitedWithCode(7), "^#close#\n#close#\n$");
}

TEST_F(FinishRunDeathTest, ARefusedCloseIsReport28AndClosesNothingMore) {
    const std::string report =
        "^#close#\nrunlib: Input/output error\nrunlib: severe \\(28\\): "
        "CLOSE error, unit 1[23], file " +
        literal(cwd_) + "/[ab]\\.xyz\nImage [^#]*$";
    EXPECT_EXIT(
        {
            open_unit(12, "a.xyz", "old");
            open_unit(13, "b.xyz", "old");
            platform::system_calls().close = marking_failing_close;
            finish_run(0);
        },
        ::testing::ExitedWithCode(28), report);
    // The same after a severe report: the report comes first, then the refused close.
    EXPECT_EXIT(
        {
            open_unit(12, "a.xyz", "old");
            open_unit(13, "b.xyz", "old");
            platform::system_calls().close = marking_failing_close;
            fail(Report::syntax_error, UNIT_TEXT_VALUE, TEXT_VALUE_READ_NAME);
        },
        ::testing::ExitedWithCode(28),
        "^runlib: severe \\(59\\): value-list I/O syntax error, unit -5, file Text Value "
        "Read\n" +
            TRACE + report.substr(1));
}

TEST_F(FinishRunDeathTest, ASecondThreadLeavesTheEndToTheFirst) {
    // While the main thread closes the units, another thread ends the run too (an interrupt
    // arriving at the end): it must neither close units itself nor end with its own status.
    EXPECT_EXIT(
        {
            open_unit(12, "a.xyz", "old");
            platform::system_calls().close = [](int fd) {
                static std::atomic<bool> started{false};
                std::thread([] {
                    started = true;
                    finish_run(5);
                }).detach();
                while (!started)
                    std::this_thread::yield();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return ::close(fd);
            };
            finish_run(9);
        },
        ::testing::ExitedWithCode(9), "^$");
}

// The real program in a folder prepared to make it fail.
class FailingRunTest : public ::testing::Test {
  protected:
    std::string real_dir() const { return std::filesystem::canonical(dir_.path()).string(); }
    test::TempDir dir_;
};

TEST_F(FailingRunTest, OrderlyEndsWriteNothingToTheErrorStream) {
    // No list at all: the program's own stop.
    test::RunResult r = test::run_kivron(dir_.path());
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    // An empty list: the run ends normally.
    test::write_file(dir_.file("kivRON.ini"), "");
    r = test::run_kivron(dir_.path());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(FailingRunTest, OpenRefusedWithPlatformText) {
    test::write_file(dir_.file("kivRON.ini"), "");
    ASSERT_EQ(::mkdir(dir_.file("BAND.txt").c_str(), 0755), 0);
    const test::RunResult r = test::run_kivron(dir_.path());
    EXPECT_EQ(r.status, 30);
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex("^runlib: Is a directory\nrunlib: severe \\(30\\): open failure, "
                          "unit 101, file " +
                              literal(real_dir()) + "/BAND\\.txt\n" + TRACE + "$",
                          std::regex::extended)))
        << r.err;
#ifdef KIVRON_HAVE_LIBDW
    // The main sequence's own frame, named, with its source.
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex("\nkivRON {11}  [0-9A-F]{16}  KIVRON {11}  [ 0-9]{10}  kivron\\.cpp\n",
                          std::regex::extended)))
        << r.err;
#endif
    EXPECT_EQ(test::read_file(dir_.file("traj.xyz")), "");
}

TEST_F(FailingRunTest, ReadOnlyTrajectoryIsReport38WithoutPlatformText) {
    // Root may write any file: the run goes as an unprivileged user in a folder it may use.
    const std::string why_not = test::why_no_unprivileged_run();
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    test::write_file(dir_.file("kivRON.ini"), "");
    test::write_file(dir_.file("traj.xyz"), "old content\n");
    ASSERT_EQ(::chmod(dir_.file("traj.xyz").c_str(), 0444), 0);
    test::RunOptions o;
    o.dir = dir_.path();
    o.input = "\n";
    if (test::running_as_root()) {
        test::open_to_everyone(dir_.path());
        o.as_user = test::nobody_uid();
    }
    const test::RunResult r = test::run(o);
    EXPECT_EQ(r.status, 38);
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex("^runlib: severe \\(38\\): error during write, unit 100, file " +
                              literal(real_dir()) + "/traj\\.xyz\n" + TRACE + "$",
                          std::regex::extended)))
        << r.err;
    EXPECT_EQ(test::read_file(dir_.file("traj.xyz")), "old content\n");
}

}  // namespace
}  // namespace kivron
