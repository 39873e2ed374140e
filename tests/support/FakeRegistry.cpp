/*
 * Keeps a registry in memory for tests, filled from a text fixture or through its own calls. Keys
 * sit in one flat map under their hive and cleaned, upper-cased path, which makes lookups ignore
 * case, while each entry keeps the path as first written and its values in order of insertion.
 * Each query or change locks mutex_, then runs CountCall, which may throw a scripted failure
 * before any data is touched, and only then looks up the key. FromText and AddKey neither lock nor
 * count, so loading a fixture uses up none of the scripted calls.
 */
#include "FakeRegistry.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <system_error>

namespace VkzTest {

using Lumapak::Platform::RegistryHive;
using Lumapak::Platform::RegistryValue;
using Lumapak::Platform::RegistryValueKind;

namespace {

// Folds ASCII letters only, whatever the locale; other bytes pass unchanged, so names differing in
// the case of a non-ASCII letter stay distinct. The length never changes, which SubKeyNames relies
// on.
std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

// Drops leading, trailing and doubled backslashes, as the registry does for a key's path.
std::string CleanPath(std::string_view path) {
    std::string clean;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '\\' && (clean.empty() || clean.back() == '\\')) {
            continue;
        }
        clean += path[i];
    }
    // Doubled backslashes are already collapsed, so at most one is left to drop: "\A\\B\" has
    // become "A\B\" here and ends as "A\B".
    if (!clean.empty() && clean.back() == '\\') {
        clean.pop_back();
    }
    return clean;
}

[[noreturn]] void Fail(std::size_t line, std::string_view why) {
    throw std::invalid_argument("Registry fixture line " + std::to_string(line) + ": " + std::string(why));
}

// Reads decimal, or hexadecimal after 0x: "0x10" gives 16. The prefix is removed by hand because
// std::from_chars does not accept it. The whole text must be used up, so signs, blanks, a bare
// "0x" and values above 4294967295 are all refused.
std::uint32_t ParseNumber(std::string_view text, std::size_t line) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, base);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        Fail(line, "not a 32-bit number");
    }
    return number;
}

} // namespace

std::shared_ptr<FakeRegistry> FakeRegistry::FromText(std::string_view fixture) {
    auto registry = std::make_shared<FakeRegistry>();
    Key* current = nullptr;
    std::size_t lineNumber = 0;
    std::size_t at = 0;
    while (at < fixture.size()) {
        // With no newline left, find returns npos and the minimum turns it into the end of the
        // text, so an unterminated last line is still read.
        const std::size_t end = std::min(fixture.find('\n', at), fixture.size());
        std::string_view line = fixture.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line.front() == '[') {
            // This also rejects a lone "[", so the line has at least two characters when the
            // brackets are cut off below.
            if (line.back() != ']') {
                Fail(lineNumber, "a key line ends with ']'");
            }
            const std::string_view name = line.substr(1, line.size() - 2);
            // Without a backslash the whole name is the hive and the path is empty, so "[HKCU]"
            // selects the hive's root.
            const std::size_t slash = name.find('\\');
            const std::string hive = Upper(name.substr(0, slash));
            const std::string_view path = slash == std::string_view::npos ? "" : name.substr(slash + 1);
            if (hive == "HKLM" || hive == "HKEY_LOCAL_MACHINE") {
                current = &registry->AddKey(RegistryHive::LocalMachine, path);
            } else if (hive == "HKCU" || hive == "HKEY_CURRENT_USER") {
                current = &registry->AddKey(RegistryHive::CurrentUser, path);
            } else {
                Fail(lineNumber, "unknown hive");
            }
            continue;
        }
        const std::size_t equals = line.find('=');
        // The search starts at the equals sign, so a colon in the name is not taken for the
        // separator, and the data may hold more colons: "Dir=sz:C:\Apps" gives the name "Dir" and
        // the data "C:\Apps".
        const std::size_t colon = line.find(':', equals == std::string_view::npos ? line.size() : equals);
        if (equals == std::string_view::npos || colon == std::string_view::npos) {
            Fail(lineNumber, "a value line reads name=type:data");
        }
        if (current == nullptr) {
            Fail(lineNumber, "a value before any key");
        }
        std::string name(line.substr(0, equals));
        // "@" stands for the key's default value, which is stored and looked up under the empty
        // name.
        if (name == "@") {
            name.clear();
        }
        const std::string type = Upper(line.substr(equals + 1, colon - equals - 1));
        const std::string_view data = line.substr(colon + 1);
        RegistryValue value;
        if (type == "SZ") {
            value = {RegistryValueKind::String, std::string(data), 0};
        } else if (type == "EXPAND_SZ") {
            value = {RegistryValueKind::ExpandString, std::string(data), 0};
        } else if (type == "DWORD") {
            value = {RegistryValueKind::DWord, "", ParseNumber(data, lineNumber)};
        } else if (type == "OTHER") {
            value = {RegistryValueKind::Other, "", 0};
        } else {
            Fail(lineNumber, "unknown value type");
        }
        current->Values.emplace_back(std::move(name), std::move(value));
    }
    return registry;
}

