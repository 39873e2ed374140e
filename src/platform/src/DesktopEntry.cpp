// The key-file syntax through GLib's GKeyFile; the file is copied out into value records at once, so
// nothing of GLib outlives a call.

#include "Lumapak/Platform/DesktopEntry.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace Lumapak::Platform {

namespace {

struct KeyFileFree {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
struct StrvFree {
    void operator()(gchar** list) const { g_strfreev(list); }
};
struct StringFree {
    void operator()(gchar* text) const { g_free(text); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;
using Strv = std::unique_ptr<gchar*, StrvFree>;
using String = std::unique_ptr<gchar, StringFree>;

std::vector<std::string> Items(gchar** list) {
    std::vector<std::string> out;
    for (gchar** item = list; item && *item; ++item) {
        out.emplace_back(*item);
    }
    return out;
}

} // namespace

std::optional<DesktopEntryFile::Entry> DesktopEntryFile::Read(std::string key, std::string raw) {
    // A line's last carriage return before its line feed is taken as part of the line end, so a
    // value ending in one would lose it when written; the escape keeps it and reads as the same.
    std::size_t plain = raw.size();
    while (plain > 0 && raw[plain - 1] == '\r') {
        --plain;
    }
    if (plain < raw.size()) {
        const std::size_t returns = raw.size() - plain;
        raw.resize(plain);
        for (std::size_t i = 0; i < returns; ++i) {
            raw += "\\r";
        }
    }
    KeyFile file(g_key_file_new());
    g_key_file_set_value(file.get(), "G", "K", raw.c_str());
    Entry entry{std::move(key), std::move(raw), std::nullopt, {}};
    GError* rawError = nullptr;
    const String value(g_key_file_get_string(file.get(), "G", "K", &rawError));
    // GKeyFile may hand out a text and the error together.
    if (value && !rawError) {
        entry.Value = value.get();
    }
    std::unique_ptr<GError, ErrorFree> error(std::exchange(rawError, nullptr));
    // "\;" is an escape of lists only, so a list may read where the text does not.
    const Strv list(g_key_file_get_string_list(file.get(), "G", "K", nullptr, &rawError));
    std::unique_ptr<GError, ErrorFree> listError(rawError);
    if (!list || rawError) {
        if (!entry.Value) {
            return std::nullopt;
        }
    } else {
        entry.Items = Items(list.get());
    }
    return entry;
}

std::optional<DesktopEntryFile> DesktopEntryFile::Parse(std::string_view text) {
    // GKeyFile stops at a NUL without saying so; a NUL is no part of the syntax.
    if (text.find('\0') != std::string_view::npos ||
        !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return std::nullopt;
    }
    KeyFile file(g_key_file_new());
    GError* rawError = nullptr;
    // Every locale's keys are kept: without the flag GKeyFile drops those of other locales than the process's.
    if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_KEEP_TRANSLATIONS, &rawError)) {
        std::unique_ptr<GError, ErrorFree> error(rawError);
        return std::nullopt;
    }
    DesktopEntryFile out;
    const Strv groups(g_key_file_get_groups(file.get(), nullptr));
    for (gchar** group = groups.get(); group && *group; ++group) {
        // A name given twice is one group to every lookup; so it is here.
        if (out.FindGroup(*group)) {
            continue;
        }
        Group read{*group, {}};
        const Strv keys(g_key_file_get_keys(file.get(), *group, nullptr, nullptr));
        for (gchar** key = keys.get(); key && *key; ++key) {
            if (std::any_of(read.Entries.begin(), read.Entries.end(), [&](const Entry& e) { return e.Key == *key; })) {
                continue; // a key given twice reads as its last value, once
            }
            const String raw(g_key_file_get_value(file.get(), *group, *key, nullptr));
            if (!raw) {
                return std::nullopt;
            }
            auto entry = Read(*key, raw.get());
            if (!entry) {
                return std::nullopt; // an escape the syntax does not know
            }
            read.Entries.push_back(std::move(*entry));
        }
        out.groups_.push_back(std::move(read));
    }
    return out;
}

const DesktopEntryFile::Group* DesktopEntryFile::FindGroup(std::string_view group) const {
    const auto found = std::find_if(groups_.begin(), groups_.end(), [&](const Group& g) { return g.Name == group; });
    return found == groups_.end() ? nullptr : &*found;
}

const DesktopEntryFile::Entry* DesktopEntryFile::Find(std::string_view group, std::string_view key) const {
    const Group* found = FindGroup(group);
    if (!found) {
        return nullptr;
    }
    const auto entry =
        std::find_if(found->Entries.begin(), found->Entries.end(), [&](const Entry& e) { return e.Key == key; });
    return entry == found->Entries.end() ? nullptr : &*entry;
}

std::optional<std::string> DesktopEntryFile::Value(std::string_view group, std::string_view key) const {
    const Entry* entry = Find(group, key);
    return entry ? entry->Value : std::nullopt;
}

std::optional<std::vector<std::string>> DesktopEntryFile::List(std::string_view group, std::string_view key) const {
    const Entry* entry = Find(group, key);
    return entry ? std::optional<std::vector<std::string>>(entry->Items) : std::nullopt;
}

void DesktopEntryFile::Set(const std::string& group, const std::string& key, std::string value) {
    auto found = std::find_if(groups_.begin(), groups_.end(), [&](const Group& g) { return g.Name == group; });
    if (found == groups_.end()) {
        groups_.push_back(Group{group, {}});
        found = std::prev(groups_.end());
    }
    auto entry =
        std::find_if(found->Entries.begin(), found->Entries.end(), [&](const Entry& e) { return e.Key == key; });
    if (entry == found->Entries.end()) {
        found->Entries.push_back(Entry{key, {}, {}, {}});
        entry = std::prev(found->Entries.end());
    }
    KeyFile file(g_key_file_new());
    g_key_file_set_string(file.get(), "G", "K", value.c_str());
    const String raw(g_key_file_get_value(file.get(), "G", "K", nullptr));
    // Read back as the reader would, so a set value lists as a parsed one does.
    *entry = Read(key, raw ? raw.get() : "").value_or(Entry{key, {}, std::string(), {}});
}

std::string DesktopEntryFile::Text() const {
    KeyFile file(g_key_file_new());
    for (const Group& group : groups_) {
        if (group.Entries.empty()) {
            // GKeyFile makes a group only with a key; the group stays when the key goes.
            g_key_file_set_string(file.get(), group.Name.c_str(), "K", "");
            g_key_file_remove_key(file.get(), group.Name.c_str(), "K", nullptr);
        }
        for (const Entry& entry : group.Entries) {
            g_key_file_set_value(file.get(), group.Name.c_str(), entry.Key.c_str(), entry.Raw.c_str());
        }
    }
    gsize length = 0;
    const String text(g_key_file_to_data(file.get(), &length, nullptr));
    return text ? std::string(text.get(), length) : std::string();
}

} // namespace Lumapak::Platform
