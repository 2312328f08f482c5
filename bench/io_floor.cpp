// The I/O floor: makes the system calls that kivRON makes on a benchmark workload, with no
// scanning and no formatting, so that kivRON's own work can be measured against them.
//
// Same files, same order of opens, the same reads of the same bytes (64 KiB chunks, both structure
// files of a pair read again from the start for every point, lseek to 0 on rewind) and one write
// per record of the same size (CR LF included). The record sizes come from the layouts; their
// bytes are blanks. The workload's shape comes from bench.plan (see make_workload.py), read before
// the first call that kivRON also makes.
//
// Usage: io_floor [--idle-thread | --unshared-thread] [--raw] PLAN   (run in the workload folder,
// with standard input holding one line). --idle-thread first starts a second thread that waits in
// poll() for the whole run: a process of two threads that share one descriptor table pays more for
// each system call on a descriptor (the kernel then counts references to the open file and takes
// its position lock). --unshared-thread gives that thread a descriptor table of its own, as
// kivRON's console-event thread has. --raw makes read and write through syscall(2), as kivRON
// does, without the C library's cancellation switch of a process of two threads.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t CHUNK = 64 * 1024;
constexpr std::size_t CRLF = 2;

struct Structure {
    std::int32_t point = 0;
    std::int32_t atoms = 0;
    std::int64_t end = 0;  // end of the last atom record, line end included
    std::string name;
    std::vector<std::uint8_t> element_lengths;
};

[[noreturn]] void die(const char* what, const std::string& detail) {
    std::fprintf(stderr, "io_floor: %s %s: %s\n", what, detail.c_str(), std::strerror(errno));
    std::exit(3);
}

std::vector<Structure> read_plan(const char* path) {
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr) die("cannot open", path);
    std::vector<Structure> out;
    int version = 0, count = 0;
    if (std::fscanf(f, "kivron-bench-plan %d structures %d", &version, &count) != 2 || version != 1)
        die("bad plan", path);
    for (int s = 0; s < count; ++s) {
        Structure st;
        long long end = 0;
        char name[4096];
        if (std::fscanf(f, "%d %d %lld %4095s", &st.point, &st.atoms, &end, name) != 4)
            die("bad structure line in", path);
        st.end = end;
        st.name = name;
        std::string lengths;
        int c;
        while ((c = std::fgetc(f)) == '\n' || c == ' ') {
        }
        while (c != EOF && c != '\n') {
            lengths += static_cast<char>(c);
            c = std::fgetc(f);
        }
        if (lengths != "-") {
            for (char d : lengths)
                st.element_lengths.push_back(static_cast<std::uint8_t>(d - '0'));
        }
        if (static_cast<std::int32_t>(st.element_lengths.size()) != st.atoms)
            die("element lengths do not match the atom count in", path);
        out.push_back(std::move(st));
    }
    std::fclose(f);
    return out;
}

// Record bytes: whatever is written, only the sizes matter. Longer than any record here.
char g_blanks[4096];
char g_chunk[CHUNK];

// --raw: read and write through syscall(2), which skips the C library's cancellation switch.
bool g_raw = false;
ssize_t do_read(int fd, void* buffer, std::size_t size) {
    return g_raw ? ::syscall(SYS_read, fd, buffer, size) : ::read(fd, buffer, size);
}
ssize_t do_write(int fd, const void* data, std::size_t size) {
    return g_raw ? ::syscall(SYS_write, fd, data, size) : ::write(fd, data, size);
}

void write_record(int fd, std::size_t text_size) {
    const std::size_t size = text_size + CRLF;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = do_write(fd, g_blanks + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) die("write failed on fd", std::to_string(fd));
        done += static_cast<std::size_t>(n);
    }
}

// Free-form text record: a blank, then the text (every text here fits one record).
void write_free_text(int fd, std::string_view text) {
    write_record(fd, 1 + text.size());
}
constexpr std::size_t FREE_INTEGER = 12;

// The name handed to the OS: kivRON forms the full path of every name (one getcwd) for its
// reports and comparisons, and hands the OS the name as written, relative to the current folder.
std::string os_path(std::string_view name) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) die("getcwd failed", "");
    return std::string(name);
}

// The existence test of a name: its full path, then the file's kind.
void test_exists(std::string_view name) {
    const std::string path = os_path(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) die("cannot stat", path);
}

int open_checked(const std::string& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) die("cannot open", path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) die("cannot fstat", path);
    return fd;
}

