// A gtest matcher by std::regex, for death tests: gtest's own regular expressions are a simple
// engine on Windows. gtest reads a dead child's error stream in text mode, so its CR LF line ends
// arrive as line feeds (the job cases compare them byte for byte).
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <utility>

namespace kivron::test {

class StdRegexMatcher : public ::testing::MatcherInterface<const std::string&> {
  public:
    explicit StdRegexMatcher(std::string pattern) : text_(std::move(pattern)), re_(text_) {}
    bool MatchAndExplain(const std::string& s, ::testing::MatchResultListener*) const override {
        return std::regex_search(s, re_);
    }
    void DescribeTo(std::ostream* os) const override { *os << "matches /" << text_ << "/"; }

  private:
    std::string text_;
    std::regex re_;
};

// Matches a text in which `pattern` (ECMAScript) is found.
inline ::testing::Matcher<const std::string&> matches(std::string pattern) {
    return ::testing::MakeMatcher(new StdRegexMatcher(std::move(pattern)));
}

}  // namespace kivron::test
