// The surroundings the relaxed band asks the OS about: environment values, usable processors,
// the monotonic clock, and the thread count taken from them.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#endif

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "idpp/given_band.h"
#include "record_io/process.h"

namespace kivron::test {
namespace {

// Sets (or, with nullopt, removes) an environment variable of this process for one scope.
class EnvironmentGuard {
  public:
    EnvironmentGuard(const char* name, std::optional<std::string> value) : name_(name) {
        std::string old;
        if (environment_value(name, old)) old_ = old;
        set(value);
    }
    ~EnvironmentGuard() { set(old_); }
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

  private:
    void set(const std::optional<std::string>& value) {
#ifdef _WIN32
        ::SetEnvironmentVariableA(name_, value ? value->c_str() : nullptr);
#else
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
#endif
    }
    const char* name_;
    std::optional<std::string> old_;
};

TEST(ProcessSurroundings, EnvironmentValuesAreReadAsSet) {
    {
        EnvironmentGuard set("KIVRON_TEST_VALUE", "a b=c");
        std::string value;
        ASSERT_TRUE(environment_value("KIVRON_TEST_VALUE", value));
        EXPECT_EQ(value, "a b=c");
    }
    std::string value = "untouched";
    EXPECT_FALSE(environment_value("KIVRON_TEST_VALUE", value));
    EXPECT_EQ(value, "untouched");
}

TEST(ProcessSurroundings, CoresAndClockAreSane) {
    const std::uint32_t cores = usable_cores();
    EXPECT_GE(cores, 1u);
    const unsigned hardware = std::thread::hardware_concurrency();
    if (hardware > 0) {
        EXPECT_LE(cores, hardware);
    }
    const std::uint64_t start = monotonic_milliseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const std::uint64_t elapsed = monotonic_milliseconds() - start;
    EXPECT_GE(elapsed, 50u);
    EXPECT_LT(elapsed, 10000u);
}

// OMP_NUM_THREADS counts when it is a positive integer and nothing else; otherwise every usable
// processor works.
TEST(RelaxSettings, ThreadsComeFromOmpNumThreadsOrTheUsableCores) {
    const std::uint32_t cores = usable_cores();
    struct Case {
        std::optional<std::string> value;
        std::uint32_t threads;
    };
    const Case cases[] = {
        {"1", 1},      {"3", 3},      {"64", 64},    {std::nullopt, cores},
        {"", cores},   {"0", cores},  {"-2", cores}, {"4,2", cores},
        {" 4", cores}, {"4 ", cores}, {"x", cores},  {"99999999999", cores},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? "OMP_NUM_THREADS=\"" + *c.value + "\"" : "OMP_NUM_THREADS unset");
        EnvironmentGuard set("OMP_NUM_THREADS", c.value);
        EXPECT_EQ(relax_settings().threads, c.threads);
    }
}

}  // namespace
}  // namespace kivron::test
