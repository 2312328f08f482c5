// The whole job, case by case: each folder under tests/cases holds the input files of one run
// and, under expected/, everything the run must leave: the bytes of every file it writes, the
// console output, the first line of the error stream and the exit status.
//
//   tests/cases/<case>/<input files>    copied into a fresh folder, which becomes the current one
//   tests/cases/<case>/stdin            standard input (default: one empty line)
//   tests/cases/<case>/args             the command-line arguments, one a line (default: none)
//   tests/cases/<case>/threads          values of OMP_NUM_THREADS, one a line: the case runs once
//                                       with each, and every run must leave the same bytes
//   expected/stdout                     the console output, byte for byte
//   expected/status                     the exit status
//   expected/report                     the lines of the error stream before the stack trace
//                                       (the report line, and the platform's text before it);
//                                       without this file the error stream must stay empty
//   expected/files/<name>               every file the run writes or changes, byte for byte; no
//                                       other file may appear, and input files stay unchanged
//
// expected/report is written once for every platform: "{DIR}" stands for the full path of the
// run's folder, "{SEP}" for the platform's folder separator, "{SHARING_VIOLATION}" for the
// platform's text of a sharing violation; its line feeds are compared as the platform's error
// stream writes them (CR LF on Windows).
//
// Every case without its own standard input runs twice more with --no-pause, its standard input
// at its end and closed: a script's run must leave the same bytes and status as the run that got
// ENTER, and must not read at the pause (a read would end at end of file with report 24).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kivron::test {
namespace {

namespace fs = std::filesystem;

fs::path cases_dir() {
    return fs::path(source_dir()) / "tests" / "cases";
}

std::vector<std::string> case_names() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cases_dir(), ec)) {
        if (e.is_directory()) names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// File name -> bytes of every regular file directly in `dir`.
std::map<std::string, std::string> files_in(const fs::path& dir) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (e.is_regular_file()) files[e.path().filename().string()] = read_file(e.path().string());
    }
    return files;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

std::string chomp(std::string text) {
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// How a case is run: as a user at the console (ENTER on standard input), or as a script with
// --no-pause, standard input at its end or closed, which must give the same bytes and status
// without a read at the pause.
enum class Run : std::uint8_t { enter, no_pause_at_end_of_input, no_pause_input_closed };

// The lines of a case's control file, which is no input of the run; empty without the file.
std::vector<std::string> take_lines(std::map<std::string, std::string>& inputs,
                                    const std::string& name) {
    std::vector<std::string> lines;
    auto it = inputs.find(name);
    if (it == inputs.end()) return lines;
    std::string text = it->second;
    inputs.erase(it);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

void run_case(const fs::path& src, std::map<std::string, std::string> inputs,
              const std::string& threads, Run how) {
    const fs::path expected = src / "expected";
    std::string input = "\n";
    if (auto it = inputs.find("stdin"); it != inputs.end()) {
        // A case that pins its own standard input pins what the pause does with it.
        if (how != Run::enter) GTEST_SKIP() << "the case gives its own standard input";
        input = it->second;
        inputs.erase(it);
    }
    RunOptions options;
    options.input = input;
    options.argv = {kivron_binary()};
    for (std::string& arg : take_lines(inputs, "args"))
        options.argv.push_back(arg);
    if (!threads.empty()) options.environment = {{"OMP_NUM_THREADS", threads}};

    TempDir dir;
    for (const auto& [name, bytes] : inputs)
        write_file(dir.file(name), bytes);
    options.dir = dir.path();
    if (how != Run::enter) {
        options.argv.insert(options.argv.begin() + 1, "--no-pause");
        options.input = "";
        if (how == Run::no_pause_input_closed) {
            options.input = std::nullopt;
            options.closed_streams = {0};
        }
    }
    const RunResult r = run(options);
    ASSERT_FALSE(r.timed_out);

    EXPECT_EQ(r.out, read_file((expected / "stdout").string())) << "console output";
    EXPECT_EQ(std::to_string(r.status), chomp(read_file((expected / "status").string())));
    if (fs::exists(expected / "report")) {
        std::string report = read_file((expected / "report").string());
        report = replace_all(report, "{DIR}", dir.path());
        report = replace_all(report, "{SEP}", std::string(1, folder_separator()));
        report = replace_all(report, "{SHARING_VIOLATION}", sharing_violation_text());
        report = error_stream_lines(report);
        EXPECT_EQ(r.err.substr(0, report.size()), report);
        EXPECT_EQ(r.err.compare(report.size(), 6, "Image "), 0) << "a stack trace follows";
    } else {
        EXPECT_EQ(r.err, "");
    }

    std::map<std::string, std::string> want = inputs;
    for (const auto& [name, bytes] : files_in(expected / "files"))
        want[name] = bytes;
    const std::map<std::string, std::string> got = files_in(dir.path());
    for (const auto& [name, bytes] : want) {
        auto it = got.find(name);
        if (it == got.end()) {
            ADD_FAILURE() << "missing file \"" << name << '"';
        } else {
            EXPECT_EQ(it->second, bytes) << "file \"" << name << '"';
        }
    }
    for (const auto& [name, bytes] : got) {
        EXPECT_TRUE(want.count(name)) << "unexpected file \"" << name << '"';
    }
}

// Each case once per OMP_NUM_THREADS value of its "threads" file (as inherited without one).
void expect_case(const std::string& case_name, Run how) {
    const fs::path src = cases_dir() / case_name;
    std::map<std::string, std::string> inputs = files_in(src);
    std::vector<std::string> threads = take_lines(inputs, "threads");
    if (threads.empty()) threads.push_back("");
    for (const std::string& n : threads) {
        SCOPED_TRACE(n.empty() ? std::string("OMP_NUM_THREADS as inherited")
                               : "OMP_NUM_THREADS=" + n);
        run_case(src, inputs, n, how);
        if (::testing::Test::IsSkipped()) return;
    }
}

class JobCase : public ::testing::TestWithParam<std::string> {};

TEST_P(JobCase, LeavesExactlyTheExpectedBytes) {
    expect_case(GetParam(), Run::enter);
}

TEST_P(JobCase, NoPauseLeavesTheSameBytesWithInputAtItsEnd) {
    expect_case(GetParam(), Run::no_pause_at_end_of_input);
}

TEST_P(JobCase, NoPauseLeavesTheSameBytesWithInputClosed) {
    expect_case(GetParam(), Run::no_pause_input_closed);
}

INSTANTIATE_TEST_SUITE_P(Cases, JobCase, ::testing::ValuesIn(case_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace kivron::test
