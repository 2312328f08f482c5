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

// The console record of point `k`, as the job writes it before it writes the point's file.
std::string point_line(int k) {
    std::string number = std::to_string(k);
    number.insert(0, 4 - std::min<std::size_t>(4, number.size()), ' ');
    return " Generating point" + number + " : " + std::to_string(k) + ".xyz\r\n";
}

// The console record that starts the pair from given system `first` to the next.
std::string pair_line(int first) {
    return " Generating interpolated structures between given systems  " + std::to_string(first) +
           " and  " + std::to_string(first + 1) + "\r\n";
}

// The line of `name` in a folder state.
std::string state_line(const std::string& state, const std::string& name) {
    const std::size_t at = state.find("\n" + name + " ");
    if (at == std::string::npos) return name + " missing";
    return state.substr(at + 1, state.find('\n', at + 1) - at - 1);
}

TEST(Interrupts, AnInterruptInTheMiddleOfAJobLeavesWholeRecordsOnly) {
    constexpr int ATOMS = 3000;
    constexpr int LAST = 120;
    TempDir reference;
    make_job(reference, ATOMS, LAST);
    const RunResult full = test::run_kivron(reference.path());
    ASSERT_EQ(full.status, 0) << full.err;
    std::vector<std::pair<std::string, std::string>> expected = outputs(reference);

    // The signal goes as soon as the console shows the record that starts a part of the job, so
    // it comes while the job is in that part (a point file of thousands of records, or the copy
    // of a given structure into the trajectory), whatever the speed of the machine.
    const std::string moments[] = {
        pair_line(1),    // the first given structure copied into the trajectory
        point_line(2),   // the first point file
        point_line(14),  // a point well into the pair
        point_line(59),  // the last point of the first pair, before its files are closed
        pair_line(2),    // the next pair's files opened, its first structure copied
        point_line(70),  // a point of the second pair
    };
    for (const std::string& moment : moments) {
        SCOPED_TRACE("at \"" + moment.substr(0, moment.size() - 2) + "\"");
        ASSERT_NE(full.out.find(moment), std::string::npos) << "no such record in a full run";
        TempDir dir;
        make_job(dir, ATOMS, LAST);
        const std::string given = test::folder_state(dir.path());
        RunOptions o;
        o.dir = dir.path();
        o.input = "\n";
        Child child(o);
        ASSERT_TRUE(child.wait_for_output(moment, 30));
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
        // The run only reads the list and the given structures.
        const std::string after = test::folder_state(dir.path());
        for (const char* name : {"a.xyz", "b.xyz", "c.xyz", "kivRON.ini"}) {
            EXPECT_EQ(state_line(after, name), state_line(given, name));
        }
    }
}

}  // namespace
}  // namespace kivron
