/*
 * Follows a requested locale through to a finished sentence: candidates are derived from it,
 * matched against the installation's language reference, the language file is loaded, and keys are
 * translated and formatted with their arguments. The tests aim the installation folder at fixtures
 * and read the log to tell a real translation from a fallback that happens to look right. Folder,
 * culture and preferred language are set before an engine is built, because the engine chooses its
 * locale from them. The last test runs without an override, over the shipped files.
 */
#include "Lumapak/Core/Language/LanguageEngine.h"
#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/Platform/Environment.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

using namespace Lumapak::Core::Language;
using Lumapak::Core::Data::AppPaths;
using Lumapak::Core::Logging::Logger;
using Lumapak::Core::SettingsEngine::Settings;
using testing::HasSubstr;

namespace {

// The numbers are the log's severities: 1 for information, 3 for warnings, 4 for errors.
std::vector<std::string> Logs(int level) { return VkzTest::LogTexts(level); }

// Runs against the fixture installation, whose reference lists en, de, es, es-MX, pt_BR, uk, tl,
// fr (no file) and tlh (a culture the platform does not know).
class LanguageFixtureTest : public testing::Test {
protected:
    // The override has to be in place before a test resolves a locale or builds an engine. Passing
    // nullopt afterwards clears it, so later tests do not read the fixture.
    void SetUp() override { AppPaths::OverrideInstallationDirectoryForTests(VkzTest::FixturePath("Language/Install")); }
    void TearDown() override { AppPaths::OverrideInstallationDirectoryForTests(std::nullopt); }
};

TEST_F(LanguageFixtureTest, CandidatesAndResolution) {
    // Candidates run from the most exact to the most general: the trimmed request, its hyphen
    // form, the bare language, then a replacement code such as uk for ua. Repeats and empty parts
    // are left out, so "ua" appears once and "_" yields no empty language.
    EXPECT_EQ(LanguageEngine::GetLocaleCandidates("de_DE"), (std::vector<std::string>{"de_DE", "de-DE", "de"}));
    EXPECT_EQ(LanguageEngine::GetLocaleCandidates(" es_MX "), (std::vector<std::string>{"es_MX", "es-MX", "es"}));
    EXPECT_EQ(LanguageEngine::GetLocaleCandidates("ua"), (std::vector<std::string>{"ua", "uk"}));
    EXPECT_EQ(LanguageEngine::GetLocaleCandidates("tg_TJ"), (std::vector<std::string>{"tg_TJ", "tg-TJ", "tg", "tl"}));
    EXPECT_TRUE(LanguageEngine::GetLocaleCandidates("  ").empty());
    EXPECT_EQ(LanguageEngine::GetLocaleCandidates("_"), (std::vector<std::string>{"_", "-"}));

    struct Case {
        std::string_view requested;
        std::string_view resolved;
    };
    // The result has the spelling of the reference, so pt-BR resolves to pt_BR. An unlisted region
    // falls back to its language, es-ES to es. Case is forgiven in es_mx and ES-MX, but a bare DE
    // finds nothing and ends at en like an unknown code.
    const Case cases[] = {
        {"de_DE", "de"},    {"de-DE", "de"},    {"de", "de"},    {"  de  ", "de"},   {"es_MX", "es-MX"},
        {"es_mx", "es-MX"}, {"ES-MX", "es-MX"}, {"es-ES", "es"}, {"pt-BR", "pt_BR"}, {"ua", "uk"},
        {"tg", "tl"},       {"xx_YY", "en"},    {"", "en"},      {"DE", "en"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LanguageEngine::ResolveLocale(c.requested), c.resolved) << c.requested;
    }
}

TEST_F(LanguageFixtureTest, PreferredLanguageOrUserInterfaceCultureDecides) {
    const Lumapak::Platform::ScopedCultureOverride culture("de-DE");
    struct Case {
        std::string_view preferred;
        std::string_view forced;
        std::string_view locale;
    };
    // An empty setting and "default" both leave the choice to the culture, here de. A forced
    // locale outranks the setting. An unknown setting such as xx goes to en, not back to the
    // culture.
    const Case cases[] = {
        {"", "", "de"}, {"default", "", "de"}, {"es_MX", "", "es-MX"}, {"es_MX", "en", "en"}, {"xx", "", "en"},
    };
    for (const auto& c : cases) {
        Settings::SetValue(Settings::K::PreferredLanguage, c.preferred);
        EXPECT_EQ(LanguageEngine(c.forced).Locale(), c.locale) << c.preferred << "/" << c.forced;
    }
    // The second override lies on top of the first and, being destroyed first, is undone in the
    // right order. With an empty culture there is no language to derive, so English is chosen.
    const Lumapak::Platform::ScopedCultureOverride posix("");
    Settings::SetValue(Settings::K::PreferredLanguage, "");
    EXPECT_EQ(LanguageEngine().Locale(), "en");
    EXPECT_THAT(Logs(1), testing::Contains("Loaded language locale: de"));
}

TEST_F(LanguageFixtureTest, TranslatesKeysWithTheDornwellRules) {
    const LanguageEngine german("de");
    const LanguageEngine english("en");
    struct Case {
        std::string_view key;
        std::string_view inGerman;
        std::string_view inEnglish;
    };
    // The old name alone becomes the new one with a "formerly" note; inside a longer text it is
    // simply replaced, even when the key has no translation. "Formerly known as Dornwell" is
    // exempt, since replacing the name there would destroy its meaning.
    const Case cases[] = {
        {"{0} is being updated to version {1}", "{0} wird auf Version {1} aktualisiert",
         "{0} is being updated to version {1}"},
        {"Dornwell", "Lumapak (ehemals Dornwell)", "Lumapak (formerly Dornwell)"},
        {"Dornwell is ready", "Lumapak ist bereit", "Lumapak is ready"},
        {"Formerly known as Dornwell", "Formerly known as Dornwell", "Formerly known as Dornwell"},
        {"Not translated yet", "Not translated yet", "Not translated yet"},
        {"Unknown key about Dornwell", "Unknown key about Lumapak", "Unknown key about Lumapak"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(german.Translate(c.key), c.inGerman) << c.key;
        EXPECT_EQ(english.Translate(c.key), c.inEnglish) << c.key;
    }
}

TEST_F(LanguageFixtureTest, FormatsPluralSelectAndApostrophesInGerman) {
    const LanguageEngine german("de");
    struct Case {
        std::string_view key;
        MessageArguments arguments;
        std::string_view expected;
    };
    // Numbers follow German conventions: 1234 is written 1.234 and 2.5 becomes 2,5, which also
    // takes the plural form. An action without a branch of its own, such as "repair", lands in the
    // general wording. Apostrophes must come out as written although ICU message syntax also uses
    // them for quoting.
    const Case cases[] = {
        {"{count} updates are available", {{"count", std::int64_t{1}}}, "1 Aktualisierung ist verfügbar"},
        {"{count} updates are available", {{"count", std::int64_t{1234}}}, "1.234 Aktualisierungen sind verfügbar"},
        {"{count} files were downloaded", {{"count", std::int64_t{1}}}, "Eine Datei wurde heruntergeladen"},
        {"{count} files were downloaded", {{"count", 2.5}}, "2,5 Dateien wurden heruntergeladen"},
        {"{package} is being {action}",
         {{"package", std::string("Git")}, {"action", std::string("update")}},
         "Git wird aktualisiert"},
        {"{package} is being {action}",
         {{"package", std::string("Git")}, {"action", std::string("repair")}},
         "Git wird bearbeitet"},
        {"How's it going? {package} is waiting for you",
         {{"package", std::string("7-Zip")}},
         "Wie geht's weiter? 7-Zip wartet auf Ihre Bestätigung"},
        {"Source '{source}' does not answer",
         {{"source", std::string("winget")}},
         "Die Quelle 'winget' antwortet nicht"},
        {"{0} is being updated to version {1}",
         {{"0", std::string("Git")}, {"1", std::string("2.45.1")}},
         "Git wird auf Version 2.45.1 aktualisiert"},
        {"Dornwell", {}, "Lumapak (ehemals Dornwell)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(german.Translate(c.key, c.arguments), c.expected) << c.key;
    }
    // Without this check a case could pass by way of the fallback; an empty warning list shows
    // that the translations themselves were formatted.
    EXPECT_TRUE(Logs(3).empty());
}

TEST_F(LanguageFixtureTest, FormatterErrorsFallBackToTheKeyAndNeverReachTheCaller) {
    const LanguageEngine german("de");
    // The German text is malformed, but the key is not, so the key is formatted with the same
    // arguments.
    EXPECT_EQ(german.Translate("Broken translation of {0}", {{"0", std::string("Git")}}), "Broken translation of Git");
    // This copy is taken before the calls below add warnings of their own. One failure logs two
    // entries: first which key failed, then the reason.
    auto warnings = Logs(3);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0],
              "The translation of \"Broken translation of {0}\" could not be formatted; using the untranslated text");
    EXPECT_THAT(warnings[1], HasSubstr("InvalidDataError"));

    // Here the key itself is malformed, so formatting it fails too and it is returned as written.
    EXPECT_EQ(german.Translate("Broken {0", {{"0", std::string("x")}}), "Broken {0");
    // The pattern wants a number, and "half" is none. The same key with 0.5 works below, which
    // shows that the argument is at fault and not the pattern.
    EXPECT_EQ(german.Translate("Progress {0, number, percent}", {{"0", std::string("half")}}),
              "Progress {0, number, percent}");
    EXPECT_EQ(german.Translate("Progress {0, number, percent}", {{"0", 0.5}}),
              "Fortschritt 50\u00A0%"); // ICU writes a no-break space there
}

// A placeholder whose argument the caller did not pass is mended like a malformed translation: a
// warning, and the untranslated key formatted instead; the placeholder never shows as written.
TEST_F(LanguageFixtureTest, ArgumentNotPassedFallsBackToTheKey) {
    const LanguageEngine german("de");
    // expected is the text after the fallback, missing the argument name that the logged reason
    // must give.
    const struct {
        std::string_view key;
        MessageArguments arguments;
        std::string_view expected;
        std::string_view missing;
    } cases[] = {
        {"{package} was updated", {{"package", std::string("Git")}}, "Git was updated", "version"},
        // Named only inside a plural form that the count does not choose.
        {"{count} packages were updated", {{"count", std::int64_t{2}}}, "2 packages were updated", "folder"},
        // The key names it too: shown unformatted.
        {"{0} is being updated to version {1}",
         {{"0", std::string("Git")}},
         "{0} is being updated to version {1}",
         "1"},
    };
    for (const auto& c : cases) {
        // The log keeps growing from case to case, so the entries of this case are found relative
        // to the count before the call.
        const std::size_t before = Logs(3).size();
        EXPECT_EQ(german.Translate(c.key, c.arguments), c.expected) << c.key;
        const auto warnings = Logs(3);
        // At least two, not exactly two, because a key that cannot be formatted either adds more
        // warnings. Stopping here also keeps the two index accesses below in range.
        ASSERT_GE(warnings.size(), before + 2) << c.key;
        EXPECT_EQ(warnings[before], "The translation of \"" + std::string(c.key) +
                                        "\" could not be formatted; using the untranslated text");
        EXPECT_EQ(warnings[before + 1], "InvalidDataError: The message names the argument \"" + std::string(c.missing) +
                                            "\", which was not passed");
    }
    // The first two cases log two warnings each. The third logs four because its key fails as
    // well, which makes 8, and index 6 is the third entry of that last case.
    EXPECT_EQ(Logs(3).size(), 8u);
    EXPECT_EQ(Logs(3)[6],
              "The text \"{0} is being updated to version {1}\" could not be formatted; showing it unformatted");
}

TEST_F(LanguageFixtureTest, MissingFileLeavesKeysUntranslated) {
    // A language that is listed but has no file keeps its own locale; it does not switch to
    // English. Only the table is empty, so keys come back as they are, still with the name rules
    // applied.
    const LanguageEngine french("fr");
    EXPECT_EQ(french.Locale(), "fr");
    EXPECT_EQ(french.Translate("Dornwell is ready"), "Lumapak is ready");
    EXPECT_EQ(french.Translate("Dornwell"), "Lumapak (formerly Dornwell)");
    // Exactly one error is expected: it comes from loading, and the two translations add none. The
    // path is joined part by part so that it has the platform's separators.
    EXPECT_THAT(Logs(4),
                testing::ElementsAre(
                    "Tried to access a non-existing bundled language file! file=" +
                    (VkzTest::FixturePath("Language/Install") / "Assets" / "Languages" / "lang_fr.json").string()));
}

TEST_F(LanguageFixtureTest, UnknownCultureStillLoadsItsTranslations) {
    const LanguageEngine klingon("tlh");
    // An unknown culture affects only how values are formatted. The locale stays as requested, and
    // the language file is still loaded.
    EXPECT_EQ(klingon.Locale(), "tlh");
    EXPECT_THAT(Logs(3),
                testing::Contains(
                    "Culture \"tlh\" is not available, formatting translated strings with the invariant culture"));
    // The invariant culture's plural rules know only "other".
    EXPECT_EQ(klingon.Translate("{n} items", {{"n", std::int64_t{1}}}), "1 items");
    EXPECT_EQ(LanguageData::LanguageReference().at("pt_BR"), "NoNameLang_pt_BR");
    EXPECT_EQ(LanguageData::LanguageReference().at("tlh"), "5");
}

TEST_F(LanguageFixtureTest, UnreadablePreferredLanguageFallsBackToTheCulture) {
    VKZ_SKIP_UNDER_WINE("it cannot make symbolic links");
    // A link that leads to itself cannot be opened, whoever runs the test.
    const auto directory = Lumapak::Core::Data::CoreData::LumapakUserConfigurationDirectory();
    // The folder must exist before a link can be created in it.
    std::filesystem::create_directories(directory);
    std::filesystem::create_symlink(directory / "PreferredLanguage", directory / "PreferredLanguage");
    const Lumapak::Platform::ScopedCultureOverride culture("de-DE");
    // The optional lets the engine be built inside the assertion and still be used after it.
    std::optional<LanguageEngine> engine;
    ASSERT_NO_THROW(engine.emplace());
    EXPECT_EQ(engine->Locale(), "de");
    // The shared engine has to reach German as well, by way of the culture, since the setting
    // cannot be read.
    EXPECT_EQ(Lumapak::Core::CoreTools::Translate("Dornwell is ready"), "Lumapak ist bereit");
    EXPECT_THAT(Logs(4), testing::Contains(HasSubstr("PreferredLanguage")));
}

TEST_F(LanguageFixtureTest, SharedInstanceTranslatesPositionally) {
    // The preference is stored before the first Translate call, because that call needs the shared
    // engine, which takes its locale from the setting.
    Settings::SetValue(Settings::K::PreferredLanguage, "de");
    EXPECT_EQ(Lumapak::Core::CoreTools::Translate("{0} is being updated to version {1}", "Git", "2.45.1"),
              "Git wird auf Version 2.45.1 aktualisiert");
    EXPECT_EQ(Lumapak::Core::CoreTools::Translate("Dornwell is ready"), "Lumapak ist bereit");
    // The setting still says de, so the English results below show that the forced locale wins and
    // that later calls use the new engine.
    Lumapak::Core::CoreTools::ReloadLanguageEngineInstance("en");
    EXPECT_EQ(Lumapak::Core::CoreTools::Translate("Dornwell"), "Lumapak (formerly Dornwell)");
    // Positional arguments may be numbers too; signed and unsigned integers are both accepted.
    EXPECT_EQ(Lumapak::Core::CoreTools::Translate("Item {0} of {1}", 3, 12u), "Item 3 of 12");
    EXPECT_EQ(Lumapak::Core::CoreTools::LanguageEngineInstance()->Locale(), "en");
}

// Threads that translate together before the shared instance exists all get the one engine it
// makes, and its translations.
TEST_F(LanguageFixtureTest, ConcurrentTranslatorsShareOneEngine) {
    Settings::SetValue(Settings::K::PreferredLanguage, "de");
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    // Sized in advance so that a thread writes only its own slot; no lock is needed and no
    // reallocation can move the slots.
    std::vector<const LanguageEngine*> engines(kThreads);
    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            // Waiting until all eight threads have started makes them ask for the shared engine at
            // nearly the same moment, which is when two engines could be made by mistake.
            while (ready.load() < kThreads) {
                std::this_thread::yield();
            }
            engines[t] = Lumapak::Core::CoreTools::LanguageEngineInstance().get();
            for (int i = 0; i < 200; ++i) {
                // Thread number and round make the text unique, such as 3.17, so a result that
                // ended up in the wrong thread would be noticed.
                const std::string version = std::to_string(t) + "." + std::to_string(i);
                const std::string text =
                    Lumapak::Core::CoreTools::Translate("{0} is being updated to version {1}", "Git", version);
                if (text != "Git wird auf Version " + version + " aktualisiert") {
                    ++wrong;
                }
            }
        });
    }
    for (auto& th : threads) {
        // The joins must come before the checks below: only then are the slots in engines complete
        // and free to be read without a lock.
        th.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    // A set keeps equal pointers once, so a size of 1 means that all threads received the same
    // engine.
    EXPECT_EQ(std::set<const LanguageEngine*>(engines.begin(), engines.end()).size(), 1u);
    EXPECT_EQ(engines.front(), Lumapak::Core::CoreTools::LanguageEngineInstance().get());
}

