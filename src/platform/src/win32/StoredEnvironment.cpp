#include "Lumapak/Platform/StoredEnvironment.h"

#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/FileSystem.h"
#include "Lumapak/Platform/KnownFolders.h"

#include "Lumapak/Platform/PathText.h"
#include "src/win32/WideText.h"
#include "src/win32/WindowsApi.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cstring>
#include <cwchar>

#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace Lumapak::Platform {

namespace {

std::mutex gFolderLock;
std::optional<fs::path> gFolders[2];

std::size_t Index(EnvironmentHive hive) { return hive == EnvironmentHive::Machine ? 0 : 1; }

const char* FileName(EnvironmentHive hive) { return hive == EnvironmentHive::Machine ? "machine.json" : "user.json"; }

fs::path DefaultFolder(EnvironmentHive hive) {
    if (auto store = GetEnvironmentVariable("VKZ_ENVIRONMENT_STORE"); store && !store->empty()) {
        return PathFromUtf8(*store);
    }
    if (hive == EnvironmentHive::Machine) {
        return GetKnownFolder(KnownFolder::ProgramData) / "VKZ" / "Environment";
    }
    return GetKnownFolder(KnownFolder::LocalApplicationData) / "VKZ" / "Environment";
}

constexpr std::string_view KindName(StoredValueKind kind) {
    switch (kind) {
    case StoredValueKind::String: return "String";
    case StoredValueKind::ExpandString: return "ExpandString";
    case StoredValueKind::Other: break;
    }
    return "Other";
}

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
    value.Data = std::string(data->get_string());
    if (kind->get_string() == "String") {
        value.Kind = StoredValueKind::String;
    } else if (kind->get_string() == "ExpandString") {
        value.Kind = StoredValueKind::ExpandString;
    }
    return value;
}

StoredEnvironmentRead Failure(std::string message) {
    StoredEnvironmentRead read;
    read.Error = std::move(message);
    return read;
}

} // namespace

fs::path StoredEnvironmentFile(EnvironmentHive hive) {
    std::optional<fs::path> folder;
    {
        std::lock_guard lock(gFolderLock);
        folder = gFolders[Index(hive)];
    }
    return folder.value_or(DefaultFolder(hive)) / FileName(hive);
}

void SetStoredEnvironmentFolder(EnvironmentHive hive, std::optional<fs::path> folder) {
    std::lock_guard lock(gFolderLock);
    gFolders[Index(hive)] = std::move(folder);
}

