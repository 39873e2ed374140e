#pragma once
// An in-memory registry for tests, filled from a small text fixture:
//
//   # a comment; blank lines are ignored
//   [HKLM\SOFTWARE\Maker\Tool]          a key (its parents come into being with it); HKLM or HKCU
//   InstallDir=sz:C:\Program Files\Tool  a text value
//   Path=expand_sz:%ProgramFiles%\Tool   an expanded-text value, kept unexpanded
//   Version=dword:42                     a 32-bit number, decimal or 0x hexadecimal
//   Blob=other:                          a value of another type
//   @=sz:text                            the key's default (unnamed) value
//
// The text after the type runs to the end of the line, as it is. Values belong to the key of the
// section above them and keep the fixture's order.

#include "Lumapak/Platform/Registry.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace VkzTest {

class FakeRegistry final : public Lumapak::Platform::IRegistry {
public:
    // Raises std::invalid_argument naming the line of a fixture that does not read.
    static std::shared_ptr<FakeRegistry> FromText(std::string_view fixture);

    bool KeyExists(Lumapak::Platform::RegistryHive hive, std::string_view path) const override;
    std::optional<std::vector<std::string>> SubKeyNames(Lumapak::Platform::RegistryHive hive,
                                                        std::string_view path) const override;
    std::optional<std::vector<std::string>> ValueNames(Lumapak::Platform::RegistryHive hive,
                                                       std::string_view path) const override;
    std::optional<Lumapak::Platform::RegistryValue> GetValue(Lumapak::Platform::RegistryHive hive,
                                                             std::string_view path,
                                                             std::string_view name) const override;
    bool SetNumber(Lumapak::Platform::RegistryHive hive, std::string_view path, std::string_view name,
                   std::uint32_t number) override;
    bool DeleteValue(Lumapak::Platform::RegistryHive hive, std::string_view path, std::string_view name) override;
    bool CreateKey(Lumapak::Platform::RegistryHive hive, std::string_view path) override;
    bool SetText(Lumapak::Platform::RegistryHive hive, std::string_view path, std::string_view name,
                 std::string_view text) override;
    bool DeleteKey(Lumapak::Platform::RegistryHive hive, std::string_view path) override;

    // After `callsLeft` more calls (reads and writes alike), the next `failures` calls (-1: every
    // call until Heal) raise std::system_error with `error` (permission_denied, io_error, ...); a
    // failed call changes nothing.
    void FailAfter(int callsLeft, std::errc error, int failures = -1);
    void Heal();

private:
    struct Key {
        std::string Path;
        std::vector<std::pair<std::string, Lumapak::Platform::RegistryValue>> Values;
    };
    // Creates the key and every key above it; gives the key.
    Key& AddKey(Lumapak::Platform::RegistryHive hive, std::string_view path);
    const Key* Find(Lumapak::Platform::RegistryHive hive, std::string_view path) const;

    // Raises the injected failure once the calls left are used up.
    void CountCall() const;

    mutable std::mutex mutex_;
    mutable int callsLeft_ = -1; // -1: never fails
    mutable int failures_ = -1;
    std::errc failure_ = std::errc::io_error;
    // By hive and the key's path in upper case.
    std::map<std::pair<Lumapak::Platform::RegistryHive, std::string>, Key> keys_;
};

} // namespace VkzTest
