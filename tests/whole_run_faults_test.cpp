// The bundled example run to its end with each call of the OS layer's table failing in turn, on
// every backend: every failure ends with the report its rules give (or a normal end where the
// failure is harmless), no file is left with a torn record, and the inputs stay as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "support/fault_rules.h"
#include "support/test_support.h"

namespace kivron {
namespace {

namespace fs = std::filesystem;
using platform::CallKind;
using platform::Repeat;
using test::KindRule;

TEST(FaultInjector, KindsAreNamed) {
    for (std::size_t k = 0; k < platform::CALL_KINDS; ++k) {
        const auto kind = static_cast<CallKind>(k);
        CallKind back{};
        ASSERT_TRUE(platform::call_kind_named(platform::call_kind_name(kind), back));
        EXPECT_EQ(back, kind);
    }
    CallKind none{};
    EXPECT_FALSE(platform::call_kind_named("unlink", none));
}

// ---------------------------------------------------------------------------------------------
// The whole run, with each call failing in turn.
// ---------------------------------------------------------------------------------------------

const std::vector<std::string> INPUTS = {"kivRON.ini", "hcn.xyz", "ts.xyz", "hnc.xyz"};

std::map<std::string, std::string> files_in(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.is_regular_file())
            files[e.path().filename().string()] = test::read_file(e.path().string());
    }
    return files;
}

// The runner's full path, taken at start-up while the current folder is the one the tests were
// started in (under wine a build path "/work/..." is a path on the current drive).
const std::string RUNNER = fs::absolute(KIVRON_FAULT_RUN_BINARY).string();

test::RunOptions runner_options(const std::string& dir, std::vector<std::string> args) {
    test::RunOptions o;
    o.dir = dir;
    o.input = "\n";
    o.argv = {RUNNER};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.timeout_seconds = 20;
    return o;
}

struct Job {
    const KindRule* rule;
    std::uint64_t nth;
    Repeat repeat;
    std::unique_ptr<test::TempDir> dir;
    std::unique_ptr<test::Child> child;
    std::string label() const {
        return std::string(platform::call_kind_name(rule->kind)) + " " + std::to_string(nth) + " " +
               rule->error + (repeat == Repeat::once ? " once" : " always");
    }
};

bool ends_on_a_record(const std::string& bytes) {
    return bytes.empty() || bytes.ends_with("\r\n");
}

class WholeRunFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        test::copy_example(reference_.path());
        inputs_ = files_in(reference_.path());
        const std::string counts_file = counts_dir_.file("counts");
        const test::RunResult r =
            test::run(runner_options(reference_.path(), {"count", counts_file}));
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.err, "");
        reference_out_ = r.out;
        outputs_ = files_in(reference_.path());
        for (const std::string& name : INPUTS)
            outputs_.erase(name);
        std::istringstream counts(test::read_file(counts_file));
        std::string name;
        std::uint64_t n = 0;
        while (counts >> name >> n) {
            CallKind kind{};
            ASSERT_TRUE(platform::call_kind_named(name, kind)) << name;
            counts_[kind] = n;
        }
        ASSERT_EQ(counts_.size(), platform::CALL_KINDS);
        ASSERT_GT(counts_[CallKind::write], 0u);
    }

    void check(const Job& job, const test::RunResult& r) {
        SCOPED_TRACE(job.label());
        ASSERT_FALSE(r.timed_out);
        ASSERT_EQ(r.signal, 0) << r.err;
        const bool harmless = job.repeat == Repeat::once && job.nth <= job.rule->harmless_first;
        const std::set<int> allowed = harmless                     ? std::set<int>{0}
                                      : job.repeat == Repeat::once ? job.rule->once
                                                                   : job.rule->always;
        EXPECT_TRUE(allowed.count(r.status)) << "status " << r.status << "\n" << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;

        if (r.status == 0 || r.status == 1) {
            EXPECT_EQ(r.err, "");
        } else if (r.err.empty()) {
            // Only a write that fails for good can keep its own report from the error stream.
            EXPECT_TRUE(job.rule->kind == CallKind::write && job.repeat == Repeat::always);
        } else {
            EXPECT_TRUE(r.err.starts_with("runlib: ")) << r.err;
            // The exit status is the number of the last severe report (a refused close after a
            // report reports 28 and ends with it).
            static const std::regex SEVERE("runlib: severe \\(([0-9]+)\\): ");
            int last = -1;
            for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), SEVERE);
                 it != std::sregex_iterator(); ++it)
                last = std::stoi((*it)[1]);
            EXPECT_EQ(last, r.status) << r.err;
        }

        const auto files = files_in(job.dir->path());
        for (const auto& [name, bytes] : files) {
            if (inputs_.count(name)) {
                EXPECT_EQ(bytes, inputs_.at(name)) << name << " changed";
                continue;
            }
            ASSERT_TRUE(outputs_.count(name)) << name << " is no file of the run";
            EXPECT_TRUE(ends_on_a_record(bytes)) << name << " ends in a torn record";
            EXPECT_EQ(outputs_.at(name).compare(0, bytes.size(), bytes), 0)
                << name << " is no beginning of the file a normal run writes";
        }
        if (r.status == 0 && job.rule->kind != CallKind::read) {
            // A harmless failure leaves the run as it would have been.
            EXPECT_EQ(r.out, reference_out_);
            for (const auto& [name, bytes] : outputs_) {
                EXPECT_TRUE(files.count(name)) << name;
                if (files.count(name)) {
                    EXPECT_EQ(files.at(name), bytes) << name;
                }
            }
        }
        if (r.status == 1) {
            EXPECT_NE(r.out.find(" Error: Unable to find "), std::string::npos);
        }
    }

    test::TempDir reference_, counts_dir_;
    std::map<std::string, std::string> inputs_, outputs_;
    std::string reference_out_;
    std::map<CallKind, std::uint64_t> counts_;
};

TEST_F(WholeRunFaults, EveryCallOfTheRunFailingInTurn) {
    std::vector<Job> jobs;
    for (const KindRule& rule : test::whole_run_fault_rules()) {
        // The event thread's poll is made at a moment of its own: the count run may end before.
        const std::uint64_t calls = rule.kind == CallKind::poll
                                        ? std::max<std::uint64_t>(counts_[rule.kind], 1)
                                        : counts_[rule.kind];
        for (std::uint64_t nth = 1; nth <= calls; ++nth) {
            for (Repeat repeat : {Repeat::once, Repeat::always})
                jobs.push_back(Job{&rule, nth, repeat, nullptr, nullptr});
        }
    }
    // A few children at a time.
    constexpr std::size_t AT_ONCE = 8;
    for (std::size_t first = 0; first < jobs.size(); first += AT_ONCE) {
        const std::size_t end = std::min(jobs.size(), first + AT_ONCE);
        for (std::size_t i = first; i < end; ++i) {
            Job& job = jobs[i];
            job.dir = std::make_unique<test::TempDir>();
            test::copy_example(job.dir->path());
            job.child = std::make_unique<test::Child>(runner_options(
                job.dir->path(),
                {std::string(platform::call_kind_name(job.rule->kind)), std::to_string(job.nth),
                 job.rule->error, job.repeat == Repeat::once ? "once" : "always"}));
        }
        for (std::size_t i = first; i < end; ++i) {
            Job& job = jobs[i];
            check(job, job.child->finish(20));
            job.child.reset();
            job.dir.reset();
        }
    }
}

}  // namespace
}  // namespace kivron
