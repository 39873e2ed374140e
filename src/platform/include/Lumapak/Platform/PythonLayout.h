#pragma once
// Where a Python installation keeps its interpreter, mapped to this platform. The discovery rules
// are written for the Windows layout (python.exe at the top of an install folder, Scripts\python.exe
// in a virtual environment, python.exe at the top of a conda environment); on Linux an install folder
// keeps it as bin/python3 and an environment as bin/python, one folder below the environment, which
// the rules' look at the interpreter's folder and the folder above it already cover.

#include <filesystem>
#include <string>
#include <vector>

namespace Lumapak::Platform {

// The interpreter of an installation in `installFolder` (Windows: installFolder\python.exe; Linux:
// installFolder/bin/python3).
std::filesystem::path InterpreterInInstallFolder(const std::filesystem::path& installFolder);

// The interpreter of a virtual or conda environment rooted at `environmentFolder` (Windows:
// Scripts\python.exe for a virtual environment; Linux: bin/python for both).
std::filesystem::path InterpreterInEnvironment(const std::filesystem::path& environmentFolder);

// The file names an interpreter has on the search path, in order of preference: on Linux the
// exact names "python3" and "python" (no executable extensions apply); Windows searches "python"
// with its executable extensions.
std::vector<std::string> InterpreterCommandNames();

} // namespace Lumapak::Platform
