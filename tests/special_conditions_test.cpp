// The real program under the conditions of batch jobs and odd folders: standard streams closed,
// a file-size limit, a list that is a FIFO, outputs linked to a device, a NUL inside a listed
// name, and inputs that must be read without being opened for writing.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kivron::test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> INPUTS = {"kivRON.ini", "hcn.xyz", "ts.xyz", "hnc.xyz"};
const std::vector<std::string> OUTPUTS = {"2.xyz", "3.xyz", "5.xyz", "6.xyz", "traj.xyz",
                                          "BAND.txt"};

// Name -> bytes of every regular file in `dir`.
std::map<std::string, std::string> files_in(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.is_regular_file()) files[e.path().filename().string()] = read_file(e.path());
    }
    return files;
}

// The files of a normal run of the bundled example.
const std::map<std::string, std::string>& reference_files() {
    static const std::map<std::string, std::string> files = [] {
        TempDir dir;
        copy_example(dir.path());
        const RunResult r = run_kivron(dir.path());
        EXPECT_EQ(r.status, 0);
        return files_in(dir.path());
    }();
    return files;
}

std::string first_lines(const std::string& text, int lines) {
    std::size_t at = 0;
    for (int i = 0; i < lines && at != std::string::npos; ++i) {
        at = text.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    return text.substr(0, at);
}

std::string real_path(const std::string& dir) {
    return fs::canonical(dir).string();
}

TEST(ClosedStandardStreams, NoFileOfTheRunTakesTheirNumbers) {
    // A second structure without its atom records: report 24 on unit 13.
    const std::string bad_ts = "3\nbroken\n";
    struct Case {
        std::vector<int> closed;
        bool nohup;
        bool failing;
        int status;
        std::string report;  // first line of the error stream, when it is open
    };
    const Case cases[] = {
        // Standard input from the null device: the final prompt meets the end of the input.
        {{0}, false, false, 24, "runlib: severe (24): end-of-file during read, unit -4, file CONIN$\n"},
        {{1}, false, false, 0, ""},
        {{0, 1}, true, false, 24, "runlib: severe (24): end-of-file during read, unit -4, file CONIN$\n"},
        // The report goes to the null device, not into kivRON.ini or the signal descriptor.
        {{2}, true, true, 24, ""},
        {{2}, false, true, 24, ""},
        {{0, 1, 2}, true, true, 24, ""},
        {{1, 2}, false, false, 0, ""},
    };
    for (const Case& c : cases) {
        std::string label = "closed";
        for (int fd : c.closed)
            label += " " + std::to_string(fd);
        label += c.nohup ? ", signals ignored" : "";
        label += c.failing ? ", failing run" : "";
        SCOPED_TRACE(label);

        TempDir dir;
        copy_example(dir.path());
        if (c.failing) write_file(dir.file("ts.xyz"), bad_ts);
        const auto inputs = files_in(dir.path());
        RunOptions o;
        o.dir = dir.path();
        o.input = "\n";
        o.closed_streams = c.closed;
        o.ignore_console_signals = c.nohup;
        o.timeout_seconds = 20;
        const RunResult r = run(o);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, c.status);
        if (!c.report.empty()) {
            EXPECT_EQ(first_lines(r.err, 1), c.report);
        }
        const auto after = files_in(dir.path());
        for (const auto& [name, bytes] : after) {
            EXPECT_EQ(bytes.find("runlib"), std::string::npos) << name;
            EXPECT_EQ(bytes.find(" kivRON: Generate"), std::string::npos) << name;
            if (inputs.count(name)) {
                EXPECT_EQ(bytes, inputs.at(name)) << name;
            }
        }
        if (!c.failing) {
            for (const std::string& name : OUTPUTS)
                EXPECT_EQ(after.count(name) ? after.at(name) : "", reference_files().at(name))
                    << name;
        }
    }
}

// Every record of `bytes` is whole: the text is empty or ends with CR LF.
bool ends_on_a_record(const std::string& bytes) {
    return bytes.empty() || bytes.ends_with("\r\n");
}

