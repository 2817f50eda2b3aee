/*
 * Parses item ranges "START[-END][=VALUE]" against a table, from an option text or from a map file
 * of "TABLE RANGE [= VALUE]" lines, and prints a range back. ReadItemMapFile reads the file under
 * a size cap, strips a byte-order mark, CRs and # comments, and refuses control characters and
 * overlong lines. It then passes each non-blank line to ParseMapLine, which checks the word layout
 * and rebuilds a compact text for ParseItemRange. Errors name the path and line number.
 */
#include "item_ranges.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>

#include "usage_error.h"
#include "value_parsing.h"

namespace quelvan::cli {

TItemRange ParseItemRange(const TItemTable& Table, const std::string& Text, const std::string& What) {
    const size_t equals = Text.find('=');
    const std::string range = Text.substr(0, equals);
    const size_t dash = range.find('-');
    // Without a dash the range is one item; a missing '=' leaves the value 0.
    TItemRange r{&Table, ParseWord(range.substr(0, dash), What + ": START"), 1, 0};
    if (dash != std::string::npos) {
        const uint16_t end = ParseWord(range.substr(dash + 1), What + ": END");
        if (end < r.Start)
            throw EUsageError(What + ": '" + range + "' ends before it starts");
        // Computed in 32 bits so 0-65535 gives 65536; "10-19" gives Start 10, Count 10.
        r.Count = uint32_t{end} - r.Start + 1;
    }
    if (equals != std::string::npos) {
        const std::string value = Text.substr(equals + 1);
        r.Value = Table.IsBit ? (ParseBit(value, What + ": VALUE") ? 1 : 0) : ParseWord(value, What + ": VALUE");
    }
    return r;
}

namespace {
constexpr size_t MaxMapFileSize = 1 << 20;
constexpr size_t MaxMapLineLength = 1000;

// The whole file, refused when it is larger than MaxMapFileSize: a device such as /dev/zero or
// a huge file is never read into memory.
std::string ReadBounded(const std::string& Path) {
    std::ifstream file(Path, std::ios::binary);
    if (!file) throw EUsageError("--map: cannot read '" + Path + "'");
    // One byte more than the limit is requested: getting it back means the file is too large,
    // without reading the rest.
    std::string text(MaxMapFileSize + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (file.bad()) throw EUsageError("--map: cannot read '" + Path + "'");
    text.resize(static_cast<size_t>(file.gcount()));
    if (text.size() > MaxMapFileSize) throw EUsageError("--map: '" + Path + "' is larger than 1 MiB");
    return text;
}

std::vector<std::string> Words(const std::string& Text) {
    std::vector<std::string> words;
    std::string word;
    // The appended space flushes the last word; only spaces and tabs separate words.
    for (const char c : Text + ' ') {
        if (c != ' ' && c != '\t') {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

// One line without its comment: "TABLE RANGE [= VALUE]", blanks only between those parts.
TItemRange ParseMapLine(const std::string& Line, const std::string& Where) {
    const size_t equals = Line.find('=');
    const std::vector<std::string> left = Words(Line.substr(0, equals));
    if (left.empty()) throw EUsageError(Where + ": '=' without a table and range");
    const std::string& name = left[0];
    const TItemTable* table = FindItemTable(name);
    if (!table) throw EUsageError(Where + ": unknown table '" + name + "' (coils, inputs, holding, input-registers)");
    if (left.size() < 2) throw EUsageError(Where + ": '" + name + "' needs a range, e.g. " + name + " 0-99");
    if (left.size() > 2)
        throw EUsageError(Where + ": expected 'TABLE START[-END] [= VALUE]', found '" + left[2] + "' after the range");
    std::string range = left[1];
    if (equals != std::string::npos) {
        const std::vector<std::string> right = Words(Line.substr(equals + 1));
        if (right.empty()) throw EUsageError(Where + ": no value after '='");
        if (right.size() > 1)
            throw EUsageError(Where + ": one value after '=', found '" + right[1] + "' after '" + right[0] + "'");
        // Rebuilt without blanks: "holding 5 = 7" reaches ParseItemRange as "5=7".
        range += "=" + right[0];
    }
    return ParseItemRange(*table, range, Where);
}

// A control character in a message would garble it (a NUL would cut it short): it is named by
// its code instead, before any part of the line is quoted.
void RefuseControlCharacters(const std::string& Line, const std::string& Where) {
    for (size_t i = 0; i < Line.size(); ++i) {
        const auto c = static_cast<unsigned char>(Line[i]);
        if (c < 0x20 && c != '\t') {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", c);
            throw EUsageError(Where + ": control character " + code + " in column " + std::to_string(i + 1));
        }
    }
}
}  // namespace

std::vector<TItemRange> ReadItemMapFile(const std::string& Path) {
    std::string text = ReadBounded(Path);
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // an editor's UTF-8 byte-order mark
    std::vector<TItemRange> ranges;
    size_t begin = 0;
    for (int number = 1; begin < text.size(); ++number) {
        // A last line with no newline ends at the text's end.
        const size_t end = std::min(text.find('\n', begin), text.size());
        std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        const std::string where = Path + ":" + std::to_string(number);
        // Measured before CR and comment are stripped, so the whole raw line counts.
        if (line.size() > MaxMapLineLength)
            throw EUsageError(where + ": longer than " + std::to_string(MaxMapLineLength) + " characters");
        if (!line.empty() && line.back() == '\r') line.pop_back();  // written on Windows
        // With no '#', find gives npos and the whole line is kept.
        line = line.substr(0, line.find('#'));
        RefuseControlCharacters(line, where);
        if (Words(line).empty()) continue;
        ranges.push_back(ParseMapLine(line, where));
    }
    return ranges;
}

std::string DescribeItemRange(const TItemRange& R) {
    std::string s = std::string(R.Table->Name) + " " + std::to_string(R.Start);
    if (R.Count > 1) s += "-" + std::to_string(R.Start + R.Count - 1);
    return s + " = " + std::to_string(R.Value);
}

}  // namespace quelvan::cli
