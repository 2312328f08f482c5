// The relaxation's threads follow the processors the process may use: with its affinity narrowed
// to two processors (taskset, start /affinity, a batch system's binding) it starts two, not one
// per processor of the machine.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "idpp/given_band.h"
#include "record_io/process.h"

namespace kivron {
namespace {

// Narrows the affinity of the test (on Linux of its calling thread, which is what the process's
// own calls see; on Windows of the process) to its first two processors for its lifetime.
class TwoProcessors {
  public:
    TwoProcessors() {
#ifdef _WIN32
        DWORD_PTR system = 0;
        if (::GetProcessAffinityMask(::GetCurrentProcess(), &saved_, &system) == 0) return;
        DWORD_PTR narrowed = 0;
        int kept = 0;
        for (DWORD_PTR bit = 1; bit != 0 && kept < 2; bit <<= 1) {
            if ((saved_ & bit) == 0) continue;
            narrowed |= bit;
            ++kept;
        }
        if (kept == 2 && ::SetProcessAffinityMask(::GetCurrentProcess(), narrowed) != 0)
            narrowed_ = true;
#else
        CPU_ZERO(&saved_);
        if (::sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        int kept = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
            if (!CPU_ISSET(cpu, &saved_)) continue;
            CPU_SET(cpu, &narrowed);
            ++kept;
        }
        if (kept == 2 && ::sched_setaffinity(0, sizeof narrowed, &narrowed) == 0) narrowed_ = true;
#endif
    }
    ~TwoProcessors() {
        if (!narrowed_) return;
#ifdef _WIN32
        ::SetProcessAffinityMask(::GetCurrentProcess(), saved_);
#else
        ::sched_setaffinity(0, sizeof saved_, &saved_);
#endif
    }
    TwoProcessors(const TwoProcessors&) = delete;
    TwoProcessors& operator=(const TwoProcessors&) = delete;
    bool narrowed() const {
        return narrowed_;
    }

  private:
    bool narrowed_ = false;
#ifdef _WIN32
    DWORD_PTR saved_ = 0;
#else
    cpu_set_t saved_;
#endif
};

TEST(Affinity, ThreadsFollowANarrowedAffinity) {
    std::optional<std::string> omp;
    if (const char* v = std::getenv("OMP_NUM_THREADS")) omp = v;
#ifdef _WIN32
    ::_putenv_s("OMP_NUM_THREADS", "");
#else
    ::unsetenv("OMP_NUM_THREADS");
#endif
    bool narrowed = false;
    std::uint32_t cores = 0, threads = 0;
    {
        const TwoProcessors two;
        narrowed = two.narrowed();
        cores = usable_cores();
        threads = relax_settings().threads;
    }
    if (omp) {
#ifdef _WIN32
        ::_putenv_s("OMP_NUM_THREADS", omp->c_str());
#else
        ::setenv("OMP_NUM_THREADS", omp->c_str(), 1);
#endif
    }
    if (!narrowed) GTEST_SKIP() << "the affinity cannot be narrowed to two processors here";
    EXPECT_EQ(cores, 2u);
    EXPECT_EQ(threads, 2u);
}

}  // namespace
}  // namespace kivron
