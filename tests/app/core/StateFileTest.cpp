/*
 * Checks the text form of the workspace state and the store that keeps it on disk. The first group
 * calls StateStore::DeserializeState and SerializeState on strings, covering golden files,
 * defaults, nulls, repeated members, refusals and accepted time forms. The second group runs a
 * StateStore over a temporary folder, where Load reads the file and SaveAsync writes the state
 * held by a shared WorkspaceStateMonitor. SaveAsync returns a task, and its Get waits for the
 * write and rethrows a failure, so a test calls Get before it looks at the file. Several file
 * checks compare with SerializeState, so they lean on the format tests for what the bytes should
 * be.
 */
#include "VKZ/UpdateManager/Core/StateStore.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/SecretRedaction.h"
#include "Lumapak/Platform/FileSystem.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace VKZ::UpdateManager::Core;
using Lumapak::Core::InvalidDataError;
using VkzTest::FixturePath;
using VkzTest::ReadFile;
using VkzTest::TempDir;
using VkzTest::WriteFile;
namespace fs = std::filesystem;

// The text of a one-line-per-member document with CR LF, as the store writes it.
std::string Crlf(std::string text) {
    // The input must hold bare line feeds, since a pair that is already CR LF would come out as CR
    // CR LF. For example "{\n}" becomes "{\r\n}".
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// Member order, escapes, line ends and number forms are all pinned by the comparison of whole
// texts, so a change to any of them in the writer fails here even when the values survive.
TEST(StateFileTest, GoldenFilesLoadAndSaveBackByteForByte) {
    for (const char* name : {"state-full.json", "state-defaults.json"}) {
        SCOPED_TRACE(name);
        const auto text = ReadFile(FixturePath(name));
        EXPECT_EQ(StateStore::SerializeState(StateStore::DeserializeState(text)), text);
    }
}

// A reader and a writer that err in the same way would still pass the round trip, so the values
// read are compared with literals here.
TEST(StateFileTest, GoldenFileHoldsTheValuesItSpells) {
    const auto state = StateStore::DeserializeState(ReadFile(FixturePath("state-full.json")));
    // Asserted rather than expected, because indexing an empty vector on the next line would be
    // undefined behaviour.
    ASSERT_EQ(state.Environments.size(), 2u);
    EXPECT_EQ(state.Environments[0].Path, "C:\\Users\\J\u00fcrgen\\venv\\python.exe");
    ASSERT_EQ(state.History.size(), 3u);
    const auto& first = state.History[0];
    EXPECT_EQ(first.Id.ToString(), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(first.PackageId, "Tom&Jerry's <App> `x` \"q\"");
    // One log mixes CR LF, letters beyond ASCII, a character outside the basic plane, a tab and
    // the control character 0x01, which are the texts most easily damaged by escaping.
    EXPECT_EQ(first.Log, "Zeile 1\r\nGr\u00fc\u00dfe \U0001F600\tTab\x01");
    // The offset is kept next to the instant: 60 minutes stands for +01:00 and must not be folded
    // into UTC.
    EXPECT_EQ(first.Time.Offset(), std::chrono::minutes(60));
    ASSERT_TRUE(first.Target && first.Target->Context);
    EXPECT_EQ(first.Target->Context->Architecture(), "x64");
    // Absence is kept at two levels: the second entry has no target at all, while the third has a
    // target without a context.
    EXPECT_FALSE(state.History[1].Target.has_value());
    EXPECT_TRUE(state.History[1].Id.IsEmpty());
    EXPECT_FALSE(state.History[2].Target->Context.has_value());
    // Builds a key of 5 + 16 * 4 = 69 characters, the same shape as the policy keys of inventory
    // rows.
    std::string key = "vkz1-";
    for (int i = 0; i < 16; ++i) {
        key += "AB12";
    }
    // Find gives a null pointer for an unknown key, so the pointer is asserted before it is
    // followed.
    const auto* policy = state.Policies.Find(key);
    ASSERT_NE(policy, nullptr);
    EXPECT_TRUE(policy->Excluded);
    EXPECT_TRUE(policy->SkippedVersions.Contains("1.9+build"));
    EXPECT_EQ(state.LastScheduledUpdateDate, std::chrono::year(2026) / 12 / 26);
    EXPECT_FALSE(state.LastCheck.has_value());
    // The reader hands over a negative interval unchanged, so code that uses the value can't count
    // on it being positive.
    EXPECT_EQ(state.CheckIntervalMinutes, -5);
}

TEST(StateFileTest, TimesAreWrittenWithTheFractionOnlyWhenThereIsOne) {
    using namespace std::chrono;
    const auto minute = sys_days(year(2026) / 12 / 27) + 9h + 30min;
    struct Case {
        Lumapak::Core::Text::UtcTicks Instant;
        minutes Offset;
        const char* Expected;
    } cases[] = {
        {minute, 60min, "\"2026-12-27T10:30:00\\u002B01:00\""},
        {minute + 1500ms, 0min, "\"2026-12-27T09:30:01.5\\u002B00:00\""},
        {minute + Lumapak::Core::Text::Ticks(1), -90min, "\"2026-12-27T08:00:00.0000001-01:30\""},
    };
    for (const auto& c : cases) {
        WorkspaceState state;
        state.LastCheck = DateTimeOffset(c.Instant, c.Offset);
        const auto text = StateStore::SerializeState(state);
        // The searched text includes the member name with its opening quote and the closing quote
        // of the value, so another time member can't match and no further digits can follow
        // unnoticed.
        EXPECT_NE(text.find(std::string("\"LastCheck\": ") + c.Expected), std::string::npos) << c.Expected;
    }
}

// A file that lacks members still loads, with the defaults in their place; even SchemaVersion may
// be missing, as the second text shows.
TEST(StateFileTest, MissingMembersKeepTheirDefaults) {
    EXPECT_EQ(StateStore::DeserializeState(R"({"SchemaVersion": 1})"), WorkspaceState{});
    const auto state = StateStore::DeserializeState(R"({"History": [{"PackageId": "p"}], "Policies": {"k": {}}})");
    ASSERT_EQ(state.History.size(), 1u);
    EXPECT_TRUE(state.History[0].Id.IsEmpty());
    // A missing time becomes the default value in year 1 at offset zero, not the time of loading.
    EXPECT_EQ(state.History[0].Time, DateTimeOffset());
    EXPECT_EQ(state.History[0].Time.ToIsoString(), "0001-01-01T00:00:00+00:00");
    EXPECT_FALSE(state.History[0].Target.has_value());
    // An empty object still makes a policy entry with default values, whereas a null in the same
    // place leaves the entry out.
    EXPECT_EQ(*state.Policies.Find("k"), PackagePolicy{});
}

TEST(StateFileTest, NullTextsAndCollectionsReadAsEmpty) {
    const auto state = StateStore::DeserializeState(
        R"({"Environments": null, "Policies": null, "PreferredSources": null, "History": [{"Log": null,
            "Target": {"Source": null, "Context": {"Scope": null}}}], "UpdateTime": null, "LastCheck": null})");
    EXPECT_TRUE(state.Environments.empty());
    EXPECT_TRUE(state.Policies.empty());
    EXPECT_EQ(state.UpdateTime, "");
    // Using at() turns an unexpectedly empty history into an exception that fails the test,
    // instead of an access out of bounds.
    EXPECT_EQ(state.History.at(0).Log, "");
    EXPECT_EQ(state.History.at(0).Target->Source, "");
    // The engine's context keeps a null as null, which equals only null.
    EXPECT_FALSE(state.History.at(0).Target->Context->Scope().has_value());
    // Principal is missing from the text rather than null, and reads as a present but empty text.
    // Missing and null therefore differ inside a context, although both read as empty for the
    // store's own texts.
    EXPECT_EQ(state.History.at(0).Target->Context->Principal(), std::optional<std::string>(""));
}

