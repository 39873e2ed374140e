#include "FakeNotificationServer.h"
#include "TestSupport.h"

#include "VKZ/UpdateManager/Desktop/Win32ToastNotifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using VKZ::UpdateManager::NotificationSetting;
using VKZ::UpdateManager::Win32ToastNotifier;
using VkzDesktopTest::ScopedFakeNotificationServer;
using Outcome = VKZ::UpdateManager::INotificationServer::Outcome;

bool Logged(const std::string& text) {
    const auto logs = VkzTest::LogTexts();
    return std::any_of(logs.begin(), logs.end(), [&](const std::string& line) { return line.find(text) != line.npos; });
}

TEST(ToastDocument, IsTheTenLineDocumentWithEscapedValues) {
    EXPECT_EQ(Win32ToastNotifier::BuildToastXml("VKZ Update Manager", "3 <neue> & \"alte\" 'Pakete'", "updates", true),
              "<toast activationType=\"foreground\" launch=\"updates\" scenario=\"default\">\r\n"
              "    <visual>\r\n"
              "        <binding template=\"ToastGeneric\">\r\n"
              "            <text>VKZ Update Manager</text>\r\n"
              "            <text>3 &lt;neue&gt; &amp; &quot;alte&quot; &apos;Pakete&apos;</text>\r\n"
              "        </binding>\r\n"
              "    </visual>\r\n"
              "    \r\n"
              "    <audio silent=\"true\"/>\r\n"
              "</toast>");
    EXPECT_TRUE(
        Win32ToastNotifier::BuildToastXml("t", "m", "vkzupdatemanager://updates?a=1&b=2", false)
            .starts_with("<toast activationType=\"protocol\" launch=\"vkzupdatemanager://updates?a=1&amp;b=2\""));
}

TEST(ToastDocument, IsWellFormedForXmllint) {
    const auto document = Win32ToastNotifier::BuildToastXml("A & B", "<b>x</b> \"q\" 'a' &amp;", "l&<>", true);
    VkzTest::TempDir folder;
    const auto path = folder.Path() / "toast.xml";
    VkzTest::WriteFile(path, document);
    const std::string command = "xmllint --noout '" + path.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    EXPECT_EQ(::pclose(pipe), 0) << output;
}

TEST(ToastDocument, EscapesEachCharacterOnce) {
    struct Case {
        const char* text;
        const char* escaped;
    };
    for (const Case& c : {Case{"&amp;", "&amp;amp;"}, Case{"a<b>c", "a&lt;b&gt;c"}, Case{"\"'", "&quot;&apos;"},
                          Case{"Grüße", "Grüße"}, Case{"", ""}}) {
        EXPECT_EQ(Win32ToastNotifier::XmlEscape(c.text), c.escaped) << c.text;
    }
}

TEST(ToastNotifier, ShowsWithEscapedBodyAndReplacesByTag) {
    ScopedFakeNotificationServer fake;
    EXPECT_TRUE(Win32ToastNotifier::Show("VKZ Update Manager", "<i>pkg</i> & co", "updates", std::string("updates")));
    EXPECT_TRUE(Win32ToastNotifier::Show("VKZ Update Manager", "2 erlaubte Updates verfügbar.", "updates",
                                         std::string("updates")));
    EXPECT_TRUE(Win32ToastNotifier::Show("VKZ Update Manager", "Neue Version", "self", std::string("self-update")));
    EXPECT_TRUE(Win32ToastNotifier::Show("VKZ Update Manager", "ohne Tag", "x", std::nullopt));
    ASSERT_EQ(fake->shown.size(), 4u);
    EXPECT_EQ(fake->shown[0].Body, "&lt;i&gt;pkg&lt;/i&gt; &amp; co");
    EXPECT_EQ(fake->shown[0].ReplacesId, 0u);
    EXPECT_EQ(fake->shown[1].ReplacesId, 1u) << "the same tag replaces the earlier notification";
    EXPECT_EQ(fake->shown[2].ReplacesId, 0u) << "another tag does not";
    EXPECT_EQ(fake->shown[3].ReplacesId, 0u);
    // Without a callback: no action, the server's own expiry.
    EXPECT_FALSE(fake->shown[0].DefaultAction);
    EXPECT_EQ(fake->shown[0].ExpireMilliseconds, -1);
}

