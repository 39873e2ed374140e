/*
 * Reads the text pip prints: package tables, configuration lines and the version banner.
 * ParsePipTable goes through the lines once, dropping notices, waiting for the dashed separator
 * and then taking rows, and reports trouble in the Problem text of its result instead of throwing.
 * The other two functions work on one text each and keep no state between calls, apart from a
 * pattern that is built once.
 */
#include "Lumapak/PackageEngine/Pip/PipOutput.h"

#include "Lumapak/Core/Text/Regex.h"
#include "Lumapak/Core/Text/Strings.h"

#include <algorithm>
#include <array>

namespace Lumapak::PackageEngine::Pip {

namespace {

namespace Text = Core::Text;

// Rows pip prints around its table; "Package" is the header, handled on its own.
constexpr std::array<std::string_view, 5> SkippedRowPrefixes = {"", "WARNING:", "[notice]", "Package", "DEPRECATION:"};
// Second fields that make a table row malformed.
constexpr std::array<std::string_view, 3> MalformedSecondFields = {"", "Ignoring", "invalid"};
constexpr std::array<std::string_view, 4> IndexConfigurationKeys = {"index-url", "extra-index-url", "no-index",
                                                                    "find-links"};

template <std::size_t N> bool IsOneOf(const std::array<std::string_view, N>& table, std::string_view value) {
    return std::find(table.begin(), table.end(), value) != table.end();
}

// The line trimmed, runs of blanks collapsed, split at blanks, empty fields dropped.
std::vector<std::string> Fields(std::string_view line) {
    std::vector<std::string> fields;
    for (auto& field : Text::Split(Text::Trim(line), ' ')) {
        if (!field.empty()) {
            fields.push_back(std::move(field));
        }
    }
    return fields;
}

bool AllDashes(const std::vector<std::string>& fields) {
    return std::all_of(fields.begin(), fields.end(), [](const std::string& field) {
        return std::all_of(field.begin(), field.end(), [](char c) { return c == '-'; });
    });
}

} // namespace

// An outdated table needs three fields a row (name, installed, latest), a plain one two. Rows read
// before or after a malformed one are kept, so a caller has to look at Problem as well as Rows.
// Empty output gives no rows and no Problem.
PipTable ParsePipTable(const std::vector<std::string>& lines, PipTableForm form) {
    const bool outdated = form == PipTableForm::Outdated;
    const std::size_t minimumFields = outdated ? 3 : 2;
    bool headerValid = false;
    bool separatorSeen = false;
    bool tableSeen = false;
    std::optional<std::string> malformed;
    PipTable table;
    for (const auto& line : lines) {
        const auto fields = Fields(line);
        if (fields.empty()) {
            continue;
        }
        if (IsOneOf(SkippedRowPrefixes, fields[0])) {
            if (fields[0] == "Package") {
                tableSeen = true;
                // The header is judged only by its leading columns, so further ones such as a type
                // column do no harm.
                headerValid = fields.size() > 1 && fields[1] == "Version" &&
                              (!outdated || (fields.size() > 2 && fields[2] == "Latest"));
            }
            continue;
        }
        // Any line that is not skipped counts as a sign of a table, so plain text without header
        // and separator ends in the header Problem below.
        tableSeen = true;
        if (!separatorSeen) {
            // Text ahead of the separator is dropped here. For an outdated table "------- -------
            // ------" passes with three fields, while two dashed fields would not.
            if (fields.size() >= minimumFields && AllDashes(fields)) {
                separatorSeen = true;
            }
            continue;
        }
        if (fields.size() >= minimumFields && !IsOneOf(MalformedSecondFields, fields[1])) {
            // In a plain table the installed version also fills the third value: "requests 2.31.0"
            // gives requests, 2.31.0, 2.31.0.
            table.Rows.push_back({fields[0], fields[1], outdated ? fields[2] : fields[1]});
        } else if (!malformed) {
            // Only the first bad line is kept for the message, and it takes precedence over a
            // header problem.
            malformed = line;
        }
    }
    if (malformed) {
        table.Problem = "Pip returned a malformed package row: " + *malformed;
    } else if (tableSeen && !(headerValid && separatorSeen)) {
        table.Problem = "Pip did not return the expected package table header.";
    }
    return table;
}

// Only the last dotted part of the key counts: "global.index-url=x" is cut to "index-url" and
// matches, while "global.timeout=60" gives "timeout" and does not. The split is at the first
// equals sign, so one inside the value changes nothing.
bool IsIndexConfigurationLine(std::string_view line) {
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
        return false;
    }
    auto key = Text::Trim(line.substr(0, equals));
    if (const auto dot = key.rfind('.'); dot != std::string_view::npos) {
        key = key.substr(dot + 1);
    }
    return std::any_of(IndexConfigurationKeys.begin(), IndexConfigurationKeys.end(),
                       [&](std::string_view known) { return Text::EqualsIgnoreCase(key, known); });
}

// A banner that ends in "(python 3.12)" gives "3.12"; text without such a bracket gives no value.
std::optional<std::string> ParseInterpreterVersion(std::string_view pipVersionText) {
    static const Text::Regex pattern(R"(\(python (?<version>[0-9]+(?:\.[0-9]+)*)\))");
    static const int group = pattern.GroupNumber("version");
    const auto match = pattern.Match(pipVersionText);
    if (const auto version = match.Group(group)) {
        return std::string(*version);
    }
    return std::nullopt;
}

} // namespace Lumapak::PackageEngine::Pip
