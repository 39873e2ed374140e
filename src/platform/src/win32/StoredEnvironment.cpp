/*
 * Reads and replaces the stored environment variables of the machine or the user.
 * ReadStoredEnvironment and WriteStoredEnvironment each ask StoredEnvironmentFolderIsSet and then
 * go either to the file functions declared elsewhere or to the registry functions here, so both
 * sides choose their store by the same test. Registry texts travel as UTF-8 in
 * StoredEnvironmentValue and are widened or narrowed at each Win32 call. A registry write first
 * reads the hive to find which texts must go, then sets the given ones and broadcasts the change.
 */
#include "src/StoredEnvironmentFile.h"

#include "Lumapak/Platform/KnownFolders.h"
#include "src/win32/WideText.h"
#include "src/win32/WindowsApi.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>

namespace Lumapak::Platform {

std::filesystem::path Detail::DefaultMachineEnvironmentFolder() {
    return GetKnownFolder(KnownFolder::ProgramData) / "VKZ" / "Environment";
}

namespace {

// The registry's form, the system's own: every value of the hive's key in stored order.
HKEY RootOf(EnvironmentHive hive) { return hive == EnvironmentHive::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

std::wstring KeyPathOf(EnvironmentHive hive) {
    return detail::Widen(hive == EnvironmentHive::Machine ? MachineEnvironmentKeyPath : UserEnvironmentKeyPath);
}

// Builds the failure text as hive name, backslash, key path, colon and the system's message for
// the status.
std::string Describe(EnvironmentHive hive, LSTATUS status) {
    return std::string(HiveName(hive)) + "\\" +
           std::string(hive == EnvironmentHive::Machine ? MachineEnvironmentKeyPath : UserEnvironmentKeyPath) + ": " +
           detail::Win32Error(static_cast<unsigned long>(status)).message();
}

StoredEnvironmentRead ReadRegistryHive(EnvironmentHive hive) {
    HKEY key = nullptr;
    // KEY_WOW64_64KEY selects the 64-bit registry view, so a 32-bit build opens the same key as a
    // 64-bit one.
    LSTATUS status = RegOpenKeyExW(RootOf(hive), KeyPathOf(hive).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
    if (status == ERROR_FILE_NOT_FOUND) {
        // A missing key is no failure: the result holds no values, and its first member is true
        // for the machine hive, false for the user's.
        return StoredEnvironmentRead{hive == EnvironmentHive::Machine, {}, {}};
    }
    if (status != ERROR_SUCCESS) {
        return Detail::StoredEnvironmentFailure(Describe(hive, status));
    }
    StoredEnvironmentRead read{true, {}, {}};
    std::wstring name(256, L'\0');
    std::vector<BYTE> data(1024);
    for (DWORD index = 0;;) {
        // Both lengths are set again on each pass because the call overwrites them: going in, they
        // give the room in the buffers; coming out, the name's length without its null and the
        // data's size in bytes.
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        status = RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &size);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status == ERROR_MORE_DATA) { // a longer name or value: the same index again, with room
            name.resize(name.size() * 2);
            // With 1024 bytes of room and a value of 5000, doubling gives only 2048, so the
            // reported 5000 is taken; one retry is then enough for that value.
            data.resize(std::max<std::size_t>(data.size() * 2, size));
            continue;
        }
        if (status != ERROR_SUCCESS) {
            RegCloseKey(key);
            return Detail::StoredEnvironmentFailure(Describe(hive, status));
        }
        StoredEnvironmentValue value;
        value.Name = detail::Narrow(std::wstring_view(name.data(), nameLength));
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            value.Kind = type == REG_SZ ? StoredValueKind::String : StoredValueKind::ExpandString;
            // The size is in bytes and need not be even: 7 bytes give 3 characters, and the odd
            // byte is dropped. Copying into a wstring also guarantees the null that wcslen below
            // relies on, even when the stored data has none.
            std::wstring text(size / sizeof(wchar_t), L'\0');
            std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
            text.resize(std::wcslen(text.c_str())); // stored texts may carry their null, or several
            value.Data = detail::Narrow(text);
        } else {
            // Only the name and kind are kept; Data stays unfilled, which is why the write skips
            // this kind.
            value.Kind = StoredValueKind::Other;
        }
        read.Values.push_back(std::move(value));
        ++index;
    }
    RegCloseKey(key);
    return read;
}

// Texts no longer wanted are deleted before the given ones are set. The first failing call ends
// the work with its error, and changes made up to then remain.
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
                              // Registry value names ignore case, so a given "PATH" keeps a stored
                              // "Path", whose data the loop below then overwrites. An exact
                              // comparison would delete it first.
                              return CompareStringOrdinal(detail::Widen(value.Name).c_str(), -1,
                                                          detail::Widen(stored.Name).c_str(), -1, TRUE) == CSTR_EQUAL;
                          });
        if (!kept) {
            status = RegDeleteValueW(key, detail::Widen(stored.Name).c_str());
            // A value that is already gone, perhaps removed by another program since the read,
            // counts as deleted.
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
        // The size is in bytes and includes the terminating null: "abc" is written as (3 + 1) * 2
        // = 8 bytes.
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
    // The 5000 ms limit applies to each window in turn. The result is ignored, since the values
    // are already stored by now.
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"), SMTO_ABORTIFHUNG,
                        5000, &answer);
    return {};
}

} // namespace

StoredEnvironmentRead ReadStoredEnvironment(EnvironmentHive hive) {
    return Detail::StoredEnvironmentFolderIsSet(hive) ? Detail::ReadStoredEnvironmentFile(hive)
                                                      : ReadRegistryHive(hive);
}

std::error_code WriteStoredEnvironment(EnvironmentHive hive, const std::vector<StoredEnvironmentValue>& values) {
    // Widen throws on text it cannot convert; callers get that as a returned code, like the other
    // failures.
    try {
        return Detail::StoredEnvironmentFolderIsSet(hive) ? Detail::WriteStoredEnvironmentFile(hive, values)
                                                          : WriteRegistryHive(hive, values);
    } catch (const std::system_error& error) { // a name or text that is not UTF-8
        return error.code();
    }
}

} // namespace Lumapak::Platform