TEST(LanguageReferenceTest, MissingReferenceResolvesEverythingToEnglish) {
    // This test has no fixture class to clean up after it, so it sets the override itself and
    // clears it in its last line.
    AppPaths::OverrideInstallationDirectoryForTests(VkzTest::FixturePath("Language/NoReference"));
    EXPECT_EQ(LanguageEngine::ResolveLocale("de"), "en");
    EXPECT_TRUE(LanguageData::LanguageReference().empty());
    EXPECT_THAT(Logs(4), testing::Contains("Could not load LanguagesReference.json from disk"));
    // The answer differs from the key, so it comes from a loaded table: the English file is still
    // used without a reference.
    EXPECT_EQ(LanguageEngine("de").Translate("Hello"), "Hello there");
    AppPaths::OverrideInstallationDirectoryForTests(std::nullopt);
}

// --- the file format --------------------------------------------------------------------------

TEST(LanguageEntriesTest, ValuesCommentsTrailingCommaAndDuplicates) {
    const auto path = VkzTest::FixturePath("Language/odd_entries.json");
    const auto table = LanguageEngine::ParseLanguageEntries(VkzTest::ReadFile(path), "odd.json");
    // Values that are not text are kept as text. null becomes empty, numbers keep their spelling,
    // so 12.50 does not shrink to 12.5, and nested JSON is rewritten compactly with the writer's
    // escapes. For a repeated key the last value wins.
    const TranslationTable expected{
        {"text", "Wert"},
        {"null", ""},
        {"number", "12.50"},
        {"integer", "-3"},
        {"yes", "true"},
        {"no", "false"},
        {"nested", R"({"a":[1,2.0,"x\u0022y"],"b":{},"c":[]})"},
        {"twice", "second"},
        {"other", "o"},
        {"also twice", "2"},
    };
    EXPECT_EQ(table, expected);
    // Repeated keys are gathered into a single warning, not logged one by one.
    EXPECT_EQ(Logs(3),
              (std::vector<std::string>{
                  "Language file odd.json contains duplicate keys. Keeping the last value for: twice, also twice"}));
}

