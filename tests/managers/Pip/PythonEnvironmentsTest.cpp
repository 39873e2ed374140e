#include "Lumapak/PackageEngine/Pip/PythonEnvironments.h"
#include "FakeTool.h"
#include "Lumapak/Core/Security/SecureSettings.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Pip/Pip.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/PythonLayout.h"

#include "TestSupport.h"

#include "SecureSettingsGrants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace Lumapak::PackageEngine::Pip;
using Lumapak::Core::SettingsEngine::Settings;
using Kind = PythonEnvironmentKind;

// A machine of folder trees: Program Files, Program Files (x86), the local application data
// folder and a search path of the test's own, nothing else of the real machine.
class PythonTrees : public ::testing::Test {
protected:
    PythonTrees()
        : programFiles_("VKZ_PROGRAM_FILES", (root_ / "pf").string()),
          programFilesX86_("VKZ_PROGRAM_FILES_X86", (root_ / "pf86").string()),
          local_("XDG_DATA_HOME", (root_ / "local").string()) {
        fs::create_directories(root_ / "empty");
        // PATH names an existing but empty folder, so the search path yields no interpreter until
        // a case calls SearchPath.
        path_.emplace("PATH", (root_ / "empty").string());
    }

    // A stand-in interpreter that answers pip's version call.
    std::string Interpreter(const fs::path& path) {
        // The fixture owns each tool until the test ends; a case only needs the returned path.
        auto& tool = interpreters_.emplace_back(
            std::make_unique<EngineTest::FakeTool>(path.parent_path(), path.filename().string()));
        // Every call gets this answer, whatever its arguments. The newline at the end is
        // deliberate input: the version that Pip reports later has to come without it.
        tool->Answer(EngineTest::FakeTool::AnyCall, "pip 24.0 from /x/pip (python 3.12)\n");
        return tool->Path().string();
    }
    void SearchPath(const std::vector<fs::path>& folders) {
        std::string text;
        for (const auto& folder : folders) {
            text += (text.empty() ? "" : ";") + folder.string();
        }
        // Ends the old override before the new one is made, so two ScopedEnv objects for PATH
        // never exist at the same time.
        path_.reset();
        path_.emplace("PATH", text);
    }
    // Call this at the start of a case, before anything can read the grant.
    static void GrantCustomPaths() {
        VkzTest::GrantSecureSetting(Lumapak::Core::Security::SecureSettings::K::AllowCustomManagerPaths);
    }
    // Stores the user's choice under the key of the interpreter's folder, so interpreters in the
    // same folder share one choice. The path must be one that yields a key, because the optional
    // is dereferenced unchecked.
    static void Override(const fs::path& interpreter, const std::string& choice) {
        auto key = *PythonEnvironments::GetEnvironmentKey(interpreter.string());
        Settings::SetDictionaryItem(Settings::K::PipEnvironmentOverrides, key, choice);
    }
    // Passes the search path finds and the installed Pythons as two separate lists. RankCandidates
    // merges them, and an interpreter present in both keeps the spelling from the first list.
    static std::vector<PythonCandidate> Search() {
        return PythonEnvironments::RankCandidates(
            PythonEnvironments::FindOnSearchPath(),
            PythonEnvironments::FindInstalledPythons(PythonEnvironments::GetPythonInstallRoots()));
    }

    // Has to stay the first member: the constructor derives the other members' values from root_,
    // and members are built in the order of their declaration. It is also destroyed last.
    VkzTest::TempDir root_;
    VkzTest::ScopedEnv programFiles_, programFilesX86_, local_;
    std::optional<VkzTest::ScopedEnv> path_;
    std::vector<std::unique_ptr<EngineTest::FakeTool>> interpreters_;
};

TEST_F(PythonTrees, AnInstallAlsoOnTheSearchPathCountsOnceInItsSearchPathSpelling) {
    const auto install = root_ / "local" / "Programs" / "Python" / "Python312";
    const auto interpreter = Interpreter(Lumapak::Platform::InterpreterInInstallFolder(install));
    // The search path names the folder through a "." step, the install root does not.
    SearchPath({install / "." / "bin"});
    const auto candidates = Search();
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0], (PythonCandidate{(install / "." / "bin" / "python3").string(), Kind::System, true}));
    // Shows that the two spellings really differ as text. Without this, the check above could not
    // tell which of them was kept.
    EXPECT_NE(candidates[0].Path, interpreter);
}

