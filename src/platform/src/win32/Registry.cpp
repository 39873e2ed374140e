/*
 * Reads and changes registry keys and values in the 64-bit view, taking and returning UTF-8 text.
 * Most operations open the key through OpenedKey with just the access they need, work on it and
 * let the destructor close it; creating and deleting a key call the system by path. No handle is
 * kept between calls, so another process may change a key between two of them. Reads answer an
 * unopenable key with an empty optional or false, while the setters do so for a missing key and
 * throw for other causes.
 */
#include "Lumapak/Platform/Registry.h"

#include "src/AsciiText.h"
#include "src/win32/WideText.h"
#include "src/win32/WindowsApi.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <system_error>
#include <utility>

namespace Lumapak::Platform {

namespace {

// Any hive other than LocalMachine is taken as the current user's.
HKEY RootOf(RegistryHive hive) { return hive == RegistryHive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// The path has had its view applied already (SOFTWARE\WOW6432Node for the 32-bit one), so every
// key is opened in the 64-bit view: a redirected path names the 32-bit half there itself.
class OpenedKey {
public:
    OpenedKey(RegistryHive hive, std::string_view path, REGSAM access) {
        const std::wstring wide = detail::Widen(path);
        status_ = RegOpenKeyExW(RootOf(hive), wide.c_str(), 0, access | KEY_WOW64_64KEY, &key_);
    }
    ~OpenedKey() {
        // The key handle is valid only after a successful open, so a failed one leaves nothing to
        // close.
        if (status_ == ERROR_SUCCESS) {
            RegCloseKey(key_);
        }
    }
    OpenedKey(const OpenedKey&) = delete;
    OpenedKey& operator=(const OpenedKey&) = delete;
    bool IsOpen() const { return status_ == ERROR_SUCCESS; }
    LSTATUS Status() const { return status_; }
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
    LSTATUS status_ = ERROR_FILE_NOT_FOUND;
};

[[noreturn]] void Refused(LSTATUS status, const char* what) {
    throw std::system_error(detail::Win32Error(static_cast<unsigned long>(status)), what);
}

// A missing key answers none; any other failure to open raises.
bool Missing(LSTATUS status) { return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND; }

// Writes to an existing key and never creates one: a missing key gives false, and any other
// failure throws. `size` is in bytes.
bool StoreValue(RegistryHive hive, std::string_view path, std::string_view name, DWORD type, const void* data,
                DWORD size) {
    OpenedKey key(hive, path, KEY_SET_VALUE);
    if (!key.IsOpen()) {
        if (Missing(key.Status())) {
            return false;
        }
        Refused(key.Status(), "RegOpenKeyExW");
    }
    const std::wstring wideName = detail::Widen(name);
    const LSTATUS status = RegSetValueExW(key.Get(), wideName.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    if (status != ERROR_SUCCESS) {
        Refused(status, "RegSetValueExW");
    }
    return true;
}

} // namespace

// True only if the key can be opened for reading its values, so a key to which access is denied
// counts as absent.
bool SystemRegistry::KeyExists(RegistryHive hive, std::string_view path) const {
    return OpenedKey(hive, path, KEY_QUERY_VALUE).IsOpen();
}

// An empty optional means that the key could not be opened, an empty list that it has no subkeys.
std::optional<std::vector<std::string>> SystemRegistry::SubKeyNames(RegistryHive hive, std::string_view path) const {
    OpenedKey key(hive, path, KEY_ENUMERATE_SUB_KEYS);
    if (!key.IsOpen()) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    // Key names are at most 255 characters.
    wchar_t name[256];
    for (DWORD index = 0;; ++index) {
        // Goes in as the room in characters, with the null, and comes back as the name's length
        // without it. It must be set anew for each name, or a short name would shrink the room for
        // the next.
        DWORD length = 256;
        const LSTATUS status = RegEnumKeyExW(key.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status != ERROR_SUCCESS) {
            Refused(status, "RegEnumKeyExW");
        }
        names.push_back(detail::Narrow(std::wstring_view(name, length)));
    }
    // The system enumerates in its own case-insensitive order; the contract promises alphabetical.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // Letters are folded before comparing, since by plain byte values "Zeta" (Z is 90) would
        // come before "alpha" (a is 97).
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return Detail::ToUpperAscii(x) < Detail::ToUpperAscii(y);
        });
    });
    return names;
}

std::optional<std::vector<std::string>> SystemRegistry::ValueNames(RegistryHive hive, std::string_view path) const {
    OpenedKey key(hive, path, KEY_QUERY_VALUE);
    if (!key.IsOpen()) {
        return std::nullopt;
    }
    DWORD count = 0;
    DWORD longest = 0;
    LSTATUS status = RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest,
                                      nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) {
        Refused(status, "RegQueryInfoKeyW");
    }
    std::vector<std::string> names;
    // The longest length is reported without the terminating null, which the enumeration needs
    // room for: a longest name of 12 characters gives a buffer of 13.
    std::wstring name(static_cast<std::size_t>(longest) + 1, L'\0');
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(name.size());
        status = RegEnumValueW(key.Get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status == ERROR_MORE_DATA) { // a longer name stored meanwhile
            name.resize(name.size() * 2);
            // Undoes the loop's increment so that the same value is asked for again with the
            // larger buffer. At index 0 the unsigned number wraps round and the increment brings
            // it back to 0.
            --index;
            continue;
        }
        if (status != ERROR_SUCCESS) {
            Refused(status, "RegEnumValueW");
        }
        names.push_back(detail::Narrow(std::wstring_view(name.data(), length)));
    }
    // The names stay in the order of the system's enumeration; unlike SubKeyNames, this does not
    // sort them.
    return names;
}

