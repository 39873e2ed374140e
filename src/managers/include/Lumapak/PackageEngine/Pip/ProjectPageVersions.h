#pragma once
// What a project's PEP 691 page tells about the newest release an interpreter can install, and the
// name forms used to find the page and to match its files.

#include "Lumapak/Core/Versions/PythonVersion.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::Pip {

// The newest version of the page's "versions" that is neither a pre- nor a development release
// and has a file (named for the project and that version) that is not yanked and whose
// requires-python is absent, blank, or satisfied by the interpreter; the text as the page writes
// it. None when no version qualifies. Raises InvalidDataError when the text is not JSON, and "The
// package index response does not contain a file list" / "... a version list" when the root is no
// object with a "files" / "versions" array.
std::optional<std::string> ResolveLatestCompatibleVersion(std::string_view projectName, std::string_view pageJson,
                                                          const Core::Versions::PythonVersion& interpreter);

// PEP 503: runs of '-', '_' and '.' become one '-', lower-cased, escaped as URI data
// ("Zope.Interface" -> "zope-interface").
std::string NormalizeProjectNameForUrl(std::string_view name);

// Runs of '-', '.' and '_' become one '_', letters lower-cased ("Zope.Interface-5.1.0.tar.gz" ->
// "zope_interface_5_1_0_tar_gz").
std::string NormalizeForFileMatch(std::string_view text);

// Each error from the outermost inward as "Type: message", joined with " ---> ".
std::string DescribeFailure(const std::exception_ptr& error);

} // namespace Lumapak::PackageEngine::Pip
