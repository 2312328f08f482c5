// The structure fuzzer's kept inputs, run through its harness in the normal test build.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fuzz/structure_harness.h"
#include "support/test_support.h"

namespace kivron {
namespace {

TEST(StructureCorpus, EveryKeptInputPassesTheHarness) {
    const std::filesystem::path dir =
        std::filesystem::path(test::source_dir()) / "tests/fuzz/corpus/structure";
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string bytes = test::read_file(entry.path().string());
        SCOPED_TRACE(entry.path().filename().string());
        fuzz::run_structure_case(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++files;
    }
    EXPECT_GT(files, 0u) << "no corpus in " << dir;
}

}  // namespace
}  // namespace kivron
