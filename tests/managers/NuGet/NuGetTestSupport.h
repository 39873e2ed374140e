#pragma once
// Helpers the NuGet-feed tests share.

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Platform/PathText.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <utility>
#include <vector>

#include <string>
#include <string_view>

namespace NuGetTest {

// How many of the log's entries contain `text`.
inline int CountLogs(std::string_view text) {
    int count = 0;
    for (const auto& entry : Lumapak::Core::Logging::Logger::GetLogs()) {
        count += entry.Content.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

// A v2 entry as the galleries write it: the id only in the entry's address and title, no d:Id
// ({base} for the feed's own address; the "d" and "m" prefixes declared by the enclosing feed).
inline std::string GalleryEntry(const std::string& id, const std::string& version) {
    const std::string address = "{base}/api/v2/Packages(Id='" + id + "',Version='" + version + "')";
    return "<entry><id>" + address + "</id><link rel=\"edit\" href=\"" + address + "\"/><title type=\"text\">" + id +
           "</title><content type=\"application/zip\" src=\"{base}/api/v2/package/" + id + "/" + version +
           "\"/><m:properties><d:Version>" + version + "</d:Version><d:NormalizedVersion>" + version +
           "</d:NormalizedVersion><d:IsLatestVersion m:type=\"Edm.Boolean\">true</d:IsLatestVersion>"
           "</m:properties></entry>";
}

// Package archives for folder feeds, built with libzip; the manifests follow the .nuspec format NuGet
// documents (learn.microsoft.com/nuget/reference/nuspec).
using Entries = std::vector<std::pair<std::string, std::string>>;

// A .nupkg at `path` holding the entries in this order.
inline void MakeArchive(const std::filesystem::path& path, const Entries& entries) {
    std::filesystem::create_directories(path.parent_path());
    int error = 0;
    zip_t* archive = zip_open(Lumapak::Platform::PathToUtf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, content] : entries) {
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE), 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

inline std::string Manifest(const std::string& id, const std::string& version, const std::string& more = "") {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://schemas.microsoft.com/packaging/2011/08/nuspec.xsd"><metadata>
<id>)" + id +
           "</id><version>" + version + "</version>" + more + "</metadata></package>";
}

inline void MakePackage(const std::filesystem::path& path, const std::string& id, const std::string& version,
                        const std::string& more = "") {
    MakeArchive(path, {{"_rels/.rels", "<Relationships />"}, {id + ".nuspec", Manifest(id, version, more)}});
}

} // namespace NuGetTest