TEST(ToastNotifier, ACallbackRunsOnceOnActivationAndExpiresAfterADay) {
    ScopedFakeNotificationServer fake;
    int activations = 0;
    ASSERT_TRUE(
        Win32ToastNotifier::Show("VKZ Update Manager", "m", "updates", std::string("updates"), [&] { ++activations; }));
    ASSERT_EQ(fake->shown.size(), 1u);
    EXPECT_TRUE(fake->shown[0].DefaultAction);
    EXPECT_EQ(fake->shown[0].ExpireMilliseconds, 24 * 60 * 60 * 1000);
    EXPECT_EQ(Win32ToastNotifier::KeptAliveCount(), 1u);
    fake->Tell(fake->LastId(), Outcome::Activated);
    fake->Tell(fake->LastId(), Outcome::Activated);
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(Win32ToastNotifier::KeptAliveCount(), 0u);

    // Dismissed and failed ones leave the keep-alive set without a call; a failure is logged.
    ASSERT_TRUE(Win32ToastNotifier::Show("t", "m", "updates", std::nullopt, [&] { ++activations; }));
    fake->Tell(fake->LastId(), Outcome::Dismissed);
    ASSERT_TRUE(Win32ToastNotifier::Show("t", "m", "updates", std::nullopt, [&] { ++activations; }));
    fake->Tell(fake->LastId(), Outcome::Failed, "rendering failed");
    EXPECT_EQ(Win32ToastNotifier::KeptAliveCount(), 0u);
    EXPECT_EQ(activations, 1);
    EXPECT_TRUE(Logged("Windows rejected a toast notification: rendering failed"));
}

TEST(ToastNotifier, RefusalsGiveFalseAndALogLine) {
    struct Case {
        NotificationSetting setting;
        bool notifyFails;
        const char* logged;
    };
    for (const Case& c : {
             Case{NotificationSetting::DisabledForUser, false,
                  "Windows notifications are unavailable: DisabledForUser"},
             Case{NotificationSetting::Unavailable, false, "Windows notifications are unavailable: Unavailable"},
             Case{NotificationSetting::Enabled, true, "Could not show Windows toast notification"},
         }) {
        ScopedFakeNotificationServer fake;
        fake->setting = c.setting;
        fake->notifyFails = c.notifyFails;
        EXPECT_FALSE(Win32ToastNotifier::Show("t", "m", "updates", std::string("updates"), [] {})) << c.logged;
        EXPECT_TRUE(Logged(c.logged)) << c.logged;
        EXPECT_EQ(Win32ToastNotifier::KeptAliveCount(), 0u) << c.logged;
    }
}

TEST(ToastNotifier, RemoveClosesOnlyThisProcessesNotificationOfTheTag) {
    ScopedFakeNotificationServer fake;
    const auto logsBefore = VkzTest::LogTexts().size();
    Win32ToastNotifier::Remove("updates");
    EXPECT_TRUE(fake->closed.empty());
    EXPECT_EQ(VkzTest::LogTexts().size(), logsBefore) << "a tag without a notification logs nothing";

    ASSERT_TRUE(Win32ToastNotifier::Show("t", "m", "updates", std::string("updates")));
    ASSERT_TRUE(Win32ToastNotifier::Show("t", "m", "self", std::string("self-update")));
    Win32ToastNotifier::Remove("updates");
    EXPECT_EQ(fake->closed, std::vector<std::uint32_t>{1});
    Win32ToastNotifier::Remove("updates");
    EXPECT_EQ(fake->closed.size(), 1u) << "removed once";

    fake->closeFails = true;
    Win32ToastNotifier::Remove("self-update");
    EXPECT_TRUE(Logged("Could not remove Windows toast notification 'self-update'"));
}

} // namespace
