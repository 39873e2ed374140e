#include "VKZ/UpdateManager/Core/ManagerConstructorTable.h"

#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace VKZ::UpdateManager::Core;

namespace {

// The program's own table makes WinGet, Chocolatey and Scoop once under "Windows", then npm and the global
// .NET tools once under "Global", Windows PowerShell's modules and PowerShell 7's resources once each, pip once per
// "python" environment and the .NET tools once per "dotnet" project, in the list's order, whatever other kinds stand
// between them.
TEST(ManagerConstructorTable, TheProgramsRowsMakeTheFixedManagersOnceAndPipAndDotNetToolsPerEnvironment) {
    const ManagerConstructorTable table(ManagerConstructorTable::BuiltInRows());
    const auto candidates = table.Construct({
        {"python", "/opt/py311/bin/python3", ""},
        {"dotnet", "/work/project", "/work/project/.config/dotnet-tools.json"},
        {"Python", "/opt/other/bin/python3", ""},
        {"python", "/home/u/venv/bin/python", ""},
    });
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& candidate : candidates) {
        seen.emplace_back(candidate.Manager->Id(), candidate.Environment);
    }
    const std::vector<std::pair<std::string, std::string>> expected{
        {"winget", "Windows"},
        {"chocolatey", "Windows"},
        {"scoop", "Windows"},
        {"npm", "Global"},
        {"dotnet-tool", "Global"},
        {"winps", "Windows PowerShell"},
        {"pwsh", "PowerShell 7"},
        {"pip", "Python 1: /opt/py311/bin/python3"},
        {"dotnet-tool", "Projekt 1: /work/project"},
        {"pip", "Python 2: /home/u/venv/bin/python"},
    };
    EXPECT_EQ(seen, expected);
}

} // namespace
