// The project's pages (README.md, CONTRIBUTING.md, docs/): every link between them leads to a
// file and heading that exist, and prose fits 100 columns.
#include "config.h"
#include "files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The page's lines outside code (fenced or indented), with their numbers from 1.
std::vector<std::pair<int, std::string>> textLines(const fs::path& page) {
    std::vector<std::pair<int, std::string>> text;
    bool code = false;
    int number = 0;
    for (const std::string& line : harness::split(harness::readFile(page))) {
        ++number;
        if (line.rfind("```", 0) == 0) {
            code = !code;
        } else if (!code && line.rfind("    ", 0) != 0) {
            text.emplace_back(number, line);
        }
    }
    return text;
}

// The anchors a page's headings get, as the project's host makes them: lower case, blanks
// become hyphens, and what is neither a letter, a digit, a hyphen nor an underscore is dropped.
std::set<std::string> anchors(const fs::path& file) {
    std::set<std::string> found;
    for (const auto& [number, line] : textLines(file)) {
        if (line.empty() || line[0] != '#') {
            continue;
        }
        std::string anchor;
        for (const char c : line.substr(line.find_first_not_of('#'))) {
            const auto u = static_cast<unsigned char>(c);
            if (c == ' ') {
                anchor += '-';
            } else if (std::isalnum(u) != 0 || c == '-' || c == '_' || u >= 0x80) {
                anchor += static_cast<char>(std::tolower(u));
            }
        }
        found.insert(anchor.substr(anchor.find_first_not_of('-')));
    }
    return found;
}

// Each link on the page whose file or heading does not exist, as "line N: target".
std::vector<std::string> brokenLinks(const fs::path& page) {
    static const std::regex link(R"(\]\(([^)\s]+)\))");
    std::vector<std::string> broken;
    for (const auto& [number, line] : textLines(page)) {
        for (std::sregex_iterator it(line.begin(), line.end(), link), end; it != end; ++it) {
            const std::string target = (*it)[1];
            if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) {
                continue;
            }
            const auto hash = target.find('#');
            const std::string path = target.substr(0, hash);
            const fs::path file = path.empty() ? page : page.parent_path() / path;
            if (!fs::exists(file) ||
                (hash != std::string::npos && !anchors(file).contains(target.substr(hash + 1)))) {
                broken.push_back("line " + std::to_string(number) + ": " + target);
            }
        }
    }
    return broken;
}

// Prose lines (not tables or code) wider than 100 columns, as "line N".
std::vector<std::string> wideLines(const fs::path& page) {
    std::vector<std::string> wide;
    for (const auto& [number, line] : textLines(page)) {
        if (line.rfind('|', 0) == 0) {
            continue;
        }
        // Columns are characters: UTF-8's continuation bytes take none.
        const auto columns = std::count_if(line.begin(), line.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
        });
        if (columns > 100) {
            wide.push_back("line " + std::to_string(number));
        }
    }
    return wide;
}

std::vector<fs::path> pages() {
    const fs::path top = harness::config::sourceFolder;
    std::vector<fs::path> all{top / "README.md", top / "CONTRIBUTING.md"};
    for (const auto& entry : fs::directory_iterator(top / "docs")) {
        if (entry.path().extension() == ".md") {
            all.push_back(entry.path());
        }
    }
    return all;
}

TEST(Documents, AMissingPageOrHeadingIsFound) {
    const fs::path dir = fs::path(testing::TempDir()) / "documents-test";
    fs::create_directories(dir / "docs");
    std::ofstream(dir / "docs/other.md") << "# Other page\n\n## Its part, one\n";
    std::ofstream(dir / "page.md") << "# The page\n\n"
                                      "[fine](docs/other.md) [fine](docs/other.md#its-part-one)\n"
                                      "[here](#the-page) [web](https://example.org/x)\n"
                                      "[gone](docs/none.md) [no heading](docs/other.md#none)\n"
                                      "```\n[in code](nowhere.md)\n```\n";
    EXPECT_EQ(brokenLinks(dir / "page.md"),
              (std::vector<std::string>{"line 5: docs/none.md", "line 5: docs/other.md#none"}));
    fs::remove_all(dir);
}

TEST(Documents, EveryLinkResolvesAndProseFits100Columns) {
    for (const fs::path& page : pages()) {
        SCOPED_TRACE(page.string());
        EXPECT_EQ(brokenLinks(page), std::vector<std::string>{});
        EXPECT_EQ(wideLines(page), std::vector<std::string>{});
    }
}

// The README's install line for making the package names what common/packages.sh lists, which
// the scripts install and CMake's messages name.
TEST(Documents, TheReadmeNamesThePackagesToolsAsTheScriptsList) {
    const fs::path top = harness::config::sourceFolder;
    std::smatch listed;
    const std::string packages = harness::readFile(top / "common/packages.sh");
    ASSERT_TRUE(
        std::regex_search(packages, listed, std::regex(R"(\npackage_packages=\(([^)]*)\))")));
    EXPECT_NE(harness::readFile(top / "README.md").find("sudo apt-get install " + listed[1].str()),
              std::string::npos)
        << listed[1];
}

} // namespace