// An "old" open reads only: the descriptor is opened for reading without waiting for a writer,
// and the write access that the share rules ask for is asked of the file's permissions.
int open_input(const std::string& path, bool asks_write) {
    const int fd = open_checked(path, O_RDONLY | O_NONBLOCK);
    if (asks_write && ::access(path.c_str(), W_OK) != 0) die("cannot write", path);
    return fd;
}

// An "old" open of a file the run holds for reading: the read-write open conflicts with the
// run's own hold, is closed, and the file is opened again for reading.
int open_old_held(std::string_view name) {
    const std::string path = os_path(name);
    const int first = open_input(path, true);
    ::close(first);
    return open_input(path, false);
}

int open_old(std::string_view name) {
    return open_input(os_path(name), true);
}

int open_replace(std::string_view name) {
    const int fd = open_checked(os_path(name), O_RDWR | O_CREAT);
    if (::ftruncate(fd, 0) != 0) die("cannot truncate", std::string(name));
    return fd;
}

// An input unit: bytes taken from the OS since the last rewind.
struct Input {
    int fd = -1;
    std::int64_t have = 0;
    bool at_end = false;
};

// Reads chunks until the bytes up to `end` have been taken, or the file has no more.
void take_until(Input& in, std::int64_t end) {
    while (in.have < end && !in.at_end) {
        const ssize_t n = do_read(in.fd, g_chunk, CHUNK);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) die("read failed on fd", std::to_string(in.fd));
        if (n == 0) in.at_end = true;
        in.have += n;
    }
}

void take_all(Input& in) {
    take_until(in, INT64_MAX);
}

void rewind(Input& in) {
    if (::lseek(in.fd, 0, SEEK_SET) < 0) die("lseek failed on fd", std::to_string(in.fd));
    in.have = 0;
    in.at_end = false;
}

void close_checked(int fd) {
    if (::close(fd) != 0) die("close failed on fd", std::to_string(fd));
}

constexpr std::string_view COORD_KEY = "      COORD_FILE_NAME ";
constexpr std::size_t ATOM_FIELDS = 2 + 3 * 16;         // blank field, 3 fixed fields
constexpr std::size_t POINT_COMMENT = 6 + 4 + 24;       // " Point", KPT, text
constexpr std::size_t GIVEN_COMMENT_FIXED = 6 + 4 + 2;  // " Point", point, blanks
constexpr std::size_t POINT_LINE_FIXED = 17 + 4 + 3;    // " Generating point", KPT, " : "
constexpr std::size_t PAIR_LINE =                       // text, IPAIR, " and", IPAIR + 1
    std::string_view(" Generating interpolated structures between given systems").size() + 3 + 4 +
    3;
constexpr std::size_t COUNT_LINE = 3 + 21;  // NGIVEN, " structures are given"

void write_replica_block(int band, std::size_t name_size) {
    write_record(band, 12);
    write_record(band, COORD_KEY.size() + name_size);
    write_record(band, 16);
}

// A given structure as a trajectory frame, read from the start of its unit.
void copy_given(Input& in, const Structure& s, int traj) {
    take_until(in, 1);  // the count record is read before the frame is written
    write_record(traj, FREE_INTEGER);
    write_record(traj, GIVEN_COMMENT_FIXED + s.name.size());
    for (std::int32_t i = 0; i < s.atoms; ++i) {
        take_until(in, s.end * (i + 1) / s.atoms);
        write_record(traj, s.element_lengths[i] + ATOM_FIELDS);
    }
    if (s.atoms <= 0) take_until(in, s.end);
}

void write_point(Input& first, Input& second, const Structure& a, const Structure& b, int traj,
                 const std::string& name) {
    const int point = open_replace(name);
    take_until(first, 1);  // both headers are passed before the frame is written
    take_until(second, 1);
    write_record(point, FREE_INTEGER);
    write_record(point, POINT_COMMENT);
    write_record(traj, FREE_INTEGER);
    write_record(traj, POINT_COMMENT);
    // The first structure's count governs; the element text is the second structure's.
    for (std::int32_t i = 0; i < a.atoms; ++i) {
        take_until(first, a.end * (i + 1) / a.atoms);
        take_until(second, b.end * (i + 1) / b.atoms);
        const std::size_t size = b.element_lengths[i] + ATOM_FIELDS;
        write_record(point, size);
        write_record(traj, size);
    }
    rewind(first);
    rewind(second);
    close_checked(point);
}

