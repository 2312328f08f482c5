// The Windows backend against a second process and the file system: share modes and creation
// dispositions with a real sharing violation, the read-only attribute, a folder in a file's
// place, and a longer file replaced. Each case is a whole run of kivRON.exe on the example.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"

namespace kivron::test {
namespace {

namespace fs = std::filesystem;

// Taken at start-up, while the current folder is still the build folder.
std::string full_path_now(const char* path) {
    char buffer[4096];
    const DWORD n = ::GetFullPathNameA(path, sizeof buffer, buffer, nullptr);
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string(path);
}
const std::string HOLD_FILE = full_path_now(KIVRON_HOLD_FILE);

const std::vector<std::string> OUTPUTS = {"2.xyz", "3.xyz",    "5.xyz",
                                          "6.xyz", "traj.xyz", "BAND.txt"};

void copy_example(const TempDir& dir) {
    const fs::path example = fs::path(source_dir()) / "examples" / "hcn-isomerisation";
    for (const char* name : {"kivRON.ini", "hcn.xyz", "ts.xyz", "hnc.xyz"})
        write_file(dir.file(name), read_file((example / name).string()));
}

// The outputs of an undisturbed run of the example, name -> bytes.
const std::map<std::string, std::string>& clean_outputs() {
    static const std::map<std::string, std::string> files = [] {
        TempDir dir;
        copy_example(dir);
        const RunResult r = run_kivron(dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<std::string, std::string> out;
        for (const std::string& name : OUTPUTS)
            out[name] = read_file(dir.file(name));
        return out;
    }();
    return files;
}

// The second process: holds `path` open with `access` and `share` ("r", "w", "rw", "none")
// until it is destroyed.
class Holder {
  public:
    Holder(const std::string& path, const std::string& access, const std::string& share)
        : child_(options(path, access, share)) {
        held_ = child_.wait_for_output("held", 30);
    }
    ~Holder() {
        child_.close_input();
        child_.finish(30);
    }
    bool held() const { return held_; }

  private:
    static RunOptions options(const std::string& path, const std::string& access,
                              const std::string& share) {
        RunOptions o;
        o.argv = {HOLD_FILE, path, access, share};
        o.input = "";
        o.keep_input_open = true;
        return o;
    }
    Child child_;
    bool held_ = false;
};

std::string report_line(int number, std::string_view text, int unit, const TempDir& dir,
                        std::string_view name) {
    return "runlib: severe (" + std::to_string(number) + "): " + std::string(text) + ", unit " +
           std::to_string(unit) + ", file " + dir.path() + folder_separator() + std::string(name) +
           "\r\n";
}

struct ShareCase {
    const char* held;    // the file the second process holds
    const char* access;  // its access
    const char* share;   // and what it lets others do
    int status;          // kivRON's exit status; 0: a whole run with the usual files
    int unit;            // the unit of the report
    const char* text;    // its catalog text
};

const ShareCase SHARE_CASES[] = {
    // Nobody else may even read: the read-only fallback fails as well.
    {"BAND.txt", "r", "none", 30, 101, "open failure"},
    // Others may read: the unit is obtained read-only, and emptying it is refused.
    {"BAND.txt", "r", "r", 38, 101, "error during write"},
    {"BAND.txt", "rw", "rw", 38, 101, "error during write"},
    // Others may read and write: nothing stands in the way.
    {"BAND.txt", "r", "rw", 0, 0, ""},
    {"traj.xyz", "r", "rw", 0, 0, ""},
    // A structure file that another program writes is still read (read-only, letting it write).
    {"hcn.xyz", "rw", "rw", 0, 0, ""},
    // One that another program holds for itself alone cannot be read.
    {"hcn.xyz", "r", "none", 30, 12, "open failure"},
};

TEST(WindowsShare, AgainstASecondProcess) {
    for (const ShareCase& c : SHARE_CASES) {
        SCOPED_TRACE(std::string(c.held) + " held " + c.access + "/" + c.share);
        TempDir dir;
        copy_example(dir);
        if (!exists(dir.file(c.held))) write_file(dir.file(c.held), "held by another program\r\n");
        RunResult r;
        {
            Holder holder(dir.file(c.held), c.access, c.share);
            ASSERT_TRUE(holder.held());
            r = run_kivron(dir.path());
        }
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
            for (const auto& [name, bytes] : clean_outputs())
                EXPECT_EQ(read_file(dir.file(name)), bytes) << name;
            continue;
        }
        // The sharing violation's own text comes first, then the report on the unit.
        const std::string want = "runlib: " + sharing_violation_text() + "\r\n" +
                                 report_line(c.status, c.text, c.unit, dir, c.held);
        EXPECT_EQ(r.err.substr(0, want.size()), want);
        EXPECT_EQ(r.err.compare(want.size(), 6, "Image "), 0) << r.err;
    }
}

// The run's own hold: while kivRON reads the structure files, other programs may read them but
// not open them for writing.
TEST(WindowsShare, ListedStructuresAreHeldAgainstOtherWriters) {
    TempDir dir;
    copy_example(dir);
    RunOptions o;
    o.dir = dir.path();
    o.input = "";
    o.keep_input_open = true;  // kivRON waits at its final prompt, every hold still in place
    Child run(o);
    ASSERT_TRUE(run.wait_for_output("Press ENTER button to exit", 60));
    for (const char* name : {"hcn.xyz", "ts.xyz", "hnc.xyz"}) {
        const std::string path = dir.file(name);
        const HANDLE w =
            ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(w, INVALID_HANDLE_VALUE) << name;
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << name;
        if (w != INVALID_HANDLE_VALUE) ::CloseHandle(w);
        const HANDLE r =
            ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(r, INVALID_HANDLE_VALUE) << name;
        if (r != INVALID_HANDLE_VALUE) ::CloseHandle(r);
    }
    run.send("\n");
    run.close_input();
    EXPECT_EQ(run.finish(60).status, 0);
}

// A point file that Windows' rule for names makes one of the listed structures (another letter
// case, a trailing dot): the check warns of it by that rule, and the run is refused it and says
// which structure it is.
TEST(WindowsFiles, APointFileNamedLikeAStructureByWindowsRules) {
    for (const std::string listed : {"2.XYZ", "2.xyz."}) {
        SCOPED_TRACE(listed);
        TempDir dir;
        copy_example(dir);
        write_file(dir.file("2.XYZ"), read_file(dir.file("hcn.xyz")));
        write_file(dir.file("kivRON.ini"), listed + ":1\r\nts.xyz:4\r\n");
        RunOptions o;
        o.dir = dir.path();
        o.argv = {kivron_binary(), "--check"};
        const RunResult check = run(o);
        EXPECT_EQ(check.status, 3);
        EXPECT_NE(check.out.find("point 2 is written to 2.xyz, which is the structure file of "
                                 "entry 1, " +
                                 listed + ": the run refuses to overwrite it"),
                  std::string::npos)
            << check.out;
        const RunResult job = run_kivron(dir.path());
        EXPECT_EQ(job.status, 38);
        EXPECT_EQ(job.err.rfind("runlib: 2.xyz is held for reading as " + listed +
                                    ", entry 1 of kivRON.ini\r\n",
                                0),
                  0u)
            << job.err;
    }
}

TEST(WindowsFiles, ReplaceKeepsNoStaleTail) {
    TempDir dir;
    copy_example(dir);
    const std::string longer(100000, 'x');
    for (const std::string& name : OUTPUTS)
        write_file(dir.file(name), longer);
    const RunResult r = run_kivron(dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& [name, bytes] : clean_outputs())
        EXPECT_EQ(read_file(dir.file(name)), bytes) << name;
}

TEST(WindowsFiles, AFolderInTheTrajectorysPlaceIsPermissionDenied) {
    TempDir dir;
    copy_example(dir);
    ASSERT_TRUE(::CreateDirectoryA(dir.file("traj.xyz").c_str(), nullptr));
    const RunResult r = run_kivron(dir.path());
    EXPECT_EQ(r.status, 9) << r.err;
    const std::string want =
        report_line(9, "permission to access file denied", 100, dir, "traj.xyz");
    EXPECT_EQ(r.err.substr(0, want.size()), want);
}

TEST(WindowsFiles, AReadOnlyTrajectoryIsAFailedWrite) {
    TempDir dir;
    copy_example(dir);
    const std::string traj = dir.file("traj.xyz");
    write_file(traj, "older trajectory\r\n");
    ASSERT_TRUE(::SetFileAttributesA(traj.c_str(), FILE_ATTRIBUTE_READONLY));
    const HANDLE probe = ::CreateFileA(traj.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        ::CloseHandle(probe);
        GTEST_SKIP() << "the read-only attribute does not keep this user from writing (wine run "
                        "as root); the tests run it again as an unprivileged user";
    }
    const RunResult r = run_kivron(dir.path());
    EXPECT_EQ(r.status, 38) << r.err;
    // No platform text: the attribute itself says why.
    const std::string want = report_line(38, "error during write", 100, dir, "traj.xyz");
    EXPECT_EQ(r.err.substr(0, want.size()), want);
    EXPECT_EQ(read_file(traj), "older trajectory\r\n");
}

// The system's texts stand on report lines of their own: one line each, without the line end or
// the trailing blank that the message table puts after them.
TEST(WindowsErrorTexts, AreOneLineWithoutTrailingBlanks) {
    for (int code : {2, 3, 5, 32, 80, 112, 206}) {
        SCOPED_TRACE(code);
        std::string text;
        ASSERT_TRUE(platform::error_text(code, text));
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << '"' << text << '"';
        EXPECT_NE(text.back(), ' ') << '"' << text << '"';
        EXPECT_NE(text.front(), ' ') << '"' << text << '"';
    }
}

}  // namespace
}  // namespace kivron::test