TEST_F(PythonTrees, InstallFoldersAreOrderedNewestFirstAndNeedMinorDigits) {
    // All six folders get an interpreter, so Python3 and Tools can only be left out because of
    // their names.
    for (const auto* name : {"Python311", "Python3", "pythoncore-3.14-64", "Python312", "Python3.9", "Tools"}) {
        Interpreter(Lumapak::Platform::InterpreterInInstallFolder(root_ / "pf" / name));
    }
    // A version-named folder without an interpreter is no install.
    fs::create_directories(root_ / "pf86" / "Python313");
    Interpreter(Lumapak::Platform::InterpreterInInstallFolder(root_ / "local" / "Python" / "Python310"));
    std::vector<std::string> found;
    for (const auto& path : PythonEnvironments::FindInstalledPythons(PythonEnvironments::GetPythonInstallRoots())) {
        // The interpreter lies in a bin folder of its installation, so two steps up lead to the
        // versioned folder.
        found.push_back(fs::path(path).parent_path().parent_path().filename().string());
    }
    // Versions are compared as numbers: 3.14, 3.12, 3.11, 3.10, then 3.9, where a text order would
    // put 3.9 first. The order also spans the roots, since Python310 comes from the local folder
    // and still lands between two entries of pf.
    EXPECT_EQ(found,
              (std::vector<std::string>{"pythoncore-3.14-64", "Python312", "Python311", "Python310", "Python3.9"}));

    // Without a dot the first digit is the major version and the rest the minor one, so Python312
    // reads as 3 and 12. Case is ignored and a suffix such as -64 is allowed, but the name must
    // start with the known word, and the four minor digits of Python31234 are too many.
    const struct {
        const char* name;
        std::optional<std::pair<int, int>> version;
    } names[] = {{"Python312", std::pair{3, 12}}, {"python3.12", std::pair{3, 12}},
                 {"PYTHON27", std::pair{2, 7}},   {"pythoncore-3.14-64", std::pair{3, 14}},
                 {"Python3", std::nullopt},       {"Python31234", std::nullopt},
                 {"xPython312", std::nullopt}};
    for (const auto& c : names) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PythonEnvironments::MatchInstallDirectoryName(c.name), c.version);
    }
}

TEST_F(PythonTrees, DuplicateRelativeAndMissingRootsAreSkipped) {
    Interpreter(Lumapak::Platform::InterpreterInInstallFolder(root_ / "pf" / "Python312"));
    const auto pf = (root_ / "pf").string();
    std::string upper = pf;
    // The lambda takes unsigned char because std::toupper is undefined for negative values.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // The same root appears twice as it is and once in upper case. Where the file system tells
    // case apart, the upper-case path does not exist and so adds nothing either way.
    const auto found =
        PythonEnvironments::FindInstalledPythons({pf, "", "relative/pf", (root_ / "missing").string(), upper, pf});
    EXPECT_EQ(found.size(), 1u);
}

