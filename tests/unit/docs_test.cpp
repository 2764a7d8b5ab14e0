/*
 * docs_test.cpp - the README and the man page name the same keys.
 *
 * Every key named in the first column of the README's key table must
 * appear in doc/zorva.1, so that a key added to one is not forgotten in
 * the other. Both files are read from the source tree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_source_file(const std::string &name)
{
    std::ifstream in(std::string(ZORVA_SOURCE_DIR) + "/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

/* The man page's text as a reader sees it: font changes dropped, "\-"
 * made a plain minus, line breaks made blanks, lower case. */
std::string man_page_text(std::string roff)
{
    std::string out;
    for (size_t i = 0; i < roff.size(); i++) {
        if (roff[i] == '\\' && i + 1 < roff.size()) {
            if (roff[i + 1] == 'f' && i + 2 < roff.size()) {
                i += 2; /* \fB, \fI, \fR */
                continue;
            }
            if (roff[i + 1] == '-') {
                out += '-';
                i++;
                continue;
            }
        }
        out += roff[i] == '\n' ? ' ' : roff[i];
    }
    return lower(out);
}

/* The key names of the first column of the README's "## Keys" table: each
 * cell split at commas, with any note in brackets left out. */
std::vector<std::string> readme_keys(const std::string &readme)
{
    std::vector<std::string> keys;
    size_t at = readme.find("\n## Keys\n");
    if (at == std::string::npos)
        return keys;
    size_t end = readme.find("\n## ", at + 1);
    std::istringstream table(readme.substr(at, end - at));
    std::string row;
    while (std::getline(table, row)) {
        if (row.rfind("| ", 0) != 0 || row.rfind("| key |", 0) == 0)
            continue;
        std::string cell = row.substr(2, row.find(" |", 2) - 2);
        size_t bracket = cell.find(" (");
        if (bracket != std::string::npos)
            cell.erase(bracket, cell.find(')', bracket) + 1 - bracket);
        std::istringstream names(cell);
        std::string name;
        while (std::getline(names, name, ',')) {
            name.erase(0, name.find_first_not_of(' '));
            if (!name.empty())
                keys.push_back(lower(name));
        }
    }
    return keys;
}

} // namespace

TEST(Docs, EveryKeyOfTheReadmeTableIsInTheManPage)
{
    std::string readme = read_source_file("README.md");
    std::string man = man_page_text(read_source_file("doc/zorva.1"));
    ASSERT_FALSE(man.empty()) << "doc/zorva.1 could not be read";
    std::vector<std::string> keys = readme_keys(readme);
    ASSERT_GE(keys.size(), 20u) << "the README's key table was not found or lost its rows";
    for (const std::string &key : keys)
        EXPECT_NE(man.find(key), std::string::npos) << "the man page does not name \"" << key << "\"";
}
