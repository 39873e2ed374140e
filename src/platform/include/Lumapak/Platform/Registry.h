#pragma once
// The Windows registry as an interface. Keys are named by hive and a path of names separated by
// backslashes ("SOFTWARE\\Maker\\Tool"); names of keys and values compare without regard to ASCII
// letter case, as Windows compares them. Linux has no registry: the system registry here answers
// every key missing and refuses every write. Tests install a registry of their own through
// ScopedRegistryOverride. A call the registry refuses (access denied, an input/output failure, no
// registry at all) raises std::system_error.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::Platform {

enum class RegistryHive { LocalMachine, CurrentUser };

// Which half of the registry a key is looked up in. A 32-bit program on 64-bit Windows sees
// HKLM\SOFTWARE through WOW6432Node; Registry32 names that view for a 64-bit program.
enum class RegistryView { Registry64, Registry32 };

enum class RegistryValueKind {
    String,
    // A text whose %NAME% references are expanded by whoever reads it; it is handed out as stored.
    ExpandString,
    // A 32-bit number.
    DWord,
    // Anything else (binary data, lists, 64-bit numbers).
    Other,
};

struct RegistryValue {
    RegistryValueKind Kind = RegistryValueKind::String;
    // The text of a String or ExpandString value; empty otherwise.
    std::string Text;
    // The number of a DWord value; 0 otherwise.
    std::uint32_t Number = 0;
    bool operator==(const RegistryValue&) const = default;
};

// The registry's contents, by hive and a path that has already been put into its view (see
// RegistryPathInView). Paths carry no leading or trailing backslash; "" is the hive's root.
class IRegistry {
public:
    virtual ~IRegistry() = default;
    virtual bool KeyExists(RegistryHive hive, std::string_view path) const = 0;
    // The names of the key's direct subkeys in alphabetical order, without regard to letter case
    // (as Windows enumerates them); none when the key is missing.
    virtual std::optional<std::vector<std::string>> SubKeyNames(RegistryHive hive, std::string_view path) const = 0;
    // The names of the key's values in the order they were stored; none when the key is missing.
    virtual std::optional<std::vector<std::string>> ValueNames(RegistryHive hive, std::string_view path) const = 0;
    // None when the key or the value is missing.
    virtual std::optional<RegistryValue> GetValue(RegistryHive hive, std::string_view path,
                                                  std::string_view name) const = 0;
    // Stores a DWord value in an existing key, replacing a value of that name of any kind; false
    // (nothing stored) when the key is missing.
    virtual bool SetNumber(RegistryHive hive, std::string_view path, std::string_view name, std::uint32_t number) = 0;
    // Removes the value; false when the key or the value is missing.
    virtual bool DeleteValue(RegistryHive hive, std::string_view path, std::string_view name) = 0;
    // Opens the key, creating it and every missing key above it; true when it did not exist before.
    virtual bool CreateKey(RegistryHive hive, std::string_view path) = 0;
    // Stores a String value in an existing key, replacing a value of that name of any kind; false
    // (nothing stored) when the key is missing.
    virtual bool SetText(RegistryHive hive, std::string_view path, std::string_view name, std::string_view text) = 0;
    // Deletes a key that has no subkeys, with its values; false when it is missing. A key with
    // subkeys raises std::system_error (directory_not_empty), as Windows refuses it.
    virtual bool DeleteKey(RegistryHive hive, std::string_view path) = 0;
};

// The registry of this system: on Linux, an empty one that stores nothing.
class SystemRegistry final : public IRegistry {
public:
    bool KeyExists(RegistryHive hive, std::string_view path) const override;
    std::optional<std::vector<std::string>> SubKeyNames(RegistryHive hive, std::string_view path) const override;
    std::optional<std::vector<std::string>> ValueNames(RegistryHive hive, std::string_view path) const override;
    std::optional<RegistryValue> GetValue(RegistryHive hive, std::string_view path,
                                          std::string_view name) const override;
    bool SetNumber(RegistryHive hive, std::string_view path, std::string_view name, std::uint32_t number) override;
    bool DeleteValue(RegistryHive hive, std::string_view path, std::string_view name) override;
    bool CreateKey(RegistryHive hive, std::string_view path) override;
    bool SetText(RegistryHive hive, std::string_view path, std::string_view name, std::string_view text) override;
    bool DeleteKey(RegistryHive hive, std::string_view path) override;
};

// The registry the process uses: the innermost ScopedRegistryOverride's, else SystemRegistry.
std::shared_ptr<IRegistry> CurrentRegistry();

// Makes `registry` the process's registry for the object's lifetime (tests). Overrides nest; each
// must end on the thread that made it, innermost first.
class ScopedRegistryOverride {
public:
    explicit ScopedRegistryOverride(std::shared_ptr<IRegistry> registry);
    ~ScopedRegistryOverride();
    ScopedRegistryOverride(const ScopedRegistryOverride&) = delete;
    ScopedRegistryOverride& operator=(const ScopedRegistryOverride&) = delete;

private:
    std::shared_ptr<IRegistry> previous_;
};

// The path under which the registry keeps `path` in `view`: in the 32-bit view, HKLM\SOFTWARE and
// everything below it move under SOFTWARE\WOW6432Node (a path already there stays as it is); every
// other path is the same in both views. Leading, trailing and doubled backslashes are dropped.
std::string RegistryPathInView(RegistryHive hive, RegistryView view, std::string_view path);

// An open key of a registry: what Windows hands out for an opened HKEY.
class RegistryKey {
public:
    // The key at `path` of `hive` in `view`; none when it is missing.
    static std::optional<RegistryKey> Open(RegistryHive hive, RegistryView view, std::string_view path,
                                           std::shared_ptr<IRegistry> registry = CurrentRegistry());

    RegistryHive Hive() const { return hive_; }
    // The path in the registry, after the view's redirection.
    const std::string& Path() const { return path_; }

    // The key at `path`, created with the keys above it when missing (see IRegistry::CreateKey);
    // `created` tells whether it was.
    static RegistryKey Create(RegistryHive hive, RegistryView view, std::string_view path, bool& created,
                              std::shared_ptr<IRegistry> registry = CurrentRegistry());

    // The subkey `name` (a relative path) of this key; none when it is missing.
    std::optional<RegistryKey> OpenSubKey(std::string_view name) const;
    // Empty when the key has been deleted since it was opened.
    std::vector<std::string> SubKeyNames() const;
    std::vector<std::string> ValueNames() const;
    std::optional<RegistryValue> GetValue(std::string_view name) const;
    // The text of a String or ExpandString value (unexpanded); none for a missing value or one of
    // another kind.
    std::optional<std::string> GetText(std::string_view name) const;
    // The number of a DWord value; none for a missing value or one of another kind.
    std::optional<std::uint32_t> GetNumber(std::string_view name) const;
    // See IRegistry::SetNumber and DeleteValue.
    bool SetNumber(std::string_view name, std::uint32_t number) const;
    bool DeleteValue(std::string_view name) const;
    // See IRegistry::SetText and DeleteKey (this key).
    bool SetText(std::string_view name, std::string_view text) const;
    bool Delete() const;

private:
    RegistryKey(std::shared_ptr<IRegistry> registry, RegistryHive hive, std::string path);

    std::shared_ptr<IRegistry> registry_;
    RegistryHive hive_;
    std::string path_;
};

} // namespace Lumapak::Platform
