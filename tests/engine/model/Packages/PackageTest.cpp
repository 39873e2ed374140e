/*
 * Checks package rows against a fake manager and fake sources: hashes, equality, version
 * comparison, icon identifiers, scope, translated names, change events and detail loading. The
 * tests build their rows from one fixture, whose manager supplies the installation context that
 * goes into a row's identity. Where a test changes the manager's properties or details helper, it
 * does so first and builds the row afterwards. Identity, versions and overrides decide how rows
 * compare, while tag and check mark are display state that only raises events. The detail tests
 * swap in a helper with a gate, so that they decide when a load may finish.
 */
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "support/FakeManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

namespace {

using namespace ModelTest;
using Lumapak::PackageEngine::Enums::RowTag;
using Lumapak::PackageEngine::Packages::InstallationContext;
using Lumapak::PackageEngine::Packages::OverridenInstallationOptions;
using Lumapak::PackageEngine::Packages::Package;
using Lumapak::PackageEngine::Packages::PackageDetails;

class PackageTest : public ::testing::Test {
protected:
    PackageTest() {
        // The canonical value in the hash test spells this context out as length-prefixed fields:
        // "4:user", "15:user:WS01\alice", then "0:" for each of the four empty strings. Changing
        // an argument here therefore changes the expected hashes too.
        manager->SetContext(InstallationContext("user", "user:WS01\\alice", "", "", "", ""));
        manager->MutableCapabilities().SupportsCustomSources = true;
    }

    // Builds a row on the shared manager. A null `from` means the fixture's default source, and
    // without overrides the row takes its scope from the manager's context. The name comes last
    // because it has no part in identity.
    std::shared_ptr<Package> Row(std::string id, std::string version, std::string newVersion,
                                 std::optional<OverridenInstallationOptions> overrides = std::nullopt,
                                 std::shared_ptr<FakeSource> from = nullptr, std::string name = "Contoso App") {
        return std::make_shared<Package>(std::move(name), std::move(id), std::move(version), std::move(newVersion),
                                         from ? from : source, manager, std::move(overrides));
    }