// For a map the later value replaces the earlier one but the key keeps its first place: reading
// b=one, a=x, b=two gives b=two followed by a=x.
TEST(StateFileTest, RepeatedMembersLetTheLaterValueWin) {
    const auto state = StateStore::DeserializeState(
        R"({"CheckIntervalMinutes": 30, "PreferredSources": {"b": "one", "a": "x", "b": "two"},
            "CheckIntervalMinutes": 60})");
    EXPECT_EQ(state.CheckIntervalMinutes, 60);
    // Copied into a vector of pairs so that the comparison covers the order of the entries as well
    // as their contents.
    std::vector<std::pair<std::string, std::string>> sources(state.PreferredSources.begin(),
                                                             state.PreferredSources.end());
    EXPECT_EQ(sources, (std::vector<std::pair<std::string, std::string>>{{"b", "two"}, {"a", "x"}}));
}

// The set keeps the order of first appearance and is not sorted: "2", "1", "2" becomes "2", "1".
TEST(StateFileTest, RepeatedSkippedVersionsAreKeptOnce) {
    const auto state = StateStore::DeserializeState(R"({"Policies": {"k": {"SkippedVersions": ["2", "1", "2"]}}})");
    const auto& versions = state.Policies.Find("k")->SkippedVersions;
    EXPECT_EQ(std::vector<std::string>(versions.begin(), versions.end()), (std::vector<std::string>{"2", "1"}));
}

