// The real program under the conditions of batch jobs and odd folders: standard streams closed,
// a file-size limit, a list or a structure that is a FIFO, a listed socket or device, the
// descriptors still open at the final prompt, outputs linked to a device, a NUL inside a listed
// name, inputs that must be read without being opened for writing, names through links, and a
// current folder as deep as the OS allows.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
const std::vector<std::string> OUTPUTS = {"2.xyz", "3.xyz",    "5.xyz",
                                          "6.xyz", "traj.xyz", "BAND.txt"};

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
        {{0},
         false,
         false,
         24,
         "runlib: severe (24): end-of-file during read, unit -4, file CONIN$\n"},
        {{1}, false, false, 0, ""},
        {{0, 1},
         true,
         false,
         24,
         "runlib: severe (24): end-of-file during read, unit -4, file CONIN$\n"},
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

// The options whose product is their output fail when it cannot be written: without a standard
// output at all, status 1 and one line; on a full device, report 38 as every refused write.
TEST(ClosedStandardStreams, OptionsThatOnlyWriteFailWithoutTheirOutput) {
    TempDir dir;
    copy_example(dir.path());
    for (const std::string option : {"--help", "--version", "--check"}) {
        SCOPED_TRACE(option);
        RunOptions o;
        o.dir = dir.path();
        o.argv = {kivron_binary(), option};
        o.closed_streams = {1};
        const RunResult closed = run(o);
        EXPECT_EQ(closed.status, 1);
        EXPECT_EQ(closed.err, "kivRON: write error: standard output is closed\n");

        o.closed_streams.clear();
        o.argv = {"/bin/sh", "-c", "exec \"$0\" \"$1\" > /dev/full", kivron_binary(), option};
        const RunResult full = run(o);
        EXPECT_EQ(full.status, 38);
        EXPECT_EQ(first_lines(full.err, 2),
                  "runlib: No space left on device\n"
                  "runlib: severe (38): error during write, unit -1, file CONOUT$\n");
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

// A structure that is a FIFO is read as its writer sends it: the run waits for the data rather
// than taking an empty pipe for a failed read. It is the last of the list and no point lies
// between, so that it is read once and never rewound.
TEST(SpecialFiles, AStructureFromAFifoWaitsForItsSlowWriter) {
    TempDir dir;
    const std::string a = "2\nfirst\nH 0.0 0.0 0.0\nH 0.0 0.0 0.74\n";
    const std::string b = "2\nlast\nH 0.0 0.0 0.0\nH 0.0 0.0 1.54\n";
    write_file(dir.file("a.xyz"), a);
    write_file(dir.file("kivRON.ini"), "a.xyz:1\nb.xyz:2\n");
    ASSERT_EQ(::mkfifo(dir.file("b.xyz").c_str(), 0644), 0);
    // Held open for writing from the start (O_RDWR never waits for a reader), written late.
    const int writer = ::open(dir.file("b.xyz").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    RunOptions o;
    o.dir = dir.path();
    o.input = "\n";
    Child run(o);
    ASSERT_TRUE(run.wait_for_output("between given systems  1 and  2\r\n", 10));
    ::usleep(300000);
    ASSERT_EQ(::write(writer, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    ::close(writer);
    const RunResult r = run.finish();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("traj.xyz")),
              crlf({"           2", " Point   1  a.xyz",
                    "H      0.0000000000    0.0000000000    0.0000000000",
                    "H      0.0000000000    0.0000000000    0.7400000000", "           2",
                    " Point   2  b.xyz", "H      0.0000000000    0.0000000000    0.0000000000",
                    "H      0.0000000000    0.0000000000    1.5400000000"}));
}

// A listed name that exists but opens no file (a socket; a device node whose driver is absent)
// is "no such device", not a missing file.
TEST(SpecialFiles, ASocketOrADeviceWithoutADriverIsReport42) {
    std::string unavailable;
    for (const std::string kind : {"socket", "device"}) {
        SCOPED_TRACE(kind);
        TempDir dir;
        copy_example(dir.path());
        const std::string path = dir.file("ts.xyz");
        fs::remove(path);
        if (kind == "socket") {
            const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(sock, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(path.size(), sizeof address.sun_path);
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            ::close(sock);
        } else if (::mknod(path.c_str(), S_IFCHR | 0644, ::makedev(240, 0)) != 0) {
            // A major number kept for local use, which no driver of a stock kernel claims;
            // making the node needs root and a file system that allows devices.
            unavailable = std::strerror(errno);
            continue;
        }
        const RunResult r = run_kivron(dir.path());
        EXPECT_EQ(r.status, 42);
        EXPECT_EQ(first_lines(r.err, 1), "runlib: severe (42): no such device, unit 13, file " +
                                             real_path(dir.path()) + "/ts.xyz\n");
    }
    if (!unavailable.empty()) GTEST_SKIP() << "no device node could be made: " << unavailable;
}

// Every unit's descriptor is given back when the unit closes: at the final prompt the run holds
// no descriptor on the list, a structure, a point file or traj.xyz; only BAND.txt is still open,
// which stays connected until the run ends. The same with --idpp, whose given structures are
// read before the band is written.
TEST(SpecialFiles, AtTheFinalPromptOnlyBandTxtIsStillOpen) {
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"--idpp"}}) {
        SCOPED_TRACE(options.empty() ? "plain run" : options[0]);
        TempDir dir;
        copy_example(dir.path());
        RunOptions o;
        o.dir = dir.path();
        o.argv = {kivron_binary()};
        o.argv.insert(o.argv.end(), options.begin(), options.end());
        o.input = "";
        o.keep_input_open = true;
        Child run(o);
        ASSERT_TRUE(run.wait_for_output("Press ENTER button to exit\r\n", 10));
        const std::string folder = real_path(dir.path()) + "/";
        std::multiset<std::string> open_here;
        for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(run.pid()) + "/fd")) {
            std::error_code ec;
            const std::string target = fs::read_symlink(e.path(), ec).string();
            if (!ec && target.rfind(folder, 0) == 0) open_here.insert(target.substr(folder.size()));
        }
        EXPECT_EQ(open_here, std::multiset<std::string>{"BAND.txt"});
        run.send("\n");
        run.close_input();
        EXPECT_EQ(run.finish().status, 0);
    }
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
    ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0);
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