// Takes no lock itself, because CreateKey calls it with mutex_ already held. For "A\B" it adds "A"
// and then "A\B"; the last round covers the full path, so key is set on return.
FakeRegistry::Key& FakeRegistry::AddKey(RegistryHive hive, std::string_view path) {
    const std::string clean = CleanPath(path);
    Key* key = nullptr;
    // Every key from the hive's root down to this one.
    for (std::size_t end = 0; end <= clean.size(); ++end) {
        if (end == clean.size() || clean[end] == '\\') {
            const std::string prefix = clean.substr(0, end);
            // try_emplace leaves an existing key alone, so its values and first spelling survive
            // when it is named again.
            key = &keys_.try_emplace({hive, Upper(prefix)}, Key{prefix, {}}).first->second;
        }
    }
    return *key;
}

// The caller must hold mutex_ and use the pointer only while holding it, since it points into
// keys_.
const FakeRegistry::Key* FakeRegistry::Find(RegistryHive hive, std::string_view path) const {
    const auto found = keys_.find({hive, Upper(CleanPath(path))});
    return found == keys_.end() ? nullptr : &found->second;
}

bool FakeRegistry::KeyExists(RegistryHive hive, std::string_view path) const {
    std::lock_guard lock(mutex_);
    CountCall();
    return Find(hive, path) != nullptr;
}

// A missing key gives nullopt, while a key without subkeys gives an empty list.
std::optional<std::vector<std::string>> FakeRegistry::SubKeyNames(RegistryHive hive, std::string_view path) const {
    std::lock_guard lock(mutex_);
    CountCall();
    const Key* parent = Find(hive, path);
    if (parent == nullptr) {
        return std::nullopt;
    }
    // The closing backslash keeps siblings apart: "SOFT\" does not match "SOFTWARE". The root has
    // no prefix, so all paths of the hive match it.
    const std::string prefix = parent->Path.empty() ? "" : Upper(parent->Path) + "\\";
    std::vector<std::pair<std::string, std::string>> names; // upper case, as written
    for (const auto& [id, key] : keys_) {
        // The size test leaves out the root's own entry, whose path is empty and would otherwise
        // be listed as a nameless subkey.
        if (id.first != hive || key.Path.size() <= prefix.size() || !id.second.starts_with(prefix)) {
            continue;
        }
        const std::string_view rest = std::string_view(key.Path).substr(prefix.size());
        // A further backslash means a deeper descendant. Skipping it loses no child, since AddKey
        // gives each intermediate key its own entry.
        if (rest.find('\\') == std::string_view::npos) {
            names.emplace_back(id.second.substr(prefix.size()), std::string(rest));
        }
    }
    // Sorting on the upper-cased half makes the order independent of case; the spelling as written
    // is what gets returned.
    std::sort(names.begin(), names.end());
    std::vector<std::string> result;
    for (auto& name : names) {
        result.push_back(std::move(name.second));
    }
    return result;
}