TEST_F(PythonTrees, ClassifiesEachLayout) {
    const auto venv = root_ / "work" / "venv";
    VkzTest::WriteFile(venv / "pyvenv.cfg", "home = /usr/bin\n");
    const auto venvPython = Interpreter(Lumapak::Platform::InterpreterInEnvironment(venv));
    const auto besidePython = Interpreter(root_ / "flat" / "python");
    // An empty pyvenv.cfg is enough to mark an environment. Here it lies beside the interpreter,
    // while the venv above has it one folder higher.
    VkzTest::WriteFile(root_ / "flat" / "pyvenv.cfg", "");
    const auto conda = root_ / "miniconda";
    // The conda-meta folder marks a conda tree, yet the base installation counts as System and is
    // managed. Only a tree below an envs folder is a CondaEnvironment.
    fs::create_directories(conda / "conda-meta");
    const auto condaBase = Interpreter(Lumapak::Platform::InterpreterInEnvironment(conda));
    fs::create_directories(conda / "envs" / "data" / "conda-meta");
    const auto condaNamed = Interpreter(Lumapak::Platform::InterpreterInEnvironment(conda / "envs" / "data"));
    // The upper-case ENVS shows that the folder name is matched without regard to case. The
    // interpreter also lies directly in the environment, without a bin folder.
    fs::create_directories(conda / "ENVS" / "flat" / "conda-meta");
    const auto condaFlat = Interpreter(conda / "ENVS" / "flat" / "python");
    const auto alias = Interpreter(root_ / "apps" / "WindowsApps" / "python");
    const auto embedded = Interpreter(root_ / "embed" / "python");
    // A ._pth file beside the interpreter is what sets this tree apart as an embedded Python.
    VkzTest::WriteFile(root_ / "embed" / "python312._pth", "python312.zip\n");
    const auto plain = Interpreter(root_ / "plain" / "bin" / "python3");

    // The last column is the default without any override: System and StoreAlias are managed, the
    // other kinds are not. An empty path is Unknown instead of an error.
    const struct {
        std::string path;
        Kind kind;
        bool managed;
    } cases[] = {
        {venvPython, Kind::VirtualEnvironment, false},
        {besidePython, Kind::VirtualEnvironment, false},
        {condaBase, Kind::System, true},
        {condaNamed, Kind::CondaEnvironment, false},
        {condaFlat, Kind::CondaEnvironment, false},
        {alias, Kind::StoreAlias, true},
        {embedded, Kind::Embedded, false},
        {plain, Kind::System, true},
        {"", Kind::Unknown, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(PythonEnvironments::ClassifyEnvironment(c.path), c.kind);
        EXPECT_EQ(PythonEnvironments::IsEnvironmentManaged(c.path, c.kind), c.managed);
    }
}

TEST_F(PythonTrees, AStoreStubRanksBelowRealInterpretersAndTheRealStorePythonDoesNot) {
    const auto apps = root_ / "apps" / "WindowsApps";
    const auto alias = Interpreter(apps / "python");
    const auto plain = Interpreter(root_ / "plain" / "python");
    const auto venv = root_ / "venv";
    VkzTest::WriteFile(venv / "pyvenv.cfg", "");
    const auto venvPython = Interpreter(Lumapak::Platform::InterpreterInEnvironment(venv));

    // The input order is the exact reverse of the expected one, so the result cannot come from
    // leaving the list as it was.
    auto candidates = PythonEnvironments::RankCandidates({venvPython, alias, plain}, {});
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0], (PythonCandidate{plain, Kind::System, true}));
    EXPECT_EQ(candidates[1], (PythonCandidate{alias, Kind::StoreAlias, true}));
    EXPECT_EQ(PythonEnvironments::GetCandidateRank(candidates[1]), 1);
    EXPECT_EQ(candidates[2], (PythonCandidate{venvPython, Kind::VirtualEnvironment, false}));

    // Once this package folder exists beside the alias, the same path counts as a real
    // interpreter. Its rank goes from 1 to 0, and it then stands before plain, as it does in the
    // input.
    fs::create_directories(apps / "PythonSoftwareFoundation.Python.3.12_qbz5n2kfra8p0");
    candidates = PythonEnvironments::RankCandidates({venvPython, alias, plain}, {});
    EXPECT_EQ(candidates[0].Path, alias);
    EXPECT_EQ(PythonEnvironments::GetCandidateRank(candidates[0]), 0);
}

// The grant is read once per process, so each test sees it from the start or never.
TEST_F(PythonTrees, ManagedCountsOnlyWithTheGrant) {
    const auto venv = root_ / "venv";
    VkzTest::WriteFile(venv / "pyvenv.cfg", "");
    const auto venvPython = Interpreter(Lumapak::Platform::InterpreterInEnvironment(venv));
    SearchPath({fs::path(venvPython).parent_path()});
    Override(venvPython, "managed");
    // The override is stored, but without the grant it reads as no choice at all.
    EXPECT_EQ(PythonEnvironments::GetEnvironmentChoice(venvPython), EnvironmentChoice::None);
    EXPECT_FALSE(PythonEnvironments::IsEnvironmentManaged(venvPython, Kind::VirtualEnvironment));
    auto pip = std::make_shared<Pip>();
    pip->Initialize();
    EXPECT_FALSE(pip->IsReady());
    // The refused interpreter still appears among the candidates, marked as not managed, so the
    // manager can report what it found although it has nothing to run.
    ASSERT_EQ(pip->Candidates().size(), 1u);
    EXPECT_EQ(pip->Candidates()[0], (PythonCandidate{venvPython, Kind::VirtualEnvironment, false}));
}

