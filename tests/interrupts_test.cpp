// Console interrupts of the real program: at the final prompt and in the middle of a large job.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace kivron {
namespace {

using test::abort_line;
using test::Child;
using test::count_of;
using test::RunOptions;
using test::RunResult;
using test::TempDir;
using test::TRACE_HEADER;

constexpr std::string_view PROMPT = "Press ENTER button to exit";

struct Event {
    int signal;
    std::string_view word;
    int status;
};

constexpr Event EVENTS[] = {
    {SIGINT, "control-C", 130},
    {SIGQUIT, "control-BREAK", 1},
    {SIGHUP, "window-CLOSE", 2},
};

// The report of the event and its stack trace header come first, and no other report follows.
void expect_only_the_event_report(const RunResult& r, const Event& e) {
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, e.status);
    const std::string head = abort_line(e.word) + std::string(TRACE_HEADER);
    EXPECT_EQ(r.err.substr(0, head.size()), head);
    EXPECT_EQ(count_of(r.err, "runlib"), 1u) << r.err;
}

// Seconds since `start`.
double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A structure of `atoms` atoms in a line along x, shifted by `shift`.
std::string structure(int atoms, double shift) {
    std::string s = std::to_string(atoms) + "\ncomment\n";
    for (int i = 0; i < atoms; ++i) {
        s += (i % 2 == 0 ? "C " : "H ") + std::to_string(i * 1.1 + shift) + " " +
             std::to_string(shift) + " " + std::to_string(-shift) + "\n";
    }
    return s;
}

// Three structures at points 1, `last` / 2 and `last`.
void make_job(const TempDir& dir, int atoms, int last) {
    test::write_file(dir.file("a.xyz"), structure(atoms, 0.0));
    test::write_file(dir.file("b.xyz"), structure(atoms, 1.5));
    test::write_file(dir.file("c.xyz"), structure(atoms, -2.25));
    test::write_file(dir.file("kivRON.ini"), "a.xyz:1\nb.xyz:" + std::to_string(last / 2) +
                                                 "\nc.xyz:" + std::to_string(last) + "\n");
}

// The files a run writes, by name, and what they hold.
std::vector<std::pair<std::string, std::string>> outputs(const TempDir& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name == "a.xyz" || name == "b.xyz" || name == "c.xyz" || name == "kivRON.ini") continue;
        files.emplace_back(name, test::read_file(entry.path().string()));
    }
    return files;
}

TEST(Interrupts, EachEventAtTheFinalPromptEndsTheRunWithItsReport) {
    TempDir reference;
    make_job(reference, 3, 6);
    const RunResult full = test::run_kivron(reference.path());
    ASSERT_EQ(full.status, 0) << full.err;
    const std::string band = test::read_file(reference.file("BAND.txt"));
    ASSERT_EQ(count_of(band, "&REPLICA"), 6u);

    for (const Event& e : EVENTS) {
        SCOPED_TRACE(std::string(e.word));
        TempDir dir;
        make_job(dir, 3, 6);
        RunOptions o;
        o.dir = dir.path();
        o.input = "";
        o.keep_input_open = true;
        Child child(o);
        ASSERT_TRUE(child.wait_for_output(PROMPT, 30));
        const auto sent = std::chrono::steady_clock::now();
        ::kill(child.pid(), e.signal);
        const RunResult r = child.finish(30);
        expect_only_the_event_report(r, e);
        // The prompt's read lets the handler through at once: it does not wait for a statement
        // to end (the 2 s a stuck statement gets) and closes the units itself.
        EXPECT_LT(since(sent), 1.0);
        EXPECT_EQ(r.out, full.out);
        EXPECT_EQ(test::read_file(dir.file("BAND.txt")), band);
    }
}

TEST(Interrupts, AnInterruptThatAlsoEndsTheInputIsNoEndOfFile) {
    // The signal goes first and standard input closes right after it, so the prompt's read ends
    // without data while the event is pending or being handled.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        TempDir dir;
        make_job(dir, 3, 4);
        RunOptions o;
        o.dir = dir.path();
        o.input = "";
        o.keep_input_open = true;
        Child child(o);
        ASSERT_TRUE(child.wait_for_output(PROMPT, 30));
        if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(round * 10));
        ::kill(child.pid(), SIGINT);
        child.close_input();
        expect_only_the_event_report(child.finish(30), EVENTS[0]);
    }
}

// Each file holds whole records only, and what it holds is what the full run wrote there first.
void expect_prefix_of(const std::string& name, const std::string& part, const std::string& full) {
    SCOPED_TRACE(name);
    ASSERT_LE(part.size(), full.size());
    EXPECT_EQ(full.compare(0, part.size(), part), 0);
    if (!part.empty()) {
        EXPECT_EQ(part.substr(part.size() - 2), "\r\n");
    }
}

TEST(Interrupts, AnInterruptInTheMiddleOfAJobLeavesWholeRecordsOnly) {
    constexpr int ATOMS = 3000;
    constexpr int LAST = 120;
    TempDir reference;
    make_job(reference, ATOMS, LAST);
    RunOptions o;
    o.dir = reference.path();
    o.input = "\n";
    Child whole(o);
    ASSERT_TRUE(whole.wait_for_output(" Generating point", 30));
    const auto first_point = std::chrono::steady_clock::now();
    const RunResult full = whole.finish(30);
    ASSERT_EQ(full.status, 0) << full.err;
    // The signal comes at moments spread over the job, as this build runs it.
    const double job_seconds = since(first_point);
    std::vector<std::pair<std::string, std::string>> expected = outputs(reference);

    for (double part : {0.0, 0.02, 0.1, 0.25, 0.5}) {
        const int delay_ms = static_cast<int>(part * job_seconds * 1000);
        SCOPED_TRACE("after " + std::to_string(delay_ms) + " ms");
        TempDir dir;
        make_job(dir, ATOMS, LAST);
        o.dir = dir.path();
        Child child(o);
        ASSERT_TRUE(child.wait_for_output(" Generating point", 30));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        const auto sent = std::chrono::steady_clock::now();
        ::kill(child.pid(), SIGINT);
        const RunResult r = child.finish(30);
        expect_only_the_event_report(r, EVENTS[0]);
        EXPECT_LT(since(sent), 1.5);
        EXPECT_EQ(full.out.compare(0, r.out.size(), r.out), 0) << "console output is no prefix";
        EXPECT_EQ(r.out.find(PROMPT), std::string::npos) << "the run was over before the signal";

        for (const auto& [name, bytes] : outputs(dir)) {
            const auto it = std::find_if(expected.begin(), expected.end(),
                                         [&](const auto& f) { return f.first == name; });
            ASSERT_NE(it, expected.end()) << name << " is not written by a full run";
            expect_prefix_of(name, bytes, it->second);
        }
    }
}

}  // namespace
}  // namespace kivron
