/*
 * Checks the German diagnostic preview text that is built from a workspace state, once bare and
 * once with history and session log switched on. Each test fills a monitor, asks for the preview
 * and splits it at CRLF, so that expectations can address header lines by index. The second test
 * also plants a registered secret, the profile path and the user name, and expects placeholders in
 * their place.
 */
#include "VKZ/UpdateManager/Core/StateStore.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Logging/SecretRedaction.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/SystemDescription.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace VKZ::UpdateManager::Core;

// Splits at CRLF only, so a bare "\n" stays inside its element; text after the last CRLF is always
// added, even when empty, so "a\r\n" gives "a" and "".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

TEST(DiagnosticPreviewTest, WithoutHistoryOrSessionLogHasSixLines) {
    WorkspaceStateMonitor state;
    state.Lock()->Environments.push_back({"python", "/usr/bin/python3", ""});
    const auto lines = Lines(StateStore::DiagnosticPreview(state, false, false));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "VKZ Update Manager \u2013 Diagnosevorschau");
    EXPECT_EQ(lines[1].rfind("Zeit: ", 0), 0u);
    // The clock value varies, so only the length is compared, with seven fractional digits and a
    // numeric offset.
    EXPECT_EQ(lines[1].size(), std::string("Zeit: 2026-12-27T09:30:05.1234567+01:00").size());
    EXPECT_EQ(lines[2].rfind("Betriebssystem: ", 0), 0u);
    EXPECT_EQ(lines[3], "Architektur: " + Lumapak::Platform::ProcessArchitectureName());
    EXPECT_EQ(lines[4], "Letzte Pr\u00fcfung: ");
    EXPECT_EQ(lines[5], "Ausgew\u00e4hlte Umgebungen: 1");
}

TEST(DiagnosticPreviewTest, HistoryAndSessionLogAreRedactedAndMasked) {
    Lumapak::Core::Logging::SecretRedaction::Register("S3cr3t-Token");
    const auto profile = Lumapak::Platform::GetKnownFolder(Lumapak::Platform::KnownFolder::UserProfile).string();
    const auto user = Lumapak::Platform::UserName();
    WorkspaceStateMonitor state;
    {
        auto access = state.Lock();
        // The first argument is the UTC instant: midnight with a 60-minute offset prints as
        // 01:00+01:00.
        access->LastCheck =
            DateTimeOffset(std::chrono::sys_days(std::chrono::year(2026) / 12 / 27), std::chrono::minutes(60));
        HistoryEntry entry;
        entry.Time = *access->LastCheck;
        entry.PackageId = "Git.Git";
        entry.Status = "Fehlgeschlagen";
        entry.Log = "S3cr3t-Token in " + profile + "/x";
        access->AppendHistory(entry);
    }
    Lumapak::Core::Logging::Logger::Info("Sitzung von " + user);
    const auto text = StateStore::DiagnosticPreview(state, true, true);
    const auto lines = Lines(text);
    // Six header lines, one history element and at least one log line make eight.
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[4], "Letzte Pr\u00fcfung: 2026-12-27T01:00:00.0000000+01:00");
    EXPECT_EQ(lines[6],
              "2026-12-27T01:00:00.0000000+01:00 Git.Git Fehlgeschlagen\n<vertraulich> in <Benutzerprofil>/x");
    EXPECT_EQ(text.find("S3cr3t"), std::string::npos);
    EXPECT_NE(text.find("Sitzung von <Benutzer>"), std::string::npos);
}

} // namespace
