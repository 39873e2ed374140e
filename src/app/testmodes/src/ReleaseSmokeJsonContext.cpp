/*
 * Turns the three test-mode reports into JSON text and puts such text on disk. Each Write overload
 * copies its report into a JSON object and hands it to one shared formatter, so the reports differ
 * only in their members. Save knows nothing of the reports: it takes finished text, so Write has
 * to come first. No state is kept between calls.
 */
#include "Lumapak/Platform/PathText.h"
#include "VKZ/UpdateManager/TestModes/TestReports.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Json/JsonWriter.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Platform/FileSystem.h"

#include <boost/json.hpp>

#include <system_error>

namespace VKZ::UpdateManager::TestModes {

namespace {

// An absent text becomes JSON null rather than a missing member, so a reader can tell "no error"
// (null) from an empty error text ("").
boost::json::value Text(const std::optional<std::string>& text) {
    return text ? boost::json::value(*text) : boost::json::value(nullptr);
}

// The line break is fixed here as CR LF for all three reports, so it does not follow the
// platform's own.
std::string Indented(const boost::json::object& object) {
    return Lumapak::Core::Json::JsonWriter::WriteIndented(object, "\r\n");
}

} // namespace

std::string ReleaseSmokeJsonContext::Write(const ElevationProbeReport& report) {
    // A boost::json::object keeps its members in the order they were inserted, so reordering these
    // assignments reorders the object.
    boost::json::object object;
    object["NativeBuild"] = report.NativeBuild;
    object["ParentAdministrator"] = report.ParentAdministrator;
    object["ChildAdministrator"] = report.ChildAdministrator;
    object["ExpectedCancellation"] = report.ExpectedCancellation;
    object["HelperPath"] = report.HelperPath;
    object["ExitCode"] = report.ExitCode;
    object["Passed"] = report.Passed;
    object["Error"] = Text(report.Error);
    return Indented(object);
}

std::string ReleaseSmokeJsonContext::Write(const GsudoUpdateProbeReport& report) {
    boost::json::object object;
    object["NativeBuild"] = report.NativeBuild;
    object["OfferedVersion"] = report.OfferedVersion;
    object["StoredCopyActivated"] = report.StoredCopyActivated;
    object["TamperedCopyBlocked"] = report.TamperedCopyBlocked;
    object["CurrentVersionNotOffered"] = report.CurrentVersionNotOffered;
    object["Passed"] = report.Passed;
    object["Error"] = Text(report.Error);
    return Indented(object);
}

std::string ReleaseSmokeJsonContext::Write(const ReleaseSmokeReport& report) {
    boost::json::object object;
    object["ProductId"] = report.ProductId;
    object["Version"] = report.Version;
    object["NativeBuild"] = report.NativeBuild;
    object["Architecture"] = report.Architecture;
    object["BaseDirectory"] = report.BaseDirectory;
    object["DataDirectory"] = report.DataDirectory;
    object["Portable"] = report.Portable;
    object["StateRoundTrip"] = report.StateRoundTrip;
    object["ProfileRoundTrip"] = report.ProfileRoundTrip;
    object["BundledElevator"] = report.BundledElevator;
    object["ElevatorPath"] = report.ElevatorPath;
    object["PlanningAndServices"] = report.PlanningAndServices;
    object["Error"] = Text(report.Error);
    return Indented(object);
}

// Reports failure through the return value: an error code from either step is logged and becomes
// false, so the caller learns that it failed but not why.
bool ReleaseSmokeJsonContext::Save(const std::filesystem::path& file, std::string_view text, bool createFolder) {
    std::error_code error;
    if (createFolder) {
        error = Lumapak::Platform::CreatePrivateFolders(file.parent_path());
    }
    // Skipped when the folder could not be made, which keeps that first error for the log instead
    // of replacing it with a follow-up one from the write.
    if (!error) {
        error = Lumapak::Platform::WriteFileAtomically(file, text);
    }
    if (error) {
        Lumapak::Core::Logging::Logger::Error("The test report " + Lumapak::Platform::PathToUtf8(file) +
                                                  " cannot be written: " + error.message(),
                                              "TestModes");
        return false;
    }
    return true;
}

} // namespace VKZ::UpdateManager::TestModes
