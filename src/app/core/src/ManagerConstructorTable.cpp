/*
 * Turns a table of rows into constructed package managers, each paired with a display label. A row
 * holds a kind, a label and a function that makes the manager, so nothing is constructed until
 * Construct runs. Current supplies the table: the override in Slot if one is set, otherwise the
 * table made from BuiltInRows. Construct then takes the fixed rows first and matches the caller's
 * environment selections against the remaining rows by kind.
 */
#include "VKZ/UpdateManager/Core/ManagerConstructorTable.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/PackageEngine/Chocolatey/Chocolatey.h"
#include "Lumapak/PackageEngine/DotNet/DotNet.h"
#include "Lumapak/PackageEngine/Npm/Npm.h"
#include "Lumapak/PackageEngine/Pip/Pip.h"
#include "Lumapak/PackageEngine/PowerShell/PowerShell.h"
#include "Lumapak/PackageEngine/PowerShell/PowerShell7.h"
#include "Lumapak/PackageEngine/Scoop/Scoop.h"
#include "Lumapak/PackageEngine/WinGet/WinGet.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace VKZ::UpdateManager::Core {

// The static lives inside the function, so it is created on first use and other static
// initialisers may call this in any order.
Lumapak::Core::Runtime::OverrideSlot<const ManagerConstructorTable>& ManagerConstructorTable::Slot() {
    static Lumapak::Core::Runtime::OverrideSlot<const ManagerConstructorTable> slot;
    return slot;
}

// The slot is read on each call, so an override counts from the next call on. The caller gets a
// reference and no ownership: the built-in table lasts until the program ends, an override only as
// long as its owner keeps it.
const ManagerConstructorTable& ManagerConstructorTable::Current() {
    if (const auto* table = Slot().Get()) {
        return *table;
    }
    static const ManagerConstructorTable builtIn(BuiltInRows());
    return builtIn;
}

std::vector<ManagerConstructorRow> ManagerConstructorTable::BuiltInRows() {
    // The list's order is fixed; a manager's row takes its place here once its library is linked:
    //   fixed rows, in this order:
    //     1 WinGet                          "Windows"
    //     2 Chocolatey                      "Windows"
    //     3 Scoop                           "Windows"
    //     4 npm, global packages            "Global"
    //     5 .NET tools, global (no project) "Global"
    //     6 Windows PowerShell modules      "Windows PowerShell"
    //     7 PowerShell 7 resources          "PowerShell 7"
    //   environment rows:
    //     "python"  pip for the interpreter at Path               "Python "
    //     "dotnet"  .NET tools of the project Path, ManifestPath  "Projekt "
    // Rows of managers this program does not have yet are absent.
    std::vector<ManagerConstructorRow> rows;
    // Labels are not unique: the first three rows share "Windows", so a label alone does not tell
    // which manager a candidate holds.
    rows.push_back({"", "Windows", [](const EnvironmentSelection&) -> ManagerConstructorRow::ManagerPtr {
                        return std::make_shared<Lumapak::PackageEngine::WinGet::WinGet>();
                    }});
    rows.push_back({"", "Windows", [](const EnvironmentSelection&) -> ManagerConstructorRow::ManagerPtr {
                        return std::make_shared<Lumapak::PackageEngine::Chocolatey::Chocolatey>();
                    }});
    rows.push_back({"", "Windows", [](const EnvironmentSelection&) -> ManagerConstructorRow::ManagerPtr {
                        return std::make_shared<Lumapak::PackageEngine::Scoop::Scoop>();
                    }});
    rows.push_back({"", "Global", [](const EnvironmentSelection&) -> ManagerConstructorRow::ManagerPtr {
                        return std::make_shared<Lumapak::PackageEngine::Npm::Npm>();
                    }});
    rows.push_back({"", "Global", [](const EnvironmentSelection&) -> ManagerConstructorRow::ManagerPtr {
                        return std::make_shared<Lumapak::PackageEngine::DotNet::DotNet>();
                    }});
    rows.push_back({"", "Windows PowerShell", [](const EnvironmentSelection&) -> ManagerConstructorRow::ManagerPtr {
                        return std::make_shared<Lumapak::PackageEngine::PowerShell::PowerShell>();
                    }});
    rows.push_back({"", "PowerShell 7", [](const EnvironmentSelection&) -> ManagerConstructorRow::ManagerPtr {
                        return std::make_shared<Lumapak::PackageEngine::PowerShell::PowerShell7>();
                    }});
    // The label ends in a blank because Construct appends a number and the path to it directly.
    rows.push_back(
        {"python", "Python ", [](const EnvironmentSelection& selection) -> ManagerConstructorRow::ManagerPtr {
             return std::make_shared<Lumapak::PackageEngine::Pip::Pip>(Lumapak::Platform::PathFromUtf8(selection.Path));
         }});
    rows.push_back(
        {"dotnet", "Projekt ", [](const EnvironmentSelection& selection) -> ManagerConstructorRow::ManagerPtr {
             // Stays without a value when the selection names no manifest, so the constructor
             // receives "none" and not an empty path.
             std::optional<std::filesystem::path> manifest;
             if (!selection.ManifestPath.empty()) {
                 manifest = selection.ManifestPath;
             }
             return std::make_shared<Lumapak::PackageEngine::DotNet::DotNet>(
                 Lumapak::Platform::PathFromUtf8(selection.Path), manifest);
         }});
    return rows;
}

// The result order is fixed rows in table order, then environments in the order given. A selection
// whose kind matches no row yields no candidate.
std::vector<ManagerConstructorTable::Candidate> ManagerConstructorTable::Construct(
    const std::vector<EnvironmentSelection>& environments) const {
    std::vector<Candidate> candidates;
    for (const auto& row : rows_) {
        if (row.IsFixed()) {
            candidates.push_back({row.Construct(EnvironmentSelection{}), row.Label});
        }
    }
    // Numbers run per kind and start at 1: the kinds python, dotnet, python give "Python 1: ...",
    // "Projekt 1: ...", "Python 2: ...". The count rises only after a match, so an unmatched
    // selection leaves no gap.
    std::map<std::string, int> numbers;
    for (const auto& selection : environments) {
        for (const auto& row : rows_) {
            if (row.IsFixed() || row.EnvironmentKind != selection.Kind) {
                continue;
            }
            const auto number = ++numbers[row.EnvironmentKind];
            candidates.push_back(
                {row.Construct(selection), row.Label + std::to_string(number) + ": " + selection.Path});
            // The first matching row wins; without this a second row of the same kind would add
            // another candidate for one selection.
            break;
        }
    }
    return candidates;
}

} // namespace VKZ::UpdateManager::Core