// The idle thread: waits for ever on a pipe that nothing writes.
int g_idle_pipe[2];
bool g_unshare = false;  // --unshared-thread: the idle thread takes a descriptor table of its own
void* idle_thread(void*) {
    if (g_unshare) (void)::unshare(CLONE_FILES);
    for (;;) {
        pollfd p{g_idle_pipe[0], POLLIN, 0};
        (void)::poll(&p, 1, -1);
    }
}

void start_idle_thread() {
    pthread_t thread;
    if (::pipe(g_idle_pipe) != 0 || ::pthread_create(&thread, nullptr, idle_thread, nullptr) != 0)
        die("cannot start the idle thread", "");
}

}  // namespace

int main(int argc, char** argv) {
    bool idle = false;
    int arg = 1;
    for (; arg < argc - 1; ++arg) {
        const std::string_view a = argv[arg];
        if (a == "--idle-thread") {
            idle = true;
        } else if (a == "--unshared-thread") {
            idle = g_unshare = true;
        } else if (a == "--raw") {
            g_raw = true;
        } else {
            break;
        }
    }
    if (arg != argc - 1) {
        std::fprintf(stderr, "usage: io_floor [--idle-thread | --unshared-thread] [--raw] PLAN\n");
        return 2;
    }
    std::memset(g_blanks, ' ', sizeof g_blanks);
    const std::vector<Structure> list = read_plan(argv[argc - 1]);
    if (idle) start_idle_thread();
    const int out = STDOUT_FILENO;
    // kivRON's first step: is each standard stream open?
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        struct stat st {};
        (void)::fstat(fd, &st);
    }

    // The banner: the same texts as kivRON's, so the same record sizes.
    write_free_text(out,
                    "kivRON: Generate interpolated .xyz files and CP2K input for NEB calculation");
    write_free_text(out, "Programmed by the kivRON developers, kivron@example.org");
    write_free_text(out, "Version 1.0, release date: 2023-Feb-19");
    write_free_text(out, "Introduction of kivRON: https://kivron.example.org/introduction");
    write_record(out, 1);

    test_exists("kivRON.ini");
    write_free_text(out, "Loading kivRON.ini...");
    Input ini{open_old("kivRON.ini")};

    // Counting pass: the list is read to its end; every entry's file is held for reading.
    take_all(ini);
    for (const Structure& s : list)
        test_exists(s.name);
    write_record(out, COUNT_LINE);
    rewind(ini);

    const int traj = open_replace("traj.xyz");
    const int band = open_replace("BAND.txt");

    const std::int32_t pairs = static_cast<std::int32_t>(list.size()) - 1;
    for (std::int32_t p = 0; p < pairs; ++p) {
        const Structure& a = list[static_cast<std::size_t>(p)];
        const Structure& b = list[static_cast<std::size_t>(p) + 1];
        write_record(out, 0);
        write_record(out, PAIR_LINE);

        if (p == 0) take_until(ini, 1);  // one chunk holds the whole list
        test_exists(a.name);
        Input first{open_old_held(a.name)};
        test_exists(b.name);
        Input second{open_old_held(b.name)};

        copy_given(first, a, traj);
        rewind(first);
        write_replica_block(band, a.name.size());

        for (std::int64_t k = std::int64_t{a.point} + 1; k <= std::int64_t{b.point} - 1; ++k) {
            const std::string name = std::to_string(k) + ".xyz";
            write_replica_block(band, name.size());
            write_record(out, POINT_LINE_FIXED + name.size());
            write_point(first, second, a, b, traj, name);
        }

        if (p == pairs - 1) {
            copy_given(second, b, traj);
            write_replica_block(band, b.name.size());
        }
        close_checked(first.fd);
        close_checked(second.fd);
    }

    close_checked(ini.fd);
    close_checked(traj);

    write_record(out, 1);
    write_free_text(out, "Done! .xyz file of each point has been generated in current folder");
    write_record(out, std::string_view(" Corresponding &BAND field of NEB task of CP2K has been "
                                       "exported to BAND.txt in current folder")
                          .size());
    write_free_text(out,
                    "traj.xyz is the trajectory file containing all points for previewing purpose");
    write_free_text(out, "Press ENTER button to exit");

    ssize_t n;
    do {
        n = ::read(STDIN_FILENO, g_chunk, CHUNK);
    } while (n < 0 && errno == EINTR);

    close_checked(band);
    ::_exit(0);
}