TEST_F(PythonTrees, OverridesNeedTheExactWord) {
    GrantCustomPaths();
    const auto venv = root_ / "venv";
    VkzTest::WriteFile(venv / "pyvenv.cfg", "");
    const auto venvPython = Interpreter(Lumapak::Platform::InterpreterInEnvironment(venv));
    const auto system = Interpreter(root_ / "system" / "python3");
    const struct {
        const char* value;
        EnvironmentChoice choice;
        bool venvManaged;
    } cases[] = {
        {"managed", EnvironmentChoice::Managed, true},  {"Managed", EnvironmentChoice::None, false},
        {"ignored", EnvironmentChoice::Ignored, false}, {"IGNORED", EnvironmentChoice::None, false},
        {"", EnvironmentChoice::None, false},
    };
    // Each round overwrites the value under the same key, so a word from an earlier round cannot
    // influence the next one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Override(venvPython, c.value);
        EXPECT_EQ(PythonEnvironments::GetEnvironmentChoice(venvPython), c.choice);
        EXPECT_EQ(PythonEnvironments::IsEnvironmentManaged(venvPython, Kind::VirtualEnvironment), c.venvManaged);
    }
    // This interpreter lies in another folder and therefore has its own key, which the loop never
    // touched.
    EXPECT_EQ(PythonEnvironments::GetEnvironmentChoice(system), EnvironmentChoice::None);
    Override(system, "ignored");
    // Ignored also takes away the management that a System interpreter has by default.
    EXPECT_FALSE(PythonEnvironments::IsEnvironmentManaged(system, Kind::System));
    // The key is the interpreter's folder, lower-cased.
    EXPECT_EQ(PythonEnvironments::GetEnvironmentKey(venvPython),
              Lumapak::Core::Text::ToLowerInvariant(fs::path(venvPython).parent_path().string()));
}

// --- The choice of the interpreter during initialisation -----------------------------------

TEST_F(PythonTrees, AVirtualEnvironmentTheUserManagesIsChosenAutomatically) {
    GrantCustomPaths();
    const auto venv = root_ / "venv";
    VkzTest::WriteFile(venv / "pyvenv.cfg", "");
    const auto venvPython = Interpreter(Lumapak::Platform::InterpreterInEnvironment(venv));
    SearchPath({fs::path(venvPython).parent_path()});

    Override(venvPython, "managed");
    auto pip = std::make_shared<Pip>();
    pip->Initialize();
    ASSERT_TRUE(pip->IsReady());
    EXPECT_EQ(pip->Candidates()[0], (PythonCandidate{venvPython, Kind::VirtualEnvironment, true}));
    EXPECT_EQ(pip->Status()->ExecutablePath, venvPython);
    // The interpreter itself is the executable and pip runs as one of its modules, which is why
    // the path above is Python's.
    EXPECT_EQ(pip->Status()->ExecutableCallArgv, (std::vector<std::string>{"-m", "pip"}));
    EXPECT_EQ(pip->Status()->Version, "pip 24.0 from /x/pip (python 3.12)");
}

TEST_F(PythonTrees, IgnoredRefusesAUserChosenInterpreterButNotAnInstanceMadeWithIt) {
    GrantCustomPaths();
    const auto system = Interpreter(root_ / "system" / "python3");
    const auto chosen = Interpreter(root_ / "chosen" / "python3");
    // Only the system interpreter is on the search path; the chosen one can be reached through the
    // manager path setting alone.
    SearchPath({root_ / "system"});
    Settings::SetDictionaryItem(Settings::K::ManagerPaths, "Pip", chosen);

    auto pip = std::make_shared<Pip>();
    pip->Initialize();
    ASSERT_TRUE(pip->IsReady());
    EXPECT_EQ(pip->Status()->ExecutablePath, chosen);

    Override(chosen, "ignored");
    // The same instance is initialised again and sees the new override. The chosen path is now
    // refused, and the choice falls back to the interpreter on the search path.
    pip->Initialize();
    ASSERT_TRUE(pip->IsReady());
    EXPECT_EQ(pip->Status()->ExecutablePath, system);

    // A path given to the constructor bypasses both the search and the ignored override that is
    // still set for it.
    auto given = std::make_shared<Pip>(fs::path(chosen));
    given->Initialize();
    ASSERT_TRUE(given->IsReady());
    EXPECT_EQ(given->Status()->ExecutablePath, chosen);
    EXPECT_TRUE(given->Candidates().empty()) << "no search for an instance with its interpreter";
    EXPECT_EQ(given->ExecutionContext().InterpreterPath(), chosen);
    EXPECT_EQ(given->ExecutionContext().Scope(), "machine");

    // A given interpreter that does not exist leaves the manager not ready. It does not fall back
    // to the system interpreter, although that one is still on the search path.
    auto missing = std::make_shared<Pip>(root_ / "gone" / "python3");
    missing->Initialize();
    EXPECT_FALSE(missing->IsReady());
}