TEST(StateFileTest, MalformedFilesAreRefusedWithAMessageNamingTheFault) {
    // Message is a fragment that must occur somewhere in the error text, so several cases give
    // just the path and the start of the sentence. Paths begin at $ and count array entries from
    // 0. Some texts are well formed yet refused: 2147483648 is one more than a 32-bit int holds,
    // 30 February does not exist, the GUID lacks its dashes, and 65 nested arrays go too deep
    // although each bracket is closed.
    struct Case {
        const char* Name;
        std::string Text;
        std::string Message;
    } cases[] = {
        {"empty file", "", "not a valid JSON document"},
        {"truncated", R"({"SchemaVersion": 1, "History": [)", "not a valid JSON document"},
        {"comment", "{/* x */}", "not a valid JSON document"},
        {"trailing comma", R"({"SchemaVersion": 1,})", "not a valid JSON document"},
        {"null document", "null", "Die Einstellungsdatei ist leer."},
        {"newer schema", R"({"SchemaVersion": 2})",
         "Unbekannte Einstellungs-Schemaversion. Die Datei wurde nicht ver\u00e4ndert."},
        {"unknown at the root", R"({"Extra": 1})", "$.Extra is not part of the format"},
        {"camel case", R"({"checkOnStartup": true})", "$.checkOnStartup is not part of the format"},
        {"unknown in an environment", R"({"Environments": [{"Kind": "python", "Shell": 1}]})",
         "$.Environments[0].Shell is not part of the format"},
        {"unknown in a policy", R"({"Policies": {"k": {"Pinned": true}}})", "$.Policies.k.Pinned is not part"},
        {"unknown in a history entry", R"({"History": [{}, {"Note": ""}]})", "$.History[1].Note is not part"},
        {"unknown in a target", R"({"History": [{"Target": {"Scope": ""}}]})", "$.History[0].Target.Scope is not"},
        {"unknown in a context", R"({"History": [{"Target": {"Context": {"User": ""}}}]})",
         "$.History[0].Target.Context.User is not"},
        {"number as string", R"({"CheckIntervalMinutes": "240"})", "$.CheckIntervalMinutes could not be read"},
        {"fraction", R"({"CheckIntervalMinutes": 1.5})", "$.CheckIntervalMinutes could not be read"},
        {"out of range", R"({"CheckIntervalMinutes": 2147483648})", "$.CheckIntervalMinutes could not be read"},
        {"boolean as number", R"({"ReduceMotion": 1})", "$.ReduceMotion could not be read as a boolean"},
        {"null boolean", R"({"ReduceMotion": null})", "$.ReduceMotion could not be read as a boolean"},
        {"root array", "[]", "$ could not be read as an object"},
        {"bad GUID", R"({"History": [{"Id": "0f8fad5bd9cb469fa16570867728950e"}]})", "$.History[0].Id could not"},
        {"bad time", R"({"History": [{"Time": "2026-02-30T00:00:00Z"}]})", "$.History[0].Time could not"},
        {"bad date", R"({"LastScheduledUpdateDate": "2026-12-26T00:00:00"})", "$.LastScheduledUpdateDate could"},
        {"too deep", std::string(65, '[') + std::string(65, ']'), "not a valid JSON document"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Caught by hand because both the message and the exact kind of the error are examined. An
        // accepted text adds a failure without leaving the test, so the remaining cases still run.
        try {
            StateStore::DeserializeState(c.Text);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidDataError& error) {
            EXPECT_NE(std::string(error.what()).find(c.Message), std::string::npos) << error.what();
            // The file's own two checks are exactly invalid data; the reader's errors are its own kind.
            const bool ownCheck = c.Message.starts_with("Die ") || c.Message.starts_with("Unbekannte ");
            // The cast gives null when the error is not a StateFileError, and that must agree with
            // ownCheck. For "null document" ownCheck is true and the cast must fail; for
            // "truncated" it is false and the cast must succeed.
            EXPECT_EQ(dynamic_cast<const StateFileError*>(&error) == nullptr, ownCheck) << error.TypeName();
        }
    }
}

// A null inside a collection reads as absent, as a null member does: its entry is left out and the
// rest of the file loads.
TEST(StateFileTest, NullsInsideCollectionsLeaveTheirEntriesOut) {
    struct Case {
        const char* Name;
        std::string Text;
        // The checks are functions returning void, as the ASSERT macros need. A failed ASSERT
        // leaves just that function, so the loop goes on to the next case.
        std::function<void(const WorkspaceState&)> Check;
    };
    const std::vector<Case> cases{
        {"policy", R"({"Policies": {"a": null, "b": {"Excluded": true}}})",
         [](const WorkspaceState& state) {
             // The good entry stands after the null one, which shows that reading carries on past
             // the null and doesn't stop there.
             EXPECT_EQ(state.Policies.size(), 1U);
             EXPECT_FALSE(state.Policies.Contains("a"));
             const auto* kept = state.Policies.Find("b");
             ASSERT_NE(kept, nullptr);
             EXPECT_TRUE(kept->Excluded);
         }},
        {"preferred source", R"({"PreferredSources": {"a": null, "b": "main"}})",
         [](const WorkspaceState& state) {
             EXPECT_EQ(state.PreferredSources.size(), 1U);
             const auto* kept = state.PreferredSources.Find("b");
             ASSERT_NE(kept, nullptr);
             EXPECT_EQ(*kept, "main");
         }},
        {"skipped version", R"({"Policies": {"k": {"SkippedVersions": [null, "2.0", null]}}})",
         [](const WorkspaceState& state) {
             const auto* policy = state.Policies.Find("k");
             ASSERT_NE(policy, nullptr);
             const auto& versions = policy->SkippedVersions;
             // Nulls on both sides of "2.0" cover a dropped entry at the start and at the end of
             // the array.
             EXPECT_EQ(std::vector<std::string>(versions.begin(), versions.end()), std::vector<std::string>{"2.0"});
         }},
        {"history entry", R"({"History": [null, {"PackageId": "app"}, null]})",
         [](const WorkspaceState& state) {
             ASSERT_EQ(state.History.size(), 1U);
             EXPECT_EQ(state.History[0].PackageId, "app");
         }},
        {"environment", R"({"Environments": [{"Kind": "python", "Path": "/usr/bin/python3"}, null]})",
         [](const WorkspaceState& state) {
             ASSERT_EQ(state.Environments.size(), 1U);
             EXPECT_EQ(state.Environments[0].Kind, "python");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A text that is refused is reported with its message under the name of its case, and the
        // other cases are still tried.
        try {
            c.Check(StateStore::DeserializeState(c.Text));
        } catch (const std::exception& error) {
            ADD_FAILURE() << "refused: " << error.what();
        }
    }
}

TEST(StateFileTest, AcceptedTimeFormsIncludeDatesAloneZuluAndLocalTimes) {
    using namespace std::chrono;
    const auto state = StateStore::DeserializeState(
        R"({"LastCheck": "2026-12-27T09:30Z", "LastSelfUpdateCheck": "2026-12-27", "History": [{"Time": "2026-12-27T09:30:05.12+02:00"}]})");
    // The seconds may be left out, and Z means offset zero.
    EXPECT_EQ(state.LastCheck->Instant(), sys_days(year(2026) / 12 / 27) + 9h + 30min);
    // A date alone carries no offset, so only its local time, midnight, is compared; the instant
    // may depend on the time zone of the machine.
    EXPECT_EQ(state.LastSelfUpdateCheck->LocalTime(), local_days(year(2026) / 12 / 27));
    EXPECT_EQ(state.History[0].Time.ToIsoString(), "2026-12-27T09:30:05.12+02:00");
}

// Loading must leave no trace: the folder is still missing after Load, and only a save may create
// it.
TEST(StateStoreTest, NoFileGivesTheDefaultsAndCreatesNothing) {
    TempDir temp;
    StateStore store(temp / "VKZ");
    EXPECT_EQ(store.StatePath(), temp.Path() / "VKZ" / "workspace.v1.json");
    EXPECT_EQ(store.Load(), WorkspaceState{});
    EXPECT_FALSE(fs::exists(temp / "VKZ"));
}

TEST(StateStoreTest, FirstSaveCreatesTheFolderAndTheFileLoadsBack) {
    TempDir temp;
    StateStore store(temp / "VKZ");
    WorkspaceState state;
    state.UpdateTime = "06:00";
    state.Policies.GetOrAdd("k").HoldMajorVersions = true;
    auto monitor = std::make_shared<WorkspaceStateMonitor>(state);
    // Get holds the test until the write has ended; without it the reads below would race with the
    // save.
    store.SaveAsync(monitor).Get();
    EXPECT_EQ(ReadFile(store.StatePath()), StateStore::SerializeState(state));
    EXPECT_EQ(store.Load(), state);
    // The history's logs are the user's alone: on Linux by their permission bits (Windows keeps
    // that in access lists, which the file system's own cases check).
    if (!VkzTest::kOnWindows) {
        // The permissions are compared exactly, so a single bit for the group or for others is
        // enough to fail: 0700 for the folder and 0600 for the file.
        EXPECT_EQ(fs::status(temp / "VKZ").permissions(), fs::perms::owner_all);
        EXPECT_EQ(fs::status(store.StatePath()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
}

// A refused file may hold settings of a newer program, so Load must neither rewrite it nor put the
// defaults in its place.
TEST(StateStoreTest, RefusedFileIsLeftUnchanged) {
    TempDir temp;
    StateStore store(temp.Path());
    const std::string text = Crlf("{\n  \"SchemaVersion\": 2\n}");
    WriteFile(store.StatePath(), text);
    EXPECT_THROW(store.Load(), InvalidDataError);
    EXPECT_EQ(ReadFile(store.StatePath()), text);
}

TEST(StateStoreTest, LeadingByteOrderMarkIsSkipped) {
    TempDir temp;
    StateStore store(temp.Path());
    // The three bytes EF BB BF are the UTF-8 byte order mark. The brace ends the last hex escape;
    // a hex digit directly after \xBF would be taken as part of it.
    WriteFile(store.StatePath(), "\xEF\xBB\xBF{\"ReduceMotion\": true}");
    EXPECT_TRUE(store.Load().ReduceMotion);
}

TEST(StateStoreTest, SavingRedactsHistoryLogsInTheFileAndInMemory) {
    // The secret has to be registered before the save, since saving is the step that replaces
    // known secrets in the logs.
    Lumapak::Core::Logging::SecretRedaction::Register("Pa55w0rd!x");
    TempDir temp;
    StateStore store(temp.Path());
    WorkspaceState state;
    HistoryEntry entry;
    // Plain text stands on both sides of the secret, so the checks also show that nothing but the
    // secret is replaced.
    entry.Log = "token=Pa55w0rd!x\r\nfertig";
    state.AppendHistory(entry);
    auto monitor = std::make_shared<WorkspaceStateMonitor>(state);
    store.SaveAsync(monitor).Get();
    const auto file = ReadFile(store.StatePath());
    // Searching for just the first part of the secret also catches one that was replaced
    // incompletely.
    EXPECT_EQ(file.find("Pa55w0rd"), std::string::npos);
    // In the file the angle brackets of the replacement text are escaped, while the copy in memory
    // has them plain.
    EXPECT_NE(file.find("\\u003Cvertraulich\\u003E"), std::string::npos);
    // The save changes the monitor's own state as well, so the secret doesn't linger in memory or
    // come back with the next save.
    EXPECT_EQ(monitor->Snapshot().History[0].Log, "token=<vertraulich>\r\nfertig");
}

// Saves started together write one after the other: a reader meanwhile only ever finds a whole
// document that parses, the last save's state stays, and no temporary file is left behind.
TEST(StateStoreTest, SavesStartedTogetherEachWriteAWholeDocument) {
    VKZ_SKIP_UNDER_WINE("it has no POSIX-semantics rename, so no save can replace the file while the reader holds it");
    TempDir temp;
    StateStore store(temp.Path());
    auto monitor = std::make_shared<WorkspaceStateMonitor>();
    {
        // A large document, so that a write in place would be seen half done.
        auto state = monitor->Lock();
        // The reader below expects MaxHistoryEntries entries in each document it parses, so the
        // history is filled to that number. The surrounding braces release the lock before the
        // save needs the state.
        for (std::size_t i = 0; i < WorkspaceState::MaxHistoryEntries; ++i) {
            HistoryEntry entry;
            entry.PackageId = "package" + std::to_string(i);
            entry.Log = std::string(2000, 'x');
            state->AppendHistory(entry);
        }
    }
    // The first save is waited for so that the file exists before the reader starts, as the reader
    // counts a missing file as a failure.
    store.SaveAsync(monitor).Get();

    std::atomic<bool> done{false};
    // A plain int is enough: the reader thread alone changes it, and this thread looks at it after
    // the join.
    int reads = 0;
    // Read as the programs read it: the file shared for deletion, so a save may replace it while
    // it is open (a reader that shares no deletion holds off every writer on Windows).
    std::thread reader([&] {
        while (!done.load()) {
            std::string text;
            if (const auto error = Lumapak::Platform::ReadWholeFile(store.StatePath(), text)) {
                ADD_FAILURE() << "the file was missing for a moment: " << error.message();
                return;
            }
            ++reads;
            try {
                const auto state = StateStore::DeserializeState(text);
                EXPECT_EQ(state.History.size(), WorkspaceState::MaxHistoryEntries);
            } catch (const std::exception& error) {
                ADD_FAILURE() << "a partial document (" << text.size() << " bytes): " << error.what();
                return;
            }
        }
    });
    std::vector<Lumapak::Core::Runtime::Task<void>> saves;
    for (int i = 0; i < 20; ++i) {
        // The lock is a temporary that ends with this statement, so it is already released when
        // SaveAsync is called on the next line.
        monitor->Lock()->CheckIntervalMinutes = i;
        saves.push_back(store.SaveAsync(monitor));
    }
    // Errors are collected instead of leaving the loop, because an exception passing a thread that
    // is not yet joined would end the whole program.
    std::string failure;
    for (auto& save : saves) {
        try {
            save.Get();
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
    // Set after the last save has ended, so the reader keeps checking for as long as files are
    // being replaced.
    done.store(true);
    reader.join();
    EXPECT_EQ(failure, "") << "a save failed";
    // Without a single completed read, the checks inside the reader would have proved nothing.
    EXPECT_GT(reads, 0);

    EXPECT_EQ(ReadFile(store.StatePath()), StateStore::SerializeState(monitor->Snapshot()));
    // The loop sets the values 0 to 19, so 19 shows that no earlier state overwrote the last one.
    EXPECT_EQ(store.Load().CheckIntervalMinutes, 19);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp.Path())) {
        names.push_back(entry.path().filename().string());
    }
    // The folder must hold exactly the state file, so a temporary file under whatever name would
    // show up here.
    EXPECT_EQ(names, std::vector<std::string>{"workspace.v1.json"});
}

TEST(StateStoreTest, LeftoverTemporaryFilesDoNotDisturbTheNextLoadOrSave) {
    TempDir temp;
    StateStore store(temp.Path());
    auto monitor = std::make_shared<WorkspaceStateMonitor>();
    store.SaveAsync(monitor).Get();
    // Both leftovers hold JSON that is cut short, so a load that picked up one of them would be
    // refused instead of giving the defaults. The two names cover a plain suffix and a numbered
    // form.
    WriteFile(temp / "workspace.v1.json.tmp", "{\"Schema");
    WriteFile(temp / ".workspace.v1.json.12345.0.tmp", "{");
    EXPECT_EQ(store.Load(), WorkspaceState{});
    monitor->Lock()->ReduceMotion = true;
    store.SaveAsync(monitor).Get();
    EXPECT_TRUE(store.Load().ReduceMotion);
}

TEST(StateStoreTest, FailedSaveRaisesAndReleasesTheGate) {
    TempDir temp;
    // A file where the workspace folder should be: the folder cannot be made.
    WriteFile(temp / "blocked", "");
    // Making the store succeeds even for an impossible path; the error comes with the save.
    StateStore blocked(temp / "blocked" / "VKZ");
    auto monitor = std::make_shared<WorkspaceStateMonitor>();
    EXPECT_THROW(blocked.SaveAsync(monitor).Get(), Lumapak::Core::FileError);
    // The second save gets the gate, so it fails the same way instead of waiting for ever.
    EXPECT_THROW(blocked.SaveAsync(monitor).Get(), Lumapak::Core::FileError);
}

} // namespace