TEST(LanguageEntriesTest, RejectsWhatIsNotAnObjectOfTranslations) {
    struct Case {
        std::string_view text;
        std::string_view message; // empty: any parse error
    };
    // Empty input counts as "not an object". A key whose value is cut off is named in the message;
    // for other syntax errors only the type of the error is checked.
    const Case cases[] = {
        {"[\"a\"]", "Language file f.json does not contain a JSON object"},
        {"\"text\"", "Language file f.json does not contain a JSON object"},
        {"", "Language file f.json does not contain a JSON object"},
        {"{\"a\": \"b\", \"key\":", "Missing translation value for key key"},
        {"{\"a\" \"b\"}", ""},
        {"{\"a\": \"b\"", ""},
    };
    for (const auto& c : cases) {
        // Written out instead of using EXPECT_THROW because the message is compared too. An
        // exception of another type is not caught and fails the test.
        try {
            LanguageEngine::ParseLanguageEntries(c.text, "f.json");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const Lumapak::Core::InvalidDataError& e) {
            if (!c.message.empty()) {
                EXPECT_EQ(e.what(), c.message) << c.text;
            }
        }
    }
}

TEST_F(LanguageFixtureTest, UnparsableFileIsAWarningAndAnEmptyTable) {
    // A small installation is built in a scratch folder, which leaves the fixture files untouched.
    // Creating Assets/Languages first also creates Assets, which the copy needs as its parent. The
    // copy is not recursive and takes only files directly in Data.
    const auto folder = VkzTest::TempDir();
    std::filesystem::create_directories(folder.Path() / "Assets" / "Languages");
    std::filesystem::copy(VkzTest::FixturePath("Language/Install/Assets/Data"), folder.Path() / "Assets" / "Data");
    // The closing brace is missing, so the one complete entry must be dropped as well: the table
    // is expected to be empty, not partly filled.
    VkzTest::WriteFile(folder.Path() / "Assets" / "Languages" / "lang_de.json", "{\"Done!\": \"Fertig!\" ");
    // This replaces the override made by SetUp; TearDown clears it like the other.
    AppPaths::OverrideInstallationDirectoryForTests(folder.Path());
    EXPECT_TRUE(LanguageEngine::LoadLanguageFile("de").empty());
    auto warnings = Logs(3);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "Something went wrong when parsing language file " +
                               (folder.Path() / "Assets" / "Languages" / "lang_de.json").string());
}