TEST_F(PythonTrees, UnmanagedCandidatesAreWarnedAboutOncePerInstance) {
    const auto venv = root_ / "venv";
    VkzTest::WriteFile(venv / "pyvenv.cfg", "");
    const auto venvPython = Interpreter(Lumapak::Platform::InterpreterInEnvironment(venv));
    const auto embedded = Interpreter(root_ / "embed" / "python3");
    VkzTest::WriteFile(root_ / "embed" / "python311._pth", "");
    SearchPath({fs::path(venvPython).parent_path(), root_ / "embed"});

    // Counts the log texts that name this path followed by an opening bracket, where the message
    // puts the environment's kind.
    const auto warnings = [](const std::string& path) {
        const auto texts = VkzTest::LogTexts();
        return std::count_if(texts.begin(), texts.end(), [&](const std::string& text) {
            return text.find("Pip: " + path + " (") != std::string::npos;
        });
    };
    // A manager not found is disabled by default; the user enables it again before each try.
    const auto enableAndInitialize = [](Pip& manager) {
        Settings::RemoveDictionaryKey(Settings::K::DisabledManagers, "Pip");
        manager.Initialize();
        EXPECT_FALSE(manager.IsReady());
    };
    auto pip = std::make_shared<Pip>();
    // Three rounds on one instance must add one warning per path, so the instance has to remember
    // across Initialize calls what it has already reported.
    for (int i = 0; i < 3; ++i) {
        enableAndInitialize(*pip);
    }
    EXPECT_EQ(warnings(venvPython), 1);
    EXPECT_EQ(warnings(embedded), 1);
    const auto texts = VkzTest::LogTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "Pip: " + embedded + " (Embedded) is not managed, allow it in the Pip settings to manage it"),
              texts.end());
    auto other = std::make_shared<Pip>();
    enableAndInitialize(*other);
    // One warning from the first instance and one from this one make 2, so the memory is not
    // shared between instances.
    EXPECT_EQ(warnings(venvPython), 2) << "a second instance warns again";
}

// --- The machine's real interpreters --------------------------------------------------------

TEST(PythonDiscovery, FindsTheMachinesInterpreterAndARealVirtualEnvironment) {
    if (!fs::exists("/usr/bin/python3")) {
        GTEST_SKIP() << "no system interpreter";
    }
    VkzTest::TempDir dir;
    const auto venv = dir / "venv";
    // The case only needs the environment's layout and interpreter, so pip is left out of it.
    ASSERT_EQ(std::system(("/usr/bin/python3 -m venv --without-pip " + venv.string()).c_str()), 0);
    const auto venvPython = Lumapak::Platform::InterpreterInEnvironment(venv).string();
    // The venv comes before /usr/bin on purpose: the system interpreter can then be first only
    // through its rank, not through its place on the path.
    VkzTest::ScopedEnv path("PATH", (venv / "bin").string() + ":/usr/bin");
    const auto candidates = PythonEnvironments::RankCandidates(PythonEnvironments::FindOnSearchPath(), {});
    const auto system = std::find_if(candidates.begin(), candidates.end(),
                                     [](const PythonCandidate& c) { return c.Path == "/usr/bin/python3"; });
    // Must stop the test here, because the lines below dereference the iterator.
    ASSERT_NE(system, candidates.end());
    EXPECT_EQ(system->Kind, Kind::System);
    EXPECT_TRUE(system->Managed);
    EXPECT_EQ(candidates.front(), *system) << "the managed interpreter ranks before the venv found earlier";
    // bin/python3 and bin/python of the venv are one environment.
    const auto inVenv = std::count_if(candidates.begin(), candidates.end(), [&](const PythonCandidate& c) {
        return c.Kind == Kind::VirtualEnvironment && fs::path(c.Path).parent_path() == venv / "bin";
    });
    EXPECT_EQ(inVenv, 1);
    EXPECT_EQ(PythonEnvironments::ClassifyEnvironment(venvPython), Kind::VirtualEnvironment);
}

} // namespace
