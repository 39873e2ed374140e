#pragma once
// Readers of pip's printed output: the column tables of "pip list" and "pip list --outdated", the
// lines of "pip config list", and the interpreter version inside "pip --version". Pure functions
// over outside input: they never raise for what pip prints.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Pip {

enum class PipTableForm {
    // Package, Version; at least two fields per row.
    Installed,
    // Package, Version, Latest (a fourth column ignored); at least three fields per row.
    Outdated,
};

struct PipTableRow {
    std::string Id;
    std::string Version;
    // The Version in installed form, the Latest column in outdated form.
    std::string NewVersion;

    bool operator==(const PipTableRow&) const = default;
};

struct PipTable {
    std::vector<PipTableRow> Rows;
    // Set when the table is not whole: "Pip returned a malformed package row: " + the first such
    // line as read, or "Pip did not return the expected package table header.".
    std::optional<std::string> Problem;

    bool operator==(const PipTable&) const = default;
};

// Reads pip's column table. Lines starting with "WARNING:", "[notice]" or "DEPRECATION:" are
// skipped; output with no table at all is an empty, whole table.
PipTable ParsePipTable(const std::vector<std::string>& lines, PipTableForm form);

// Whether a "pip config list" line sets index-url, extra-index-url, no-index or find-links in any
// scope (the key after its last '.', ignoring case).
bool IsIndexConfigurationLine(std::string_view line);

// The interpreter version of a pip version text ("... (python 3.12)" gives "3.12"); none without one.
std::optional<std::string> ParseInterpreterVersion(std::string_view pipVersionText);

} // namespace Lumapak::PackageEngine::Pip
