// The readers of pip's output and of Python folder names over any text: the first byte picks the
// reader, the rest is its input (lines split at line feeds). None raises; a table's rows are whole
// blank-free fields, an installed row offers its own version, a report names one of its two
// reasons; a version found is digits and dots out of the text; a folder name's version is in range.

#include "FuzzSupport.h"

#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Pip/PipOutput.h"
#include "Lumapak/PackageEngine/Pip/PythonEnvironments.h"

#include <string>

using namespace Lumapak::PackageEngine::Pip;

namespace {

// Fields are split at blanks only, as pip aligns its columns with blanks; another white-space
// character (a tab) stays part of a field.
bool IsField(const std::string& field) {
    return !field.empty() && field.find(' ') == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const int reader = data[0] % 4;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto lines = Lumapak::Core::Text::Split(text, '\n');
    switch (reader) {
    case 0:
    case 1: {
        const auto form = reader == 0 ? PipTableForm::Installed : PipTableForm::Outdated;
        const auto table = ParsePipTable(lines, form);
        VKZ_FUZZ_CHECK(table.Rows.size() <= lines.size(), text);
        for (const auto& row : table.Rows) {
            VKZ_FUZZ_CHECK(IsField(row.Id) && IsField(row.Version) && IsField(row.NewVersion), text);
            VKZ_FUZZ_CHECK(form == PipTableForm::Outdated || row.NewVersion == row.Version, text);
        }
        if (table.Problem) {
            VKZ_FUZZ_CHECK(table.Problem->rfind("Pip returned a malformed package row: ", 0) == 0 ||
                               *table.Problem == "Pip did not return the expected package table header.",
                           text);
        }
        break;
    }
    case 2: {
        for (const auto& line : lines) {
            if (IsIndexConfigurationLine(line)) {
                VKZ_FUZZ_CHECK(line.find('=') != std::string::npos, line);
            }
        }
        if (const auto version = ParseInterpreterVersion(text)) {
            VKZ_FUZZ_CHECK(!version->empty() && version->find_first_not_of("0123456789.") == std::string::npos, text);
            VKZ_FUZZ_CHECK(text.find("(python " + *version + ")") != std::string::npos, text);
        }
        break;
    }
    default: {
        for (const auto& line : lines) {
            if (const auto version = PythonEnvironments::MatchInstallDirectoryName(line)) {
                VKZ_FUZZ_CHECK(version->first >= 0 && version->first <= 9, line);
                VKZ_FUZZ_CHECK(version->second >= 0 && version->second <= 999, line);
            }
        }
        break;
    }
    }
    return 0;
}