TEST(FileSizeLimit, IsReport38AndLeavesOnlyWholeRecords) {
    const std::string& full_traj = reference_files().at("traj.xyz");
    for (unsigned long limit : {1000ul, 1401ul, 150ul}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        // The limit falls inside a record of traj.xyz, the first file to reach it.
        ASSERT_GT(full_traj.size(), limit);
        ASSERT_NE(full_traj.substr(limit - 2, 2), "\r\n");

        TempDir dir;
        copy_example(dir.path());
        RunOptions o;
        o.dir = dir.path();
        o.input = "\n";
        o.file_size_limit = limit;
        o.timeout_seconds = 20;
        const RunResult r = run(o);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 38);
        EXPECT_EQ(first_lines(r.err, 2),
                  "runlib: File too large\nrunlib: severe (38): error during write, unit 100, "
                  "file " +
                      real_path(dir.path()) + "/traj.xyz\n");
        const std::string traj = read_file(dir.file("traj.xyz"));
        EXPECT_EQ(traj, full_traj.substr(0, full_traj.rfind("\r\n", limit - 2) + 2));
        for (const auto& [name, bytes] : files_in(dir.path())) {
            EXPECT_EQ(reference_files().at(name).compare(0, bytes.size(), bytes), 0) << name;
        }
        for (const std::string& name : OUTPUTS) {
            const std::string bytes = read_file(dir.file(name));
            EXPECT_TRUE(ends_on_a_record(bytes)) << name;
            EXPECT_LE(bytes.size(), limit) << name;
        }
    }
}

TEST(SpecialFiles, AListThatIsAFifoEndsWithAReportInsteadOfWaiting) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("kivRON.ini").c_str(), 0644), 0);
    RunOptions o;
    o.dir = dir.path();
    o.input = "\n";
    o.timeout_seconds = 10;
    const RunResult r = run(o);
    ASSERT_FALSE(r.timed_out);
    // Nothing is written to it, so the list is empty; a FIFO cannot be rewound.
    EXPECT_EQ(r.status, 39);
    EXPECT_EQ(first_lines(r.err, 2),
              "runlib: Illegal seek\nrunlib: severe (39): error during read, unit 11, file " +
                  real_path(dir.path()) + "/kivRON.ini\n");
}

TEST(SpecialFiles, OutputsLinkedToTheNullDeviceAreWrittenWithoutEmptying) {
    for (const std::string linked : {"traj.xyz", "BAND.txt", "3.xyz"}) {
        SCOPED_TRACE(linked);
        TempDir dir;
        copy_example(dir.path());
        fs::create_symlink("/dev/null", dir.file(linked));
        const RunResult r = run_kivron(dir.path());
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(fs::is_symlink(dir.file(linked)));
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
        for (const std::string& name : OUTPUTS) {
            if (name != linked) {
                EXPECT_EQ(read_file(dir.file(name)), reference_files().at(name)) << name;
            }
        }
    }
}

TEST(SpecialFiles, AListedNameWithANulInsideNamesNoFile) {
    TempDir dir;
    copy_example(dir.path());
    const std::string name = std::string("hcn.xyz\0old", 11);
    write_file(dir.file("kivRON.ini"), name + ":1\nts.xyz:4\n");
    const RunResult r = run_kivron(dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(" Error: Unable to find " + name + " !\r\n Press ENTER button to exit"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(dir.file("BAND.txt")), "");
}

TEST(InputFiles, AreOpenedForReadingOnly) {
    TempDir dir;
    copy_example(dir.path());
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE),
              0);
    const RunResult r = run_kivron(dir.path());
    EXPECT_EQ(r.status, 0);

    std::set<std::string> closed_after_writing, closed_after_reading;
    alignas(inotify_event) char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            const std::string name = e->len > 0 ? e->name : "";
            if (e->mask & IN_CLOSE_WRITE) closed_after_writing.insert(name);
            if (e->mask & IN_CLOSE_NOWRITE) closed_after_reading.insert(name);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    ::close(watch);
    for (const std::string& name : INPUTS) {
        EXPECT_EQ(closed_after_writing.count(name), 0u) << name;
        EXPECT_EQ(closed_after_reading.count(name), 1u) << name;
    }
    EXPECT_EQ(closed_after_writing.count("traj.xyz"), 1u);
}

}  // namespace
}  // namespace kivron::test