std::optional<std::vector<std::string>> FakeRegistry::ValueNames(RegistryHive hive, std::string_view path) const {
    std::lock_guard lock(mutex_);
    CountCall();
    const Key* key = Find(hive, path);
    if (key == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (const auto& value : key->Values) {
        names.push_back(value.first);
    }
    return names;
}

// A missing key and a missing value both give nullopt; KeyExists tells them apart.
std::optional<RegistryValue> FakeRegistry::GetValue(RegistryHive hive, std::string_view path,
                                                    std::string_view name) const {
    std::lock_guard lock(mutex_);
    CountCall();
    const Key* key = Find(hive, path);
    if (key == nullptr) {
        return std::nullopt;
    }
    const std::string wanted = Upper(name);
    for (const auto& value : key->Values) {
        if (Upper(value.first) == wanted) {
            return value.second;
        }
    }
    return std::nullopt;
}

// Never creates the key: a missing one gives false. An existing value is replaced whole, its kind
// included, but keeps its position and the spelling of its name.
bool FakeRegistry::SetNumber(RegistryHive hive, std::string_view path, std::string_view name, std::uint32_t number) {
    std::lock_guard lock(mutex_);
    CountCall();
    // Find is const so that the queries can share it; this method is not, so it may change the
    // entry found.
    Key* key = const_cast<Key*>(Find(hive, path));
    if (key == nullptr) {
        return false;
    }
    const RegistryValue value{RegistryValueKind::DWord, "", number};
    const std::string wanted = Upper(name);
    for (auto& stored : key->Values) {
        if (Upper(stored.first) == wanted) {
            stored.second = value;
            return true;
        }
    }
    key->Values.emplace_back(std::string(name), value);
    return true;
}

bool FakeRegistry::DeleteValue(RegistryHive hive, std::string_view path, std::string_view name) {
    std::lock_guard lock(mutex_);
    CountCall();
    Key* key = const_cast<Key*>(Find(hive, path));
    if (key == nullptr) {
        return false;
    }
    const std::string wanted = Upper(name);
    const auto found = std::find_if(key->Values.begin(), key->Values.end(),
                                    [&](const auto& stored) { return Upper(stored.first) == wanted; });
    if (found == key->Values.end()) {
        return false;
    }
    key->Values.erase(found);
    return true;
}

// Returns true only if the key was absent; missing parents are created along with it.
bool FakeRegistry::CreateKey(RegistryHive hive, std::string_view path) {
    std::lock_guard lock(mutex_);
    CountCall();
    if (Find(hive, path) != nullptr) {
        return false;
    }
    AddKey(hive, path);
    return true;
}

bool FakeRegistry::SetText(RegistryHive hive, std::string_view path, std::string_view name, std::string_view text) {
    std::lock_guard lock(mutex_);
    CountCall();
    Key* key = const_cast<Key*>(Find(hive, path));
    if (key == nullptr) {
        return false;
    }
    // The kind becomes String even where the stored value was of another kind, such as
    // ExpandString.
    const RegistryValue value{RegistryValueKind::String, std::string(text), 0};
    const std::string wanted = Upper(name);
    for (auto& stored : key->Values) {
        if (Upper(stored.first) == wanted) {
            stored.second = value;
            return true;
        }
    }
    key->Values.emplace_back(std::string(name), value);
    return true;
}

// Only a key without subkeys can be deleted. The check comes before the erase, so a refused call
// leaves the key and its values in place.
bool FakeRegistry::DeleteKey(RegistryHive hive, std::string_view path) {
    std::lock_guard lock(mutex_);
    CountCall();
    const auto found = keys_.find({hive, Upper(CleanPath(path))});
    if (found == keys_.end()) {
        return false;
    }
    const std::string prefix = found->first.second + "\\";
    for (const auto& [id, key] : keys_) {
        if (id.first == hive && id.second.starts_with(prefix)) {
            throw std::system_error(std::make_error_code(std::errc::directory_not_empty), "The key has subkeys");
        }
    }
    keys_.erase(found);
    return true;
}

// Lets callsLeft calls pass, then makes the next failures calls throw. With 2 and 1, calls one and
// two work, the third throws and the fourth works again. A negative failures keeps throwing until
// Heal; zero throws nothing.
void FakeRegistry::FailAfter(int callsLeft, std::errc error, int failures) {
    std::lock_guard lock(mutex_);
    callsLeft_ = callsLeft;
    failure_ = error;
    failures_ = failures;
}

void FakeRegistry::Heal() {
    std::lock_guard lock(mutex_);
    callsLeft_ = -1;
}

// Must run under mutex_, as it changes the shared counters even for const queries. A negative
// callsLeft_ means that no failure is scripted.
void FakeRegistry::CountCall() const {
    if (callsLeft_ < 0) {
        return;
    }
    if (callsLeft_ == 0) {
        // The script ends on the first call after the last failure, and that call goes through.
        if (failures_ == 0) {
            callsLeft_ = -1;
            return;
        }
        if (failures_ > 0) {
            --failures_;
        }
        throw std::system_error(std::make_error_code(failure_), "Injected registry failure");
    }
    --callsLeft_;
}

} // namespace VkzTest
