/*
 * Builds interpreter paths by appending to a folder, without checking that anything exists there;
 * an install folder gets bin/python3, an environment folder bin/python.
 */
#include "Lumapak/Platform/PythonLayout.h"

namespace Lumapak::Platform {

std::filesystem::path InterpreterInInstallFolder(const std::filesystem::path& installFolder) {
    return installFolder / "bin" / "python3";
}

std::filesystem::path InterpreterInEnvironment(const std::filesystem::path& environmentFolder) {
    return environmentFolder / "bin" / "python";
}

std::vector<std::string> InterpreterCommandNames() { return {"python3", "python"}; }

} // namespace Lumapak::Platform