// Empty if the key cannot be opened or has no such value; other failures to read the value throw.
std::optional<RegistryValue> SystemRegistry::GetValue(RegistryHive hive, std::string_view path,
                                                      std::string_view name) const {
    OpenedKey key(hive, path, KEY_QUERY_VALUE);
    if (!key.IsOpen()) {
        return std::nullopt;
    }
    const std::wstring wideName = detail::Widen(name);
    std::vector<BYTE> data(256);
    DWORD type = 0;
    for (int attempt = 0;; ++attempt) {
        DWORD size = static_cast<DWORD>(data.size());
        const LSTATUS status = RegQueryValueExW(key.Get(), wideName.c_str(), nullptr, &type, data.data(), &size);
        // The value may grow between two calls, so a single retry with the reported size might not
        // do. After eight retries, ERROR_MORE_DATA is thrown like any other error.
        if (status == ERROR_MORE_DATA && attempt < 8) {
            data.resize(size + 2);
            continue;
        }
        if (Missing(status)) {
            return std::nullopt;
        }
        if (status != ERROR_SUCCESS) {
            Refused(status, "RegQueryValueExW");
        }
        // Cuts the buffer to the bytes really stored, since the code below judges the value by
        // data.size().
        data.resize(size);
        break;
    }
    RegistryValue value;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        value.Kind = type == REG_SZ ? RegistryValueKind::String : RegistryValueKind::ExpandString;
        // Stored texts need not end in a null (or may end in several); the text stops at the first.
        std::wstring text(data.size() / sizeof(wchar_t), L'\0');
        std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
        text.resize(std::wcslen(text.c_str()));
        value.Text = detail::Narrow(text);
    } else if (type == REG_DWORD && data.size() == sizeof(DWORD)) {
        value.Kind = RegistryValueKind::DWord;
        DWORD number = 0;
        std::memcpy(&number, data.data(), sizeof number);
        value.Number = number;
    } else {
        // For other types just the kind is set; the caller learns that the value exists but not
        // what it holds.
        value.Kind = RegistryValueKind::Other;
    }
    return value;
}

bool SystemRegistry::SetNumber(RegistryHive hive, std::string_view path, std::string_view name, std::uint32_t number) {
    const DWORD value = number;
    return StoreValue(hive, path, name, REG_DWORD, &value, sizeof value);
}

// False if the value is missing or the key cannot be opened, for whatever reason; true only if
// this call removed the value.
bool SystemRegistry::DeleteValue(RegistryHive hive, std::string_view path, std::string_view name) {
    OpenedKey key(hive, path, KEY_SET_VALUE);
    if (!key.IsOpen()) {
        return false;
    }
    const std::wstring wideName = detail::Widen(name);
    const LSTATUS status = RegDeleteValueW(key.Get(), wideName.c_str());
    if (Missing(status)) {
        return false;
    }
    if (status != ERROR_SUCCESS) {
        Refused(status, "RegDeleteValueW");
    }
    return true;
}

// Opens the key if it is already there and creates missing parents on the way. True means that the
// key is new, false that it existed.
bool SystemRegistry::CreateKey(RegistryHive hive, std::string_view path) {
    const std::wstring wide = detail::Widen(path);
    HKEY key = nullptr;
    DWORD disposition = 0;
    const LSTATUS status = RegCreateKeyExW(RootOf(hive), wide.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_QUERY_VALUE | KEY_WOW64_64KEY, nullptr, &key, &disposition);
    if (status != ERROR_SUCCESS) {
        Refused(status, "RegCreateKeyExW");
    }
    RegCloseKey(key);
    return disposition == REG_CREATED_NEW_KEY;
}

bool SystemRegistry::SetText(RegistryHive hive, std::string_view path, std::string_view name, std::string_view text) {
    const std::wstring wide = detail::Widen(text);
    // The stored size counts the terminating null.
    return StoreValue(hive, path, name, REG_SZ, wide.c_str(), static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
}

// Removes a key together with its values, but refuses one that has subkeys. False means that the
// key could not be opened or was gone by the time of the deletion.
bool SystemRegistry::DeleteKey(RegistryHive hive, std::string_view path) {
    {
        // The inner block closes this handle before the deletion, because Windows removes a
        // deleted key only when its last handle is closed.
        OpenedKey key(hive, path, KEY_QUERY_VALUE);
        if (!key.IsOpen()) {
            return false;
        }
        DWORD subkeys = 0;
        if (RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
            subkeys > 0) {
            // Raised here so that callers get a portable directory_not_empty. If the count cannot
            // be read, the deletion below goes ahead and reports its own error.
            throw std::system_error(std::make_error_code(std::errc::directory_not_empty), "RegDeleteKeyExW");
        }
    }
    const std::wstring wide = detail::Widen(path);
    const LSTATUS status = RegDeleteKeyExW(RootOf(hive), wide.c_str(), KEY_WOW64_64KEY, 0);
    if (Missing(status)) {
        return false;
    }
    if (status != ERROR_SUCCESS) {
        Refused(status, "RegDeleteKeyExW");
    }
    return true;
}

} // namespace Lumapak::Platform
