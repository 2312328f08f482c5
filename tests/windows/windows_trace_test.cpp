// The stack trace of kivRON.exe under wine: each of kivRON's own frames of a failing run names its
// routine and the source line of the call it made, as the sources say they should be.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kivron::test {
namespace {

// The line of the first occurrence of `call` after the line that holds `routine_start` in the
// source file `path` (under the source folder), or 0.
int line_of_call(const std::string& path, const std::string& routine_start,
                 const std::string& call) {
    const std::string text = read_file(source_dir() + "/" + path);
    const std::size_t start = text.find(routine_start);
    if (start == std::string::npos) return 0;
    const std::size_t at = text.find(call, start + routine_start.size());
    if (at == std::string::npos) return 0;
    int line = 1;
    for (std::size_t i = 0; i < at; ++i)
        line += text[i] == '\n' ? 1 : 0;
    return line;
}

struct Frame {
    std::string routine, line, source;
};

// The frames of kivRON.exe in the trace on the error stream, read by their columns: module 17,
// PC 16, routine 17, line 10 (right-justified), source, two blanks between them.
std::vector<Frame> own_frames(const std::string& err) {
    std::vector<Frame> frames;
    auto trim = [](std::string text) {
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        const std::size_t first = text.find_first_not_of(' ');
        return first == std::string::npos ? std::string() : text.substr(first);
    };
    std::size_t at = err.find(std::string("\r\n") + "Image ");
    while (at != std::string::npos) {
        const std::size_t begin = at + 2;
        at = err.find("\r\n", begin);
        const std::string line = err.substr(begin, at == std::string::npos ? at : at - begin);
        if (line.rfind("kivRON.exe ", 0) == 0 && line.size() > 68)
            frames.push_back(
                {trim(line.substr(37, 17)), trim(line.substr(56, 10)), line.substr(68)});
    }
    return frames;
}

// The second structure lacks its last atom record: the run ends with report 24 while it copies
// that structure into traj.xyz, and every frame of the trace down to main is one of kivRON's own.
TEST(WindowsTrace, FramesNameTheirRoutineAndTheLineOfTheCall) {
    TempDir dir;
    write_file(dir.file("kivRON.ini"), "a.xyz:1\r\nb.xyz:2\r\n");
    write_file(dir.file("a.xyz"), "2\r\nfirst\r\nH 0 0 0\r\nH 0 0 0.74\r\n");
    write_file(dir.file("b.xyz"), "2\r\nlast\r\nH 0 0 0\r\n");
    const RunResult r = run_kivron(dir.path());
    ASSERT_EQ(r.status, 24) << r.err;

    struct Want {
        const char* routine;  // as the routine column shows it: its first 17 characters
        const char* path;     // the source file under the source folder
        const char* start;    // the text that starts the routine in it
        const char* call;     // the call whose line the frame shows; nullptr: not compared
    };
    const Want want[] = {
        {"fail_on", "src/record_io/input.cpp", "void fail_on(", "fail("},
        {"read_free", "src/record_io/input.cpp", "void read_free(std::int32_t unit, std::span",
         "fail_on("},
        // Its call is made by the inlined read_free of input.h; the PDB's line table gives the
        // line of the inlined call in the routine it is inlined into.
        {"read_atom", "src/geometry/reading.cpp", "void read_atom(", "read_free("},
        {"copy_given_struct", "src/geometry/point_output.cpp", "void copy_given_structure(",
         "read_atom("},
        {"KIVRON", "src/run/kivron.cpp", "void KIVRON(", "copy_given_structure(run, SECOND_UNIT"},
        {"main", "src/main.cpp", "int main(", "KIVRON("},
    };
    const std::vector<Frame> frames = own_frames(r.err);
    ASSERT_GE(frames.size(), std::size(want)) << r.err;
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const Want& w = want[i];
        SCOPED_TRACE(std::string("frame ") + std::to_string(i + 1) + ": " + w.routine);
        const std::string path = w.path;
        EXPECT_EQ(frames[i].routine, w.routine) << r.err;
        if (w.call != nullptr) {
            const int line = line_of_call(w.path, w.start, w.call);
            ASSERT_GT(line, 0) << w.path << " has no " << w.call;
            EXPECT_EQ(frames[i].line, std::to_string(line)) << r.err;
        }
        EXPECT_EQ(frames[i].source, path.substr(path.rfind('/') + 1)) << r.err;
    }
}

}  // namespace
}  // namespace kivron::test