std::string_view HiveName(EnvironmentHive hive) {
    return hive == EnvironmentHive::Machine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

namespace {

StoredEnvironmentRead ReadFileHive(EnvironmentHive hive) {
    const fs::path file = StoredEnvironmentFile(hive);
    std::error_code ec;
    const auto status = fs::status(file, ec);
    if (status.type() == fs::file_type::not_found) {
        return StoredEnvironmentRead{hive == EnvironmentHive::Machine, {}, {}};
    }
    if (ec) {
        return Failure(PathToUtf8(file) + ": " + ec.message());
    }
    if (status.type() != fs::file_type::regular) {
        return Failure(PathToUtf8(file) + ": not a file");
    }
    std::string text;
    if (const std::error_code error = ReadWholeFile(file, text)) {
        return Failure(PathToUtf8(file) + ": " + error.message());
    }
    // Names and values are bytes, as in the process environment, and are written back unchanged,
    // so bytes that are not UTF-8 are taken as they are.
    boost::json::parse_options options;
    options.allow_invalid_utf8 = true;
    boost::system::error_code parseError;
    const boost::json::value root = boost::json::parse(text, parseError, {}, options);
    if (parseError) {
        return Failure(PathToUtf8(file) + ": " + parseError.message());
    }
    const auto* object = root.if_object();
    if (object == nullptr) {
        return Failure(PathToUtf8(file) + ": the stored environment is not a JSON object");
    }
    StoredEnvironmentRead read{true, {}, {}};
    read.Values.reserve(object->size());
    for (const auto& member : *object) {
        read.Values.push_back(ToValue(std::string(member.key()), member.value()));
    }
    return read;
}

std::error_code WriteFileHive(EnvironmentHive hive, const std::vector<StoredEnvironmentValue>& values) {
    const fs::path file = StoredEnvironmentFile(hive);
    boost::json::object root;
    for (const auto& value : values) {
        boost::json::object member;
        member["Kind"] = KindName(value.Kind);
        member["Value"] = value.Data;
        root[value.Name] = std::move(member);
    }
    // Every user reads the machine's environment; the user's own is theirs alone.
    const bool machine = hive == EnvironmentHive::Machine;
    std::error_code ec;
    if (machine) {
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

// The registry's form, the system's own: every value of the hive's key in stored order.
HKEY RootOf(EnvironmentHive hive) { return hive == EnvironmentHive::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

std::wstring KeyPathOf(EnvironmentHive hive) {
    return detail::Widen(hive == EnvironmentHive::Machine ? MachineEnvironmentKeyPath : UserEnvironmentKeyPath);
}

std::string Describe(EnvironmentHive hive, LSTATUS status) {
    return std::string(HiveName(hive)) + "\\" +
           std::string(hive == EnvironmentHive::Machine ? MachineEnvironmentKeyPath : UserEnvironmentKeyPath) + ": " +
           detail::Win32Error(static_cast<unsigned long>(status)).message();
}

StoredEnvironmentRead ReadRegistryHive(EnvironmentHive hive) {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(RootOf(hive), KeyPathOf(hive).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
    if (status == ERROR_FILE_NOT_FOUND) {
        return StoredEnvironmentRead{hive == EnvironmentHive::Machine, {}, {}};
    }
    if (status != ERROR_SUCCESS) {
        return Failure(Describe(hive, status));
    }
    StoredEnvironmentRead read{true, {}, {}};
    std::wstring name(256, L'\0');
    std::vector<BYTE> data(1024);
    for (DWORD index = 0;;) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        status = RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &size);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status == ERROR_MORE_DATA) { // a longer name or value: the same index again, with room
            name.resize(name.size() * 2);
            data.resize(std::max<std::size_t>(data.size() * 2, size));
            continue;
        }
        if (status != ERROR_SUCCESS) {
            RegCloseKey(key);
            return Failure(Describe(hive, status));
        }
        StoredEnvironmentValue value;
        value.Name = detail::Narrow(std::wstring_view(name.data(), nameLength));
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            value.Kind = type == REG_SZ ? StoredValueKind::String : StoredValueKind::ExpandString;
            std::wstring text(size / sizeof(wchar_t), L'\0');
            std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
            text.resize(std::wcslen(text.c_str())); // stored texts may carry their null, or several
            value.Data = detail::Narrow(text);
        } else {
            value.Kind = StoredValueKind::Other;
        }
        read.Values.push_back(std::move(value));
        ++index;
    }
    RegCloseKey(key);
    return read;
}

std::error_code WriteRegistryHive(EnvironmentHive hive, const std::vector<StoredEnvironmentValue>& values) {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(RootOf(hive), KeyPathOf(hive).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        return detail::Win32Error(static_cast<unsigned long>(status));
    }
    // The hive's texts become exactly `values`; values of another type (which no reader of the
    // environment sees and this call cannot write back as they were) stay as they are.
    const auto current = ReadRegistryHive(hive);
    for (const auto& stored : current.Values) {
        const bool kept = stored.Kind == StoredValueKind::Other ||
                          std::any_of(values.begin(), values.end(), [&](const StoredEnvironmentValue& value) {
                              return CompareStringOrdinal(detail::Widen(value.Name).c_str(), -1,
                                                          detail::Widen(stored.Name).c_str(), -1, TRUE) == CSTR_EQUAL;
                          });
        if (!kept) {
            status = RegDeleteValueW(key, detail::Widen(stored.Name).c_str());
            if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
                RegCloseKey(key);
                return detail::Win32Error(static_cast<unsigned long>(status));
            }
        }
    }
    for (const auto& value : values) {
        if (value.Kind == StoredValueKind::Other) {
            continue;
        }
        const std::wstring name = detail::Widen(value.Name);
        const std::wstring text = detail::Widen(value.Data);
        const DWORD type = value.Kind == StoredValueKind::ExpandString ? REG_EXPAND_SZ : REG_SZ;
        status = RegSetValueExW(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        if (status != ERROR_SUCCESS) {
            RegCloseKey(key);
            return detail::Win32Error(static_cast<unsigned long>(status));
        }
    }
    RegCloseKey(key);
    // Programs started by the shell from now on see the change; a window that hangs is not waited for.
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"), SMTO_ABORTIFHUNG,
                        5000, &answer);
    return {};
}

// The file form serves a folder set in code or through VKZ_ENVIRONMENT_STORE (the tests' sandbox);
// otherwise the registry holds the hive.
bool UsesFiles(EnvironmentHive hive) {
    {
        std::lock_guard lock(gFolderLock);
        if (gFolders[Index(hive)]) {
            return true;
        }
    }
    const auto store = GetEnvironmentVariable("VKZ_ENVIRONMENT_STORE");
    return store && !store->empty();
}

} // namespace

StoredEnvironmentRead ReadStoredEnvironment(EnvironmentHive hive) {
    return UsesFiles(hive) ? ReadFileHive(hive) : ReadRegistryHive(hive);
}

std::error_code WriteStoredEnvironment(EnvironmentHive hive, const std::vector<StoredEnvironmentValue>& values) {
    try {
        return UsesFiles(hive) ? WriteFileHive(hive, values) : WriteRegistryHive(hive, values);
    } catch (const std::system_error& error) { // a name or text that is not UTF-8
        return error.code();
    }
}

} // namespace Lumapak::Platform
