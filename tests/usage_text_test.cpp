// The usage text of --help is where the options and exit statuses are kept: the README's block of
// the command line and the manual page must name exactly the options (and the manual page the
// exit statuses) that kivRON --help prints.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kivron::test {
namespace {

using Names = std::set<std::string>;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The words of `text` that are options: "-x" or "--word", without the punctuation around them.
Names options_in(const std::string& text) {
    Names found;
    std::size_t i = 0;
    while (i < text.size()) {
        const bool starts = text[i] == '-' && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '[' ||
                                               text[i - 1] == '(' || text[i - 1] == '"');
        if (!starts) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-'))
            ++end;
        const std::string word = text.substr(i, end - i);
        if (word.find_first_not_of('-') != std::string::npos) found.insert(word);
        i = end;
    }
    return found;
}

std::string without_escapes(std::string text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '-') continue;
        plain += text[i];
    }
    return plain;
}

struct Usage {
    Names synopsis;  // the options of the "Usage:" lines
    Names options;   // the options that the "Options:" list describes
    Names statuses;  // the exit statuses that the "Exit status:" list gives
};

Usage usage_of_help() {
    TempDir dir;
    RunOptions o;
    o.dir = dir.path();
    o.argv = {kivron_binary(), "--help"};
    const RunResult r = run(o);
    EXPECT_EQ(r.status, 0);
    Usage usage;
    enum { synopsis, text, options, statuses } part = synopsis;
    for (const std::string& line : lines_of(r.out)) {
        if (line == "Options:") {
            part = options;
        } else if (line == "Exit status:") {
            part = statuses;
        } else if (line.empty()) {
            if (part == synopsis) part = text;
        } else if (part == synopsis) {
            const Names found = options_in(line);
            usage.synopsis.insert(found.begin(), found.end());
        } else if (part == options && line.starts_with("  -")) {
            // "  -h, --help   print ...": the names before the description's column.
            const Names found = options_in(line.substr(0, line.find("   ", 2)));
            usage.options.insert(found.begin(), found.end());
        } else if (part == statuses && line.size() > 2 && line[2] != ' ') {
            usage.statuses.insert(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    return usage;
}

TEST(UsageText, HelpListsItsOptionsAndStatuses) {
    const Usage usage = usage_of_help();
    EXPECT_EQ(usage.options, (Names{"--check", "--json", "--svg", "--idpp", "--no-pause",
                                    "--pair-atoms", "-h", "--help", "--version"}));
    // The synopsis names every option but the short form of --help.
    Names long_forms = usage.options;
    long_forms.erase("-h");
    EXPECT_EQ(usage.synopsis, long_forms);
    EXPECT_EQ(usage.statuses, (Names{"0", "1", "2", "3", "4", "130", "other"}));
}

// The README's block under "The command line": one line per way of calling kivRON, each with
// its options.
TEST(UsageText, ReadmeBlockNamesTheOptionsOfHelp) {
    const std::vector<std::string> readme = lines_of(read_file(source_dir() + "/README.md"));
    Names named;
    bool in_section = false, in_block = false, block_seen = false;
    for (const std::string& line : readme) {
        if (line.starts_with("## ")) in_section = line == "## The command line";
        if (!in_section || block_seen) continue;
        if (line.starts_with("```")) {
            block_seen = in_block;
            in_block = !in_block;
            continue;
        }
        if (in_block) {
            ASSERT_TRUE(line.starts_with("kivRON")) << line;
            // The call before the description's column: "kivRON --check --idpp   the same ...",
            // and a short form given in brackets after it: "(or -h)".
            Names found = options_in(line.substr(0, line.find("  ")));
            if (line.find("(or ") != std::string::npos) {
                const Names more = options_in(line.substr(line.find("(or ")));
                found.insert(more.begin(), more.end());
            }
            named.insert(found.begin(), found.end());
        }
    }
    ASSERT_TRUE(block_seen) << "no fenced block under \"## The command line\" in README.md";
    EXPECT_EQ(named, usage_of_help().options);
}

// The manual page: its SYNOPSIS, its OPTIONS (each a tagged paragraph) and its EXIT STATUS.
TEST(UsageText, ManualPageNamesTheOptionsAndStatusesOfHelp) {
    const std::vector<std::string> page = lines_of(read_file(source_dir() + "/man/kivRON.1"));
    Names synopsis, options, statuses;
    std::string section;
    for (std::size_t i = 0; i < page.size(); ++i) {
        const std::string& line = page[i];
        if (line.starts_with(".SH ")) {
            section = line.substr(4);
            continue;
        }
        if (section == "SYNOPSIS" && line.starts_with(".")) {
            const Names found = options_in(without_escapes(line));
            synopsis.insert(found.begin(), found.end());
        }
        // The tag of a tagged paragraph is the line after .TP.
        if (line != ".TP" || i + 1 == page.size()) continue;
        const std::string tag = without_escapes(page[i + 1]);
        const std::string words = tag.substr(tag.find(' ') + 1);
        if (section == "OPTIONS") {
            const Names found = options_in(words);
            options.insert(found.begin(), found.end());
        } else if (section == "EXIT STATUS") {
            statuses.insert(words.substr(0, words.find(' ')));
        }
    }
    const Usage usage = usage_of_help();
    EXPECT_EQ(synopsis, usage.synopsis);
    EXPECT_EQ(options, usage.options);
    EXPECT_EQ(statuses, usage.statuses);
}

}  // namespace
}  // namespace kivron::test
