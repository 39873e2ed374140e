/*
 * Keeps each hive's environment variables in a JSON file of its own, as an object from variable
 * name to Kind and Value. Reading and writing both take their path from StoredEnvironmentFile,
 * which prefers a folder set in the process, then the environment variable, then the hive's
 * default. Reads report trouble in the result's Error, and writes return an error code. The set
 * folders are shared state under one lock, which is not held during file access.
 */
#include "StoredEnvironmentFile.h"

#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/FileSystem.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/PathText.h"

#include <boost/json.hpp>

#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace Lumapak::Platform {

namespace {

std::mutex gFolderLock;
// Slot 0 is the machine's and slot 1 the user's, as Index gives them; an empty slot means no
// folder was set.
std::optional<fs::path> gFolders[2];

std::size_t Index(EnvironmentHive hive) { return hive == EnvironmentHive::Machine ? 0 : 1; }

const char* FileName(EnvironmentHive hive) { return hive == EnvironmentHive::Machine ? "machine.json" : "user.json"; }

fs::path DefaultFolder(EnvironmentHive hive) {
    // The variable moves both hives to the same folder, where their different file names keep them
    // apart.
    if (auto store = GetEnvironmentVariable("VKZ_ENVIRONMENT_STORE"); store && !store->empty()) {
        return PathFromUtf8(*store);
    }
    if (hive == EnvironmentHive::Machine) {
        return Detail::DefaultMachineEnvironmentFolder();
    }
    return GetKnownFolder(KnownFolder::LocalApplicationData) / "VKZ" / "Environment";
}

constexpr std::string_view KindName(StoredValueKind kind) {
    switch (kind) {
    case StoredValueKind::String: return "String";
    case StoredValueKind::ExpandString: return "ExpandString";
    case StoredValueKind::Other: break;
    }
    // Reached for Other and for a number outside the enumeration, so the function returns a name
    // in each case.
    return "Other";
}

// Never fails: a member of the wrong shape keeps its name, with kind Other and no data, so one odd
// entry does not make the whole file unreadable.
StoredEnvironmentValue ToValue(std::string name, const boost::json::value& member) {
    StoredEnvironmentValue value{std::move(name), StoredValueKind::Other, {}};
    const auto* object = member.if_object();
    if (object == nullptr) {
        return value;
    }
    const auto* kind = object->if_contains("Kind");
    const auto* data = object->if_contains("Value");
    if (kind == nullptr || !kind->is_string() || data == nullptr || !data->is_string()) {
        return value;
    }
    // Stored before the kind is known, so an entry with an unfamiliar kind such as "Binary" keeps
    // its text under Other. Writing it back gives its Kind as "Other".
    value.Data = std::string(data->get_string());
    if (kind->get_string() == "String") {
        value.Kind = StoredValueKind::String;
    } else if (kind->get_string() == "ExpandString") {
        value.Kind = StoredValueKind::ExpandString;
    }
    return value;
}

} // namespace

StoredEnvironmentRead Detail::StoredEnvironmentFailure(std::string message) {
    StoredEnvironmentRead read;
    read.Error = std::move(message);
    return read;
}

fs::path StoredEnvironmentFile(EnvironmentHive hive) {
    std::optional<fs::path> folder;
    {
        std::lock_guard lock(gFolderLock);
        // Copied so that the lock is released before the default folder is worked out.
        folder = gFolders[Index(hive)];
    }
    return folder.value_or(DefaultFolder(hive)) / FileName(hive);
}

// Passing nullopt clears the set folder, and the variable or the default applies again.
void SetStoredEnvironmentFolder(EnvironmentHive hive, std::optional<fs::path> folder) {
    std::lock_guard lock(gFolderLock);
    gFolders[Index(hive)] = std::move(folder);
}

std::string_view HiveName(EnvironmentHive hive) {
    return hive == EnvironmentHive::Machine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// True only for a folder chosen in the process or through the variable; falling back to the
// default does not count.
bool Detail::StoredEnvironmentFolderIsSet(EnvironmentHive hive) {
    {
        std::lock_guard lock(gFolderLock);
        if (gFolders[Index(hive)]) {
            return true;
        }
    }
    const auto store = GetEnvironmentVariable("VKZ_ENVIRONMENT_STORE");
    return store && !store->empty();
}

StoredEnvironmentRead Detail::ReadStoredEnvironmentFile(EnvironmentHive hive) {
    const fs::path file = StoredEnvironmentFile(hive);
    std::error_code ec;
    const auto status = fs::status(file, ec);
    // Tested before ec, because a missing file may set ec as well and would otherwise be reported
    // as a failure.
    if (status.type() == fs::file_type::not_found) {
        // Neither hive gets an Error for a missing file, but the first field differs: true for the
        // machine, as after a successful read, and false for the user.
        return StoredEnvironmentRead{hive == EnvironmentHive::Machine, {}, {}};
    }
    if (ec) {
        return Detail::StoredEnvironmentFailure(PathToUtf8(file) + ": " + ec.message());
    }
    // The status follows links, so a link to a regular file is accepted, while a folder or a FIFO
    // is refused before anything tries to read it.
    if (status.type() != fs::file_type::regular) {
        return Detail::StoredEnvironmentFailure(PathToUtf8(file) + ": not a file");
    }
    std::string text;
    if (const std::error_code error = ReadWholeFile(file, text)) {
        return Detail::StoredEnvironmentFailure(PathToUtf8(file) + ": " + error.message());
    }
    // Names and values are bytes, as in the process environment, and are written back unchanged,
    // so bytes that are not UTF-8 are taken as they are.
    boost::json::parse_options options;
    options.allow_invalid_utf8 = true;
    boost::system::error_code parseError;
    const boost::json::value root = boost::json::parse(text, parseError, {}, options);
    if (parseError) {
        return Detail::StoredEnvironmentFailure(PathToUtf8(file) + ": " + parseError.message());
    }
    const auto* object = root.if_object();
    if (object == nullptr) {
        return Detail::StoredEnvironmentFailure(PathToUtf8(file) + ": the stored environment is not a JSON object");
    }
    StoredEnvironmentRead read{true, {}, {}};
    read.Values.reserve(object->size());
    for (const auto& member : *object) {
        read.Values.push_back(ToValue(std::string(member.key()), member.value()));
    }
    return read;
}

// The file is replaced as a whole, so values must hold the full environment: a variable left out
// is gone afterwards.
std::error_code Detail::WriteStoredEnvironmentFile(EnvironmentHive hive,
                                                   const std::vector<StoredEnvironmentValue>& values) {
    const fs::path file = StoredEnvironmentFile(hive);
    boost::json::object root;
    for (const auto& value : values) {
        boost::json::object member;
        member["Kind"] = KindName(value.Kind);
        member["Value"] = value.Data;
        // A repeated name keeps only its last value. One entry looks like
        // "PATH":{"Kind":"ExpandString","Value":"/opt/bin"}.
        root[value.Name] = std::move(member);
    }
    // Every user reads the machine's environment; the user's own is theirs alone.
    const bool machine = hive == EnvironmentHive::Machine;
    std::error_code ec;
    if (machine) {
        // A folder that already exists is no error here, so repeated writes pass.
        fs::create_directories(file.parent_path(), ec);
    } else {
        ec = CreatePrivateFolders(file.parent_path());
    }
    if (ec) {
        return ec;
    }
    return WriteFileAtomically(file, boost::json::serialize(root) + "\n",
                               machine ? FileReaders::Everyone : FileReaders::User);
}

} // namespace Lumapak::Platform
