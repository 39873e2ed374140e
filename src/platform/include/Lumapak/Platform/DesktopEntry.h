#pragma once
// Desktop entry files and mimeapps.list, read by the group and key syntax both share: "[Group]"
// lines, "Key=Value" entries, "#" comments. GLib's key-file reader does the reading, so the
// syntax, its escapes (\s \n \t \r \\) and the ";"-separated lists are exactly the ones the
// desktop's own programs read. Writing goes through the same reader, so what we write reads back.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Lumapak::Platform {

class DesktopEntryFile {
public:
    DesktopEntryFile() = default;

    // None when the text breaks the syntax: a line that is neither a group, an entry, a comment
    // nor blank, an entry before the first group, a group or key name the syntax does not allow,
    // text that is not UTF-8.
    static std::optional<DesktopEntryFile> Parse(std::string_view text);

    // The value of `key` in `group` with its escapes undone; none when either is missing or the value
    // reads only as a list (it has "\;"). Names
    // compare exactly ("Exec" is not "exec"); a localised key is named with its locale, "Name[de]".
    std::optional<std::string> Value(std::string_view group, std::string_view key) const;
    // The items of a list value, split at ";" ("\;" is a ";" within an item), the empty item after
    // a trailing ";" dropped; none when the key is missing, empty when the value reads as no list.
    std::optional<std::vector<std::string>> List(std::string_view group, std::string_view key) const;

    // Sets `key` in `group` (both created when missing, a group at the end) to `value`. The names
    // must be ones the syntax allows (a group name without "[", "]" or control characters, a key of
    // letters, digits, "-" and a locale in brackets).
    void Set(const std::string& group, const std::string& key, std::string value);
    // The file's text: its groups in order, each with its entries in order, values escaped.
    std::string Text() const;

    bool operator==(const DesktopEntryFile&) const = default;

private:
    // Groups and their entries in file order; each value as written, unescaped and as list items.
    struct Entry {
        std::string Key;
        std::string Raw;
        std::optional<std::string> Value;
        std::vector<std::string> Items;
        bool operator==(const Entry&) const = default;
    };
    struct Group {
        std::string Name;
        std::vector<Entry> Entries;
        bool operator==(const Group&) const = default;
    };
    // The entry of a value as written; none when it reads neither as a text nor as a list.
    static std::optional<Entry> Read(std::string key, std::string raw);
    const Group* FindGroup(std::string_view group) const;
    const Entry* Find(std::string_view group, std::string_view key) const;

    std::vector<Group> groups_;
};

} // namespace Lumapak::Platform