    // Declared before `source`, whose initializer dereferences it; swapping the two would read an
    // unconstructed pointer. Both are ready before the constructor body runs. GoogleTest builds a
    // new fixture for each test, so changes to this manager stay within one test.
    std::shared_ptr<FakeManager> manager = std::make_shared<FakeManager>("Winget", "winget");
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>(*manager, "winget", "https://cdn.example/feed");
};

TEST_F(PackageTest, HashesMatchIndependentComputation) {
    // Computed with python3 over the canonical value
    //   C = "6:winget24:https://cdn.example/feed11:contoso.app4:user15:user:WS01\\alice0:0:0:0:"
    // as struct.unpack('<q', hashlib.md5(text.encode('utf-8')).digest()[:8])[0] with
    // text = C, then C + f"{u16(v)}:{v}", then that + f"{u16(nv)}:{nv}" (u16 = UTF-16 code units).
    struct Case {
        // The three numbers build on each other: `identityVersionHash` covers the identity and the
        // installed version, `rowHash` adds the offered version, and `low32` is the low half of
        // `rowHash` read as a signed 32-bit number.
        std::string version, newVersion;
        std::int64_t identityVersionHash, rowHash;
        std::int32_t low32;
    };
    // The second version tells the possible length counts apart. "1.0-β😀" has 6 code points and 10
    // UTF-8 bytes but 7 UTF-16 code units, since the emoji takes two, so its prefix must be "7:"
    // although the bytes that get hashed are UTF-8.
    const Case cases[] = {
        {"1.2.3", "1.3.0", 713897930366417711LL, -7745816990394087193LL, -2141189913},
        {"1.0-β😀", "2.0", -7772534690639178050LL, 8215526680958343413LL, 356784373},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        const auto row = Row("Contoso.App", c.version, c.newVersion);
        // An assertion that ends the test, because the hash checks below mean nothing if the text
        // they are computed from already differs. The identifier appears in lower case here
        // although the row was given "Contoso.App".
        ASSERT_EQ(row->Identity().CanonicalValue(),
                  "6:winget24:https://cdn.example/feed11:contoso.app4:user15:user:WS01\\alice0:0:0:0:");
        // The same number for both cases: the versions are not part of the identity hash.
        EXPECT_EQ(row->IdentityHash(), 7655569445608542739LL);
        EXPECT_EQ(row->IdentityVersionHash(), c.identityVersionHash);
        EXPECT_EQ(row->RowHash(), c.rowHash);
        EXPECT_EQ(row->GetHashCode(), c.low32);
        EXPECT_EQ(row->StorageKey(), row->Identity().StorageKey());
    }
}

// Rows are read from several threads; the digests, texts and parsed versions a row makes when
// first asked for are the same whichever thread asks first, and every reader sees them whole.
TEST_F(PackageTest, RowsReadFromSeveralThreadsAtOnceAgree) {
    // This row is read on one thread only, before any reader starts, so its values are a reference
    // that no race can have touched.
    const auto expected = Row("Mozilla.Firefox.ESR", "1.2.3", "1.3.0");
    const std::string key = expected->StorageKey(), icon = expected->IconId(), name = expected->AccessibleName();
    const auto versionHash = expected->IdentityVersionHash(), rowHash = expected->RowHash();
    const auto parsed = expected->ParsedVersion(), parsedNew = expected->ParsedNewVersion();
    for (int round = 0; round < 20; ++round) {
        // A new row for each round, because the race exists only until a value has been made for
        // the first time. Reusing one row would test just the first round.
        const auto row = Row("Mozilla.Firefox.ESR", "1.2.3", "1.3.0");
        // The start signal. Readers spin on it, so that all four are likely to be running when the
        // row is first touched, rather than the first one finishing before the last one starts.
        std::atomic<bool> go{false};
        std::vector<std::future<bool>> readers;
        for (int i = 0; i < 4; ++i) {
            // `std::launch::async` is needed: a deferred call would run inside `get()` on the
            // test's own thread, one after another. `i` is captured by value because the loop goes
            // on changing it, while the row and the signal are captured by reference and outlive
            // the futures, which are declared after them.
            readers.push_back(std::async(std::launch::async, [&, i] {
                while (!go.load()) {
                }
                // Each thread asks in another order, so each value is sometimes asked first.
                if (i % 2 == 0) {
                    // From 1.2.3 to 1.3.0 the second component is the first to change, hence the
                    // 2. The readers return a bool, so the expectation itself is checked on the
                    // test's thread.
                    return row->IconId() == icon && row->StorageKey() == key && row->RowHash() == rowHash &&
                           row->IdentityVersionHash() == versionHash && row->ParsedNewVersion() == parsedNew &&
                           row->AccessibleName() == name && row->HighestChangedVersionComponent() == 2;
                }
                return row->HighestChangedVersionComponent() == 2 && row->AccessibleName() == name &&
                       row->RowHash() == rowHash && row->StorageKey() == key && row->IconId() == icon &&
                       row->IdentityVersionHash() == versionHash && row->ParsedVersion() == parsed;
            }));
        }
        go.store(true);
        for (auto& reader : readers) {
            EXPECT_TRUE(reader.get());
        }
    }
    EXPECT_EQ(icon, "firefox-esr");
    EXPECT_EQ(key, expected->Identity().StorageKey());
}

TEST_F(PackageTest, EqualityOverIdentityAndVersions) {
    // Differs from the default source in its name and in a trailing slash on the URL. The row
    // built on it must still be equal, so neither counts towards identity.
    const auto otherSourceSameUrl = std::make_shared<FakeSource>(*manager, "mirror", "https://cdn.example/feed/");
    const auto otherUrl = std::make_shared<FakeSource>(*manager, "winget", "https://other.example/feed");
    const auto base = Row("Contoso.App", "1.2.3", "1.3.0");
    struct Case {
        const char* label;
        std::shared_ptr<Package> other;
        bool equal;
    };
    // The scope case passes "user" explicitly, which is what the fixture's context already holds,
    // so both rows end up with the same identity. With "machine" the identities differ.
    const Case cases[] = {
        {"only the name differs", Row("Contoso.App", "1.2.3", "1.3.0", std::nullopt, nullptr, "Other Name"), true},
        {"identifier case differs", Row("CONTOSO.app", "1.2.3", "1.3.0"), true},
        {"same URL, other source name", Row("Contoso.App", "1.2.3", "1.3.0", std::nullopt, otherSourceSameUrl), true},
        {"scope given equals the context's", Row("Contoso.App", "1.2.3", "1.3.0", OverridenInstallationOptions("user")),
         true},
        {"version case differs", Row("Contoso.App", "1.2.3-Beta", "1.3.0"), false},
        {"offered version differs", Row("Contoso.App", "1.2.3", "1.3.1"), false},
        {"other scope", Row("Contoso.App", "1.2.3", "1.3.0", OverridenInstallationOptions("machine")), false},
        {"other source URL", Row("Contoso.App", "1.2.3", "1.3.0", std::nullopt, otherUrl), false},
        {"other identifier", Row("Contoso.App2", "1.2.3", "1.3.0"), false},
    };
    const auto caseSensitive = Row("Contoso.App", "1.2.3-beta", "1.3.0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(base->Equals(*c.other), c.equal);
        // Asked in both directions, because equality has to be symmetric.
        EXPECT_EQ(c.other->Equals(*base), c.equal);
        // Equal rows must have equal hashes. Nothing is claimed about the hashes of unequal rows,
        // since a collision would be legitimate.
        if (c.equal) {
            EXPECT_EQ(base->RowHash(), c.other->RowHash());
            EXPECT_EQ(base->GetHashCode(), c.other->GetHashCode());
        }
    }
    // Only the letter case of the installed version separates these two rows. Versions are
    // compared exactly, unlike identifiers.
    EXPECT_FALSE(caseSensitive->Equals(*Row("Contoso.App", "1.2.3-Beta", "1.3.0")));
    EXPECT_FALSE(base->Equals(nullptr));
    // A tag is display state, so a row that has been tagged still equals a fresh one.
    base->SetTag(RowTag::OperationFailed);
    EXPECT_TRUE(base->Equals(*Row("Contoso.App", "1.2.3", "1.3.0")));
}

TEST_F(PackageTest, UpdateMajorMinorAndChangedComponent) {
    // `component` is the 1-based position of the first version part that differs, or 0 when there
    // is no difference or a version cannot be parsed.
    struct Case {
        std::string version, newVersion;
        bool offersUpdate;
        bool major;
        std::int32_t component;
    };
    // Parts compare as numbers: 1.2 to 1.10 changes component 2. The component does not depend on
    // whether an update is offered, but a major update does, so 1.0 to 2.0 without an offer gives
    // component 1 and no major update. For 1.0b2 the component is 0, yet the leading 1 and 2 still
    // make the step to 2.0 a major one.
    const Case cases[] = {
        {"1.9.3", "2.0.0", true, true, 1},  {"1.2", "1.10", true, false, 2},
        {"1.2.3", "1.2.4", true, false, 3}, {"1.2.3.4", "1.2.3.5", true, false, 4},
        {"2.0", "2.0", false, false, 0},    {"1.0", "2.0", false, false, 1}, // not an update row
        {"latest", "1.0", true, false, 1}, // parses, but has no digit: never a major update
        {"1.0b2", "2.0", true, true, 0}, // unparsable: majors taken from the texts
        {"1.0b2", "1.5", true, false, 0},   {"v3-nightly", "v4-nightly", true, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version + " -> " + c.newVersion);
        const auto row = Row("Contoso.App", c.version, c.newVersion);
        // Set explicitly, so that each case decides by itself whether the row counts as an update,
        // whatever its versions say.
        row->SetOffersUpdate(c.offersUpdate);
        EXPECT_EQ(row->IsUpdateMajor(), c.major);
        EXPECT_EQ(row->HighestChangedVersionComponent(), c.component);
    }

    const auto patch = Row("Contoso.App", "1.2.3", "1.2.4");
    const auto minor = Row("Contoso.App", "1.2.3", "1.3.0");
    // The patch row changes component 3, so it passes for 3 and fails for 4. The minor row changes
    // component 2, so it passes for 2 and fails for 3.
    EXPECT_TRUE(patch->IsUpdateMinor(3));
    EXPECT_FALSE(minor->IsUpdateMinor(3));
    EXPECT_TRUE(minor->IsUpdateMinor(2));
    EXPECT_FALSE(patch->IsUpdateMinor(4));
    // The same row and the same argument gave true above; taking the offer away is enough to turn
    // the answer.
    minor->SetOffersUpdate(false);
    EXPECT_FALSE(minor->IsUpdateMinor(2));
}

TEST_F(PackageTest, IconIdentifiers) {
    struct Case {
        const char* managerName;
        const char* sourceName;
        const char* id;
        const char* icon;
    };
    // Winget drops everything up to the first dot and turns the remaining dots into dashes, so
    // "Mozilla.Firefox.ESR" gives "firefox-esr" and an identifier without a dot gives an empty
    // text. An MSIX identifier is first cut to what lies between the backslash and the first
    // underscore. For vcpkg both the ":x64-windows" part and the "[ssl,http2]" part go. Each
    // separator becomes its own dash, so "__" becomes "--", and lower-casing reaches beyond ASCII.
    const Case cases[] = {
        {"Winget", "winget", "Microsoft.VisualStudioCode", "visualstudiocode"},
        {"Winget", "winget", "Mozilla.Firefox.ESR", "firefox-esr"},
        {"Winget", "winget", "NoDots", ""},
        {"Winget", "Steam", "Steam App 570", "steam-570"},
        {"Winget", "Steam", "ARP\\Machine\\X64\\Steam App 730", "steam-730"},
        {"Winget", "Local PC", "ARP\\Machine\\X64\\Some_App 2", "some-app-2"},
        {"Winget", "Microsoft Store", "NoSeparators", "noseparators"},
        {"Winget", "Microsoft Store", "MSIX\\Microsoft.WindowsTerminal_1.19.10573.0_x64__8wekyb3d8bbwe",
         "windowsterminal"},
        {"Winget", "Microsoft Store", "MSIX\\App_1.0_x64__abc", "app"},
        // "_" before "." but no second part after "\": the identifier itself.
        {"Winget", "Microsoft Store", "App_1.0_x64__abc", "app-1-0-x64--abc"},
        // No "_" counts as position -1, before the first ".": again no second part.
        {"Winget", "Microsoft Store", "Contoso.App", "contoso-app"},
        {"Scoop", "main", "vlc.app", "vlc"},
        {"Chocolatey", "community", "git.install", "git"},
        {"Chocolatey", "community", "notepadplusplus.portable", "notepadplusplus"},
        {"vcpkg", "default", "zlib:x64-windows", "zlib"},
        {"vcpkg", "default", "curl[ssl,http2]:x64-windows", "curl"},
        {"Pip", "pypi", "My Pkg_v2.0/x,y", "my-pkg-v2-0-x-y"},
        {"Pip", "pypi", "ÄPFEL", "äpfel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.managerName) + " / " + c.sourceName + " / " + c.id);
        // The manager's name and the source's name together choose the rule, so both are set up
        // before the row is built. The source is made anew for each case for that reason.
        manager->MutableProperties().Name = c.managerName;
        const auto from = std::make_shared<FakeSource>(*manager, c.sourceName, "https://cdn.example/feed");
        const auto row = Row(c.id, "1.0", "1.0", std::nullopt, from);
        EXPECT_EQ(row->IconId(), c.icon);
        EXPECT_EQ(row->GenerateIconId(), c.icon);
    }
}

TEST_F(PackageTest, ScopeAndOverrides) {
    const auto none = Row("Contoso.App", "1.0", "1.0");
    // The context's scope is "user", but a row reports only a scope that its own overrides name.
    EXPECT_EQ(none->Scope(), std::nullopt);
    EXPECT_EQ(none->NormalizedScope(), std::nullopt);
    EXPECT_EQ(none->Overrides(), OverridenInstallationOptions());

    // The override replaces the context's "user" and keeps its spelling, in the identity's context
    // as well. Only the normalized form is lower-cased.
    const auto machine = Row("Contoso.App", "1.0", "1.0", OverridenInstallationOptions("Machine"));
    EXPECT_EQ(machine->Scope(), "Machine");
    EXPECT_EQ(machine->NormalizedScope(), "machine");
    EXPECT_EQ(machine->Identity().Context().Scope(), "Machine");

    // A scope made of blanks counts as no scope at all.
    EXPECT_EQ(Row("Contoso.App", "1.0", "1.0", OverridenInstallationOptions("  "))->NormalizedScope(), std::nullopt);
    EXPECT_EQ(Row("Contoso.App", "1.0", "1.0", OverridenInstallationOptions())->Scope(), std::nullopt);

    // An overridden architecture goes into the identity, so this row is no longer equal to the one
    // without overrides.
    OverridenInstallationOptions arm;
    arm.Architecture = "arm64";
    const auto withArch = Row("Contoso.App", "1.0", "1.0", arm);
    EXPECT_EQ(withArch->Identity().Context().Architecture(), "arm64");
    EXPECT_FALSE(withArch->Equals(*none));

    // Retries change the overrides in place; the identity stays as built.
    withArch->Overrides().RunAsAdministrator = true;
    EXPECT_EQ(withArch->Overrides().RunAsAdministrator, true);
    EXPECT_EQ(withArch->Identity().Context().Architecture(), "arm64");
}

TEST_F(PackageTest, AccessibleNameIsTranslated) {
    Lumapak::Core::CoreTools::ReloadLanguageEngineInstance("en");
    manager->MutableProperties().DisplayName = "WinGet";
    // The text is put together from the package name, the manager's display name and the source
    // name: "WinGet" is the display name set above, "winget" the source.
    EXPECT_EQ(Row("Mozilla.Firefox", "1.0", "1.0", std::nullopt, nullptr, "Firefox")->AccessibleName(),
              "Package Firefox from WinGet: winget");
    Lumapak::Core::CoreTools::ReloadLanguageEngineInstance("de");
    // A new row, because a row makes its texts when first asked for; one already asked in English
    // would not show whether the new language is used.
    EXPECT_EQ(Row("Mozilla.Firefox", "1.0", "1.0", std::nullopt, nullptr, "Firefox")->AccessibleName(),
              "Paket Firefox von WinGet: winget");
}

TEST_F(PackageTest, DisplayStateChangesAreAnnounced) {
    const auto row = Row("Contoso.App", "1.0", "2.0");
    EXPECT_EQ(row->Tag(), RowTag::None);
    EXPECT_FALSE(row->IsChecked());
    EXPECT_TRUE(row->OffersUpdate());
    // Declared before the subscription whose callback writes to it, so it is destroyed after it.
    std::vector<std::pair<Lumapak::PackageEngine::Interfaces::IPackage*, std::string>> seen;
    auto subscription =
        row->PropertyChanged().Subscribe([&](Lumapak::PackageEngine::Interfaces::IPackage* const& sender,
                                             const std::string& name) { seen.emplace_back(sender, name); });
    row->SetTag(RowTag::InOperation);
    row->SetIsChecked(true);
    row->SetTag(RowTag::OperationFailed);
    EXPECT_EQ(row->Tag(), RowTag::OperationFailed);
    EXPECT_TRUE(row->IsChecked());
    // One event for each setter call, in call order, with the row itself as sender and the bare
    // property name.
    const decltype(seen) expected{{row.get(), "Tag"}, {row.get(), "IsChecked"}, {row.get(), "Tag"}};
    EXPECT_EQ(seen, expected);
    // Pins the number itself, so that inserting or reordering tags ahead of this one fails here.
    EXPECT_EQ(static_cast<int>(RowTag::OperationFailed), 6);
}

TEST_F(PackageTest, ConstructionRefusesAMissingSourceOrManager) {
    // The other argument is valid in both lines, so each exception can only come from the one that
    // is null.
    EXPECT_THROW(Package("n", "i", "1", "1", nullptr, manager), Lumapak::Core::ArgumentError);
    EXPECT_THROW(Package("n", "i", "1", "1", source, nullptr), Lumapak::Core::ArgumentError);
}

// A details helper that blocks until released and counts its calls.
class GatedDetailsHelper : public Lumapak::PackageEngine::Interfaces::IPackageDetailsHelper {
public:
    // Atomic because loads may run on another thread than the test that reads the count.
    std::atomic<int> calls{0};
    // Must be set before a load starts, since waiting on an empty shared future is undefined. Once
    // released it stays open, so later calls pass straight through.
    std::shared_future<void> release;
    bool fail = false;

    void GetDetails(PackageDetails& details) override {
        // Counted before the wait, so a run that is still blocked at the gate is already included.
        ++calls;
        release.wait();
        if (fail) {
            throw Lumapak::Core::InvalidDataError("manifest unreadable");
        }
        details.Publisher = "Contoso Ltd.";
        details.Tags = {"editor"};
    }
    std::vector<std::string> GetVersions(const Lumapak::PackageEngine::Interfaces::PackagePtr&) override { return {}; }
};

TEST_F(PackageTest, ConcurrentDetailLoadsShareOneRun) {
    auto helper = std::make_shared<GatedDetailsHelper>();
    std::promise<void> go;
    helper->release = go.get_future().share();
    manager->SetDetailsHelper(helper);
    const auto row = Row("Contoso.App", "1.0", "1.0");
    PackageDetails& details = row->Details();
    EXPECT_EQ(&details, &row->Details());
    EXPECT_FALSE(details.IsPopulated());
    EXPECT_FALSE(details.Publisher.has_value());

    // Both loads are requested while the gate is closed, so the first cannot finish before the
    // second is asked for. That makes the sharing certain instead of a matter of timing, and equal
    // ids show that both calls got the same task.
    auto first = details.Load();
    auto second = details.Load();
    EXPECT_EQ(first.Id(), second.Id());
    // Has to come before the waits, which would otherwise never return.
    go.set_value();
    first.Wait();
    second.Wait();
    EXPECT_EQ(helper->calls, 1);
    EXPECT_TRUE(details.IsPopulated());
    EXPECT_EQ(details.Publisher, "Contoso Ltd.");
    EXPECT_EQ(&details.GetPackage(), row.get());

    // Sharing lasts only while a run is in progress: a load requested after completion runs the
    // helper again, even though the details are already populated.
    auto third = details.Load();
    EXPECT_NE(third.Id(), first.Id());
    third.Wait();
    EXPECT_EQ(helper->calls, 2);
}

TEST_F(PackageTest, FailedDetailLoadIsLoggedAndCompletes) {
    auto helper = std::make_shared<GatedDetailsHelper>();
    std::promise<void> go;
    // The gate is opened in advance, because only the failure matters here and not the timing.
    go.set_value();
    helper->release = go.get_future().share();
    helper->fail = true;
    manager->SetDetailsHelper(helper);
    const auto row = Row("Contoso.App", "1.0", "1.0", std::nullopt, nullptr, "Contoso App");
    auto load = row->Details().Load();
    // The helper's exception ends inside the load: the task completes without a fault, so callers
    // learn of the failure from `IsPopulated` and the log.
    EXPECT_NO_THROW(load.Wait());
    EXPECT_FALSE(load.IsFaulted());
    EXPECT_FALSE(row->Details().IsPopulated());
    bool line = false, error = false;
    // All entries are searched, as others may have been logged too. The two flags need two
    // separate entries: the first must match its text exactly, and that text does not contain the
    // exception's message.
    for (const auto& entry : Lumapak::Core::Logging::Logger::GetLogs()) {
        line |= entry.Severity == 4 && entry.Content == "PackageDetails.Load failed for package Contoso App";
        error |= entry.Severity == 4 && entry.Content.find("manifest unreadable") != std::string::npos;
    }
    EXPECT_TRUE(line);
    EXPECT_TRUE(error);
}

} // namespace