// --- the shipped files ---------------------------------------------------------------------------

TEST(ShippedLanguagesTest, EveryListedLanguageHasAFileOfValidTranslations) {
    const auto& reference = LanguageData::LanguageReference();
    // Without these two checks an empty reference would skip the loop and let the test pass
    // without looking at a single file.
    ASSERT_TRUE(reference.contains("de"));
    ASSERT_TRUE(reference.contains("en"));
    for (const auto& [code, name] : reference) {
        const auto table = LanguageEngine::LoadLanguageFile(code);
        auto formatter = LanguageEngine::CreateFormatter(code);
        for (const auto& [key, translation] : table) {
            // Same placeholders as the key: a stray apostrophe before a brace would quote one away.
            auto keyNames = formatter->ArgumentNames(key);
            auto names = formatter->ArgumentNames(translation);
            // Compared as sets, since a translation may reorder its placeholders or repeat one in
            // several plural forms.
            EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
                      std::set<std::string>(keyNames.begin(), keyNames.end()))
                << code << ": " << key;
        }
    }
    // Loading reports problems only through the log: a missing file is an error, repeated keys are
    // a warning. These checks must follow the loop to cover all the files it loaded.
    EXPECT_TRUE(Logs(4).empty());
    EXPECT_TRUE(Logs(3).empty());
    EXPECT_EQ(LanguageEngine("de").Translate("{0} is being updated to version {1}",
                                             {{"0", std::string("Git")}, {"1", std::string("2.45")}}),
              "Git wird auf Version 2.45 aktualisiert");
}

} // namespace