// A listed name through a link to a folder: `link/..` is the folder above the link's target, as
// the shell and CP2K (through BAND.txt) see it, while report lines show the name folded as text.
TEST(LinkedFolders, ANameIsOpenedAsTheShellResolvesIt) {
    TempDir dir;
    const std::string run_dir = dir.file("run");
    fs::create_directories(dir.file("data/sub"));
    fs::create_directory(run_dir);
    copy_example(run_dir);
    fs::create_directory_symlink("../data/sub", run_dir + "/link");
    // Beside the link, under the name that folding `link/..` as text gives, lies another
    // structure with as many atoms: reading it would interpolate the wrong band without a word.
    fs::rename(run_dir + "/hcn.xyz", dir.file("data/hcn.xyz"));
    write_file(run_dir + "/hcn.xyz", read_file(run_dir + "/hnc.xyz"));
    write_file(dir.file("data/ts.xyz"), "3\nbroken\n");

    struct Case {
        std::string first, second;
        int status;
        std::string report;  // first line of the error stream
    };
    const Case cases[] = {
        {"link/../hcn.xyz", "ts.xyz", 0, ""},
        {run_dir + "/link/../hcn.xyz", "ts.xyz", 0, ""},
        // The second structure read through the link is the broken one; the report names the
        // unit's file by its full path.
        {"hcn.xyz", "link/../ts.xyz", 24,
         "runlib: severe (24): end-of-file during read, unit 13, file " + real_path(run_dir) +
             "/ts.xyz\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + ", " + c.second);
        if (c.first == "hcn.xyz") {
            // The name as written beside the link is read as it stands.
            write_file(run_dir + "/hcn.xyz", read_file(dir.file("data/hcn.xyz")));
        }
        write_file(run_dir + "/kivRON.ini", c.first + ":1\n" + c.second + ":4\nhnc.xyz:7\n");
        const RunResult r = run_kivron(run_dir);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(first_lines(r.err, 1), c.report);
        if (c.status != 0) continue;
        for (const char* name : {"2.xyz", "3.xyz", "5.xyz", "6.xyz"})
            EXPECT_EQ(read_file(run_dir + "/" + name), reference_files().at(name)) << name;
        EXPECT_NE(read_file(run_dir + "/BAND.txt").find("COORD_FILE_NAME " + c.first + "\r\n"),
                  std::string::npos);
    }
}

// A folder whose path has exactly `length` characters, made one component at a time through
// descriptors: once files are in it their full paths are longer than the OS takes.
class DeepFolder {
  public:
    DeepFolder(const std::string& base, std::size_t length) : path_(base) {
        fds_.push_back(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        while (fds_.back() >= 0 && path_.size() < length) {
            const std::size_t part = std::min<std::size_t>(200, length - path_.size() - 1);
            parts_.push_back(std::string(part == 0 ? 1 : part, 'd'));
            path_ += "/" + parts_.back();
            if (::mkdirat(fds_.back(), parts_.back().c_str(), 0755) != 0) break;
            fds_.push_back(
                ::openat(fds_.back(), parts_.back().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
    }
    ~DeepFolder() {
        // The files of the deepest folder, then each folder from below.
        if (ok()) {
            if (DIR* d = ::fdopendir(::dup(fds_.back()))) {
                while (const dirent* e = ::readdir(d)) {
                    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                        ::unlinkat(fds_.back(), e->d_name, 0);
                }
                ::closedir(d);
            }
        }
        for (std::size_t i = fds_.size(); i-- > 0;) {
            if (fds_[i] >= 0) ::close(fds_[i]);
            if (i > 0 && i - 1 < parts_.size() && fds_[i - 1] >= 0)
                ::unlinkat(fds_[i - 1], parts_[i - 1].c_str(), AT_REMOVEDIR);
        }
    }
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;

    bool ok() const { return fds_.size() == parts_.size() + 1 && fds_.back() >= 0; }
    const std::string& path() const { return path_; }
    void write(const std::string& name, const std::string& bytes) const {
        const int fd =
            ::openat(fds_.back(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << name;
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    std::string read(const std::string& name) const {
        std::string bytes;
        const int fd = ::openat(fds_.back(), name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return "(missing)";
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        return bytes;
    }

  private:
    std::string path_;
    std::vector<std::string> parts_;
    std::vector<int> fds_;
};

// A current folder of 4086 to 4095 characters is one the OS can enter, and a name in it is short;
// only its full path is longer than the OS takes.
TEST(DeepCurrentFolder, TheRunFindsAndWritesItsFiles) {
    TempDir example;
    copy_example(example.path());
    for (std::size_t length : {4086u, 4095u}) {
        SCOPED_TRACE("current folder of " + std::to_string(length) + " characters");
        TempDir base;
        DeepFolder deep(real_path(base.path()), length);
        ASSERT_TRUE(deep.ok());
        ASSERT_EQ(deep.path().size(), length);
        for (const std::string& name : INPUTS)
            deep.write(name, read_file(example.file(name)));
        const RunResult r = run_kivron(deep.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.find("Unable to find"), std::string::npos) << r.out;
        for (const std::string& name : OUTPUTS)
            EXPECT_EQ(deep.read(name), reference_files().at(name)) << name;
    }
}

// Names that Windows keeps for its devices are ordinary names on POSIX: a file of such a name is
// that file, and only a name that names nothing is taken for the device.
TEST(DeviceNames, AFileOfADeviceNameIsThatFile) {
    const std::string hcn = [] {
        TempDir example;
        copy_example(example.path());
        return read_file(example.file("hcn.xyz"));
    }();
    for (const std::string name : {"con.xyz", "NUL.xyz", "aux.xyz", "prn.xyz", "com1.xyz", "err"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        copy_example(dir.path());
        fs::rename(dir.file("hcn.xyz"), dir.file(name));
        write_file(dir.file("kivRON.ini"), name + ":1\nts.xyz:4\nhnc.xyz:7\n");
        const RunResult r = run_kivron(dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        for (const std::string& out : OUTPUTS) {
            if (out == "BAND.txt" || out == "traj.xyz") continue;
            EXPECT_EQ(read_file(dir.file(out)), reference_files().at(out)) << out;
        }
        // The trajectory's first frame is the file's structure under its name.
        std::string traj = reference_files().at("traj.xyz");
        const std::string given = " Point   1  hcn.xyz\r\n";
        traj.replace(traj.find(given), given.size(), " Point   1  " + name + "\r\n");
        EXPECT_EQ(read_file(dir.file("traj.xyz")), traj);
        EXPECT_EQ(read_file(dir.file("BAND.txt")).find("COORD_FILE_NAME " + name + "\r\n"),
                  std::string("    &REPLICA\r\n      ").size());
        EXPECT_EQ(read_file(dir.file(name)), hcn);
    }

    // Where no such file exists the name is the device's: the null device holds no structure,
    // and the others have no device here.
    struct Missing {
        std::string name;
        int status;
        std::string report;
    };
    const Missing missing[] = {
        {"nul.xyz", 24, "runlib: severe (24): end-of-file during read, unit 12, file nul.xyz\n"},
        {"aux.xyz", 42, "runlib: severe (42): no such device, unit 12, file aux.xyz\n"},
        {"PRN.txt", 42, "runlib: severe (42): no such device, unit 12, file PRN.txt\n"},
    };
    for (const Missing& m : missing) {
        SCOPED_TRACE(m.name);
        TempDir dir;
        copy_example(dir.path());
        write_file(dir.file("kivRON.ini"), m.name + ":1\nts.xyz:4\nhnc.xyz:7\n");
        const RunResult r = run_kivron(dir.path());
        EXPECT_EQ(r.status, m.status);
        EXPECT_EQ(first_lines(r.err, 1), m.report);
        EXPECT_FALSE(exists(dir.file(m.name)));
    }
}

}  // namespace
}  // namespace kivron::test
