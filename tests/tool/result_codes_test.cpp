// The one table of result code names, python/kelvra_avi/result_codes.txt,
// against what it names and against the tool built from it: every code
// the public header defines is a row with the same value and name, and
// every code row is in the header; the system error rows are the error
// numbers the library names in src/platform/result.h, each described by
// its constant's name; and the tool's CodeName gives every row's name.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "result_names.h"

namespace {

constexpr uint32_t kSystemBase = 0x80070000u;

struct Row {
    int line = 0;
    bool system = false;
    uint32_t value = 0;  // the HRESULT, 0x80070000 | number for a system error
    std::string name;    // a code's name or a system error's description
};

std::vector<std::string> Lines(const char* path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.is_open()) << path;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The words of a line, split at blanks.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

bool AllOf(const std::string& text, int (*is)(int)) {
    for (const char c : text)
        if (!is(static_cast<unsigned char>(c))) return false;
    return true;
}

int IsNameChar(int c) { return std::isupper(c) || std::isdigit(c) || c == '_'; }
int IsAsciiAlnum(int c) { return c < 0x80 && std::isalnum(c); }
int IsDescriptionChar(int c) { return IsAsciiAlnum(c) || c == ' ' || c == '-'; }

// NAME: capitals, digits and '_', beginning with a capital.
bool IsName(const std::string& word) {
    return !word.empty() && std::isupper(static_cast<unsigned char>(word[0])) &&
           AllOf(word, IsNameChar);
}

// A decimal number without leading zeros, at most `max`.
bool ParseDecimal(const std::string& word, uint32_t max, uint32_t* value) {
    if (word.empty() || word.size() > 9 || word[0] == '0' || !AllOf(word, isdigit)) return false;
    const unsigned long n = std::stoul(word);
    if (n > max) return false;
    *value = static_cast<uint32_t>(n);
    return true;
}

// "0x" and `digits` hexadecimal digits (any number when 0).
bool ParseHex(const std::string& word, size_t digits, uint32_t* value) {
    const std::string hex = word.substr(std::min<size_t>(2, word.size()));
    if (word.rfind("0x", 0) != 0 || hex.empty() || hex.size() > 8 ||
        (digits != 0 && hex.size() != digits) || !AllOf(hex, isxdigit))
        return false;
    *value = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
    return true;
}

// What follows the first two words of a line, without the blanks around it.
std::string Rest(const std::string& line) {
    size_t at = 0;
    for (int word = 0; word < 2; ++word) {
        at = line.find_first_not_of(" \t", at);
        at = line.find_first_of(" \t", at);
        if (at == std::string::npos) return "";
    }
    const size_t begin = line.find_first_not_of(" \t", at);
    if (begin == std::string::npos) return "";
    return line.substr(begin, line.find_last_not_of(" \t") + 1 - begin);
}

// The rows as the table's own comment describes them; a line that is
// none of a blank line, a comment or a row is a failure of its own.
std::vector<Row> TableRows() {
    std::vector<Row> rows;
    const std::vector<std::string> lines = Lines(KELVRA_RESULT_CODES_FILE);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string> words = Words(lines[i]);
        if (words.empty() || words[0][0] == '#') continue;
        Row row;
        row.line = static_cast<int>(i + 1);
        bool read = false;
        if (words[0] == "code") {
            read = words.size() == 3 && ParseHex(words[1], 8, &row.value) && IsName(words[2]);
            if (read) row.name = words[2];
        } else if (words[0] == "system" && words.size() >= 3) {
            uint32_t number = 0;
            row.system = true;
            row.name = Rest(lines[i]);
            // Letters, digits, blanks and '-', beginning and ending with a
            // letter or digit.
            read = ParseDecimal(words[1], 0xFFFF, &number) && AllOf(row.name, IsDescriptionChar) &&
                   IsAsciiAlnum(static_cast<unsigned char>(row.name.front())) &&
                   IsAsciiAlnum(static_cast<unsigned char>(row.name.back()));
            row.value = kSystemBase | number;
        }
        if (read) {
            rows.push_back(row);
        } else {
            ADD_FAILURE() << "result_codes.txt:" << row.line << " is no row: " << lines[i];
        }
    }
    return rows;
}

// `#define NAME KELVRA_HRESULT(0x...u)`: the result codes of the header.
std::map<std::string, uint32_t> HeaderCodes() {
    const std::string before = "KELVRA_HRESULT(";
    const std::string after = "u)";
    std::map<std::string, uint32_t> codes;
    for (const std::string& line : Lines(KELVRA_HEADER_FILE)) {
        const std::vector<std::string> words = Words(line);
        if (words.size() != 3 || words[0] != "#define" || !IsName(words[1])) continue;
        const std::string& value = words[2];
        if (value.size() <= before.size() + after.size() || value.rfind(before, 0) != 0 ||
            value.compare(value.size() - after.size(), after.size(), after) != 0)
            continue;
        uint32_t code = 0;
        const std::string hex =
            value.substr(before.size(), value.size() - before.size() - after.size());
        EXPECT_TRUE(ParseHex(hex, 0, &code)) << line;
        codes[words[1]] = code;
    }
    return codes;
}

// `inline constexpr uint32_t kErrorName = N;`: the named system error
// numbers of the library, by the words of their names ("file not found").
std::map<uint32_t, std::string> LibraryErrorNumbers() {
    const std::string prefix = "kError";
    std::map<uint32_t, std::string> numbers;
    for (const std::string& line : Lines(KELVRA_RESULT_H_FILE)) {
        const std::vector<std::string> words = Words(line);
        if (words.size() < 6 || words[0] != "inline" || words[1] != "constexpr" ||
            words[2] != "uint32_t" || words[3].rfind(prefix, 0) != 0 || words[4] != "=" ||
            words[5].back() != ';')
            continue;
        uint32_t number = 0;
        EXPECT_TRUE(ParseDecimal(words[5].substr(0, words[5].size() - 1), 0xFFFF, &number)) << line;
        std::string named;
        for (const char c : words[3].substr(prefix.size())) {
            if (std::isupper(static_cast<unsigned char>(c)) && !named.empty()) named += ' ';
            named += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        numbers[number] = named;
    }
    return numbers;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Hex(uint32_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << std::uppercase << value;
    return out.str();
}

TEST(ResultCodeTable, EveryValueAndNameHasOneRow) {
    const std::vector<Row> rows = TableRows();
    ASSERT_FALSE(rows.empty());
    std::set<uint32_t> values;
    std::set<std::string> names;
    for (const Row& row : rows) {
        // The tool takes the first row of a value: a second would never show.
        EXPECT_TRUE(values.insert(row.value).second)
            << "result_codes.txt:" << row.line << ": " << Hex(row.value) << " again";
        EXPECT_TRUE(names.insert(row.name).second)
            << "result_codes.txt:" << row.line << ": " << row.name << " again";
    }
}

TEST(ResultCodeTable, CodeRowsAreTheHeadersCodes) {
    const std::map<std::string, uint32_t> header = HeaderCodes();
    std::map<std::string, uint32_t> table;
    for (const Row& row : TableRows())
        if (!row.system) table[row.name] = row.value;
    for (const auto& [name, value] : header) {
        const auto found = table.find(name);
        if (found == table.end()) {
            ADD_FAILURE() << name << " (" << Hex(value) << ") of the header has no row";
        } else {
            EXPECT_EQ(Hex(found->second), Hex(value)) << name;
        }
    }
    for (const auto& [name, value] : table) {
        EXPECT_TRUE(header.contains(name))
            << "row " << name << " (" << Hex(value) << ") is no code of the header";
    }
}

TEST(ResultCodeTable, SystemRowsAreTheLibrarysNamedErrorNumbers) {
    const std::map<uint32_t, std::string> library = LibraryErrorNumbers();
    ASSERT_FALSE(library.empty());
    std::map<uint32_t, const Row*> byValue;
    const std::vector<Row> rows = TableRows();
    for (const Row& row : rows) byValue[row.value] = &row;
    for (const auto& [number, words] : library) {
        const auto found = byValue.find(kSystemBase | number);
        if (found == byValue.end()) {
            ADD_FAILURE() << "system error " << number << " (" << words << ") has no row";
        } else if (found->second->system) {
            EXPECT_EQ(Lower(found->second->name), words) << "system error " << number;
        }
        // Otherwise a code of the header stands for the number, as
        // E_INVALIDARG does for 87.
    }
    for (const Row& row : rows) {
        if (!row.system) continue;
        EXPECT_TRUE(library.contains(row.value & 0xFFFFu))
            << "result_codes.txt:" << row.line << ": system error " << (row.value & 0xFFFFu)
            << " is no kError constant of result.h";
    }
}

TEST(ResultCodeTable, TheToolNamesEveryRow) {
    for (const Row& row : TableRows()) {
        EXPECT_EQ(kelvra::tool::CodeName(static_cast<HRESULT>(row.value)), row.name)
            << "result_codes.txt:" << row.line;
    }
}

}  // namespace
