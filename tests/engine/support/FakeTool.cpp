/*
 * Scripts an external program through files and reads back what its calls recorded. A constructor
 * places the program in a folder. The test then writes files named by Key of an argument text
 * before the call they are meant for, and afterwards parses the logs, environment and process ids
 * the calls left in the same folder. The object keeps only the folder, the name and who owns the
 * folder, so the scripting and reading methods are const. Teardown has a fixed order: end the
 * waits, let the processes exit, then delete.
 */
#include "FakeTool.h"

#include "TestSupport.h"

#include "Lumapak/Platform/PathText.h"

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace EngineTest {

namespace {

// The tool program (tests/support/fake-tool); it answers from the folder it is placed in.
const std::filesystem::path& ToolProgram() {
    static const std::filesystem::path program = VKZ_FAKE_TOOL_PROGRAM;
    return program;
}

// Folders are numbered per process (fake-tool-1, fake-tool-2), so a second run in the same sandbox
// meets the same names. Removing the old folder first keeps its answers and logs out of the new
// tool.
std::filesystem::path FreshFolder() {
    static int counter = 0;
    const auto folder = VkzTest::SandboxRoot() / ("fake-tool-" + std::to_string(++counter));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

} // namespace

namespace {

// Places the program at `path`: a hard link costs nothing; a copy where the sandbox lies on another
// volume than the build.
void PlaceProgram(const std::filesystem::path& path) {
    // The error code turns a failed link into the copy below instead of an exception. The copy has
    // none, so a program that cannot be placed, or whose name is already taken in the folder,
    // throws out of the constructor.
    std::error_code linkError;
    std::filesystem::create_hard_link(ToolProgram(), path, linkError);
    if (linkError) {
        std::filesystem::copy_file(ToolProgram(), path);
    }
}

} // namespace

// Compares the extension, not the mere presence of a dot: with the suffix ".exe", "reftool.sh"
// becomes "reftool.sh.exe" and "tool.exe" stays. Where the tool program has no extension, the name
// is returned unchanged.
std::string FakeTool::PlacedName(std::string fileName) {
    const auto suffix = ToolProgram().extension().string();
    if (!suffix.empty() && std::filesystem::path(fileName).extension() != suffix) {
        fileName += suffix;
    }
    return fileName;
}

FakeTool::FakeTool(std::string fileName) : folder_(FreshFolder()), fileName_(PlacedName(std::move(fileName))) {
    PlaceProgram(Path());
}

FakeTool::FakeTool(const std::filesystem::path& folder, std::string fileName)
    : folder_(folder), fileName_(PlacedName(std::move(fileName))), ownsFolder_(false) {
    std::filesystem::create_directories(folder_);
    PlaceProgram(Path());
}

FakeTool::~FakeTool() {
    std::error_code ignored;
    // Ends every wait the calls are in, and lets their processes end before their files go (a
    // running program cannot be removed on Windows, and a waiter whose release file went would
    // wait for ever).
    std::ofstream(folder_ / "fake-tool.released").put('\n');
    // The error-code forms of the iterator keep a failed walk from throwing out of the destructor;
    // a range-for would use the throwing increment. Each id found gets up to five seconds, and the
    // outcome of the wait is not checked.
    for (std::filesystem::directory_iterator entry(folder_, ignored), end; !ignored && entry != end;
         entry.increment(ignored)) {
        if (entry->path().extension() != ".pids") {
            continue;
        }
        std::ifstream in(entry->path());
        for (int id = 0; in >> id;) {
            VkzTest::WaitUntil([id] { return !VkzTest::IsProcessRunning(id); }, std::chrono::seconds(5));
        }
    }
    ignored.clear();
    if (ownsFolder_) {
        std::filesystem::remove_all(folder_, ignored);
        return;
    }
    // The program and every answer, pid and log file the calls left.
    const std::set<std::string> suffixes{".out",  ".err",    ".code",  ".hang", ".gate",    ".go",     ".failonce",
                                         ".exec", ".remove", ".touch", ".pids", ".environ", ".linger", ".release"};
    // Paths are collected first and removed after the walk, because it is unspecified whether a
    // running directory iterator notices removals.
    std::vector<std::filesystem::path> left{Path()};
    for (std::filesystem::directory_iterator entry(folder_, ignored), end; !ignored && entry != end;
         entry.increment(ignored)) {
        if (suffixes.contains(entry->path().extension().string())) {
            left.push_back(entry->path());
        }
    }
    for (const auto& file : left) {
        std::filesystem::remove(file, ignored);
    }
    std::filesystem::remove(folder_ / "calls.log", ignored);
    std::filesystem::remove(folder_ / "calls.items", ignored);
    std::filesystem::remove(folder_ / "fake-tool.released", ignored);
}

std::string FakeTool::Key(std::string_view arguments) {
    std::string key(arguments);
    for (auto& c : key) {
        const bool kept =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!kept) {
            c = '_';
        }
    }
    return key;
}

void FakeTool::Answer(std::string_view arguments, std::string_view output, int exitCode,
                      std::string_view errorOutput) const {
    // Drops whatever was set for these arguments, so an old exit code or hang cannot mix with the
    // new answer. FailOnce, Hang, Gate and the others must therefore come after Answer, not before
    // it.
    Clear(arguments);
    const auto key = Key(arguments);
    // Written even for empty output, while the error and code files appear only when needed:
    // Answer("installed", "", 3) leaves an empty installed.out and an installed.code holding "3".
    VkzTest::WriteFile(folder_ / (key + ".out"), output);
    if (!errorOutput.empty()) {
        VkzTest::WriteFile(folder_ / (key + ".err"), errorOutput);
    }
    if (exitCode != 0) {
        VkzTest::WriteFile(folder_ / (key + ".code"), std::to_string(exitCode));
    }
}

// Leaves the other files alone, so an answer written earlier serves the calls after the failure.
void FakeTool::FailOnce(std::string_view arguments, std::string_view errorOutput) const {
    VkzTest::WriteFile(folder_ / (Key(arguments) + ".failonce"), errorOutput);
}

void FakeTool::Hang(std::string_view arguments) const { VkzTest::WriteFile(folder_ / (Key(arguments) + ".hang"), ""); }

void FakeTool::Linger(std::string_view arguments) const {
    VkzTest::WriteFile(folder_ / (Key(arguments) + ".linger"), "");
}

void FakeTool::Release(std::string_view arguments) const {
    VkzTest::WriteFile(folder_ / (Key(arguments) + ".release"), "");
}

void FakeTool::Gate(std::string_view arguments) const { VkzTest::WriteFile(folder_ / (Key(arguments) + ".gate"), ""); }

// Nothing in this class takes the go file away before Clear, Answer or the destructor, so gating
// the same arguments again starts with one of the first two.
void FakeTool::Go(std::string_view arguments) const { VkzTest::WriteFile(folder_ / (Key(arguments) + ".go"), ""); }

namespace {

std::string PathLines(const std::vector<std::filesystem::path>& files) {
    std::string lines;
    for (const auto& file : files) {
        lines += Lumapak::Platform::PathToUtf8(file) + "\n";
    }
    return lines;
}

} // namespace

void FakeTool::Removes(std::string_view arguments, const std::vector<std::filesystem::path>& files) const {
    VkzTest::WriteFile(folder_ / (Key(arguments) + ".remove"), PathLines(files));
}

void FakeTool::Touches(std::string_view arguments, const std::vector<std::filesystem::path>& files) const {
    VkzTest::WriteFile(folder_ / (Key(arguments) + ".touch"), PathLines(files));
}

void FakeTool::RunsItsArguments(std::string_view arguments) const {
    VkzTest::WriteFile(folder_ / (Key(arguments) + ".exec"), "");
}

// The .pids and .environ files are left out on purpose: they are records of calls, not answers,
// and the destructor still needs the ids to wait for.
void FakeTool::Clear(std::string_view arguments) const {
    const auto key = Key(arguments);
    for (const char* suffix : {".out", ".err", ".code", ".hang", ".linger", ".release", ".gate", ".go", ".failonce",
                               ".exec", ".remove", ".touch"}) {
        std::error_code ignored;
        std::filesystem::remove(folder_ / (key + suffix), ignored);
    }
}

std::vector<std::string> FakeTool::Calls() const {
    std::vector<std::string> calls;
    // Before the first call there is no log, and the unopened stream simply gives an empty list. A
    // call without arguments is an empty line and still counts.
    std::ifstream in(folder_ / "calls.log");
    for (std::string line; std::getline(in, line);) {
        calls.push_back(line);
    }
    return calls;
}

std::vector<std::vector<std::string>> FakeTool::CallArguments() const {
    std::vector<std::vector<std::string>> calls;
    // Binary mode keeps line breaks inside arguments as they were written. Records end with \x1e
    // and items are parted by \x1f, so "install\x1fa b\x1e" reads as {"install", "a b"}, where the
    // plain log cannot tell blanks from item borders.
    std::ifstream in(folder_ / "calls.items", std::ios::binary);
    for (std::string record; std::getline(in, record, '\x1e');) {
        std::vector<std::string> arguments;
        std::istringstream items(record);
        for (std::string item; std::getline(items, item, '\x1f');) {
            arguments.push_back(item);
        }
        // getline drops an empty last item: "a\x1f" is {"a", ""}.
        if (!record.empty() && record.back() == '\x1f') {
            arguments.emplace_back();
        }
        calls.push_back(std::move(arguments));
    }
    return calls;
}

void FakeTool::ForgetCalls() const {
    std::error_code ignored;
    std::filesystem::remove(folder_ / "calls.log", ignored);
    std::filesystem::remove(folder_ / "calls.items", ignored);
}

int FakeTool::CallCount(std::string_view arguments) const {
    int count = 0;
    for (const auto& call : Calls()) {
        // Compares the full text, not the key, so "a b" and "a_b" are counted apart although they
        // share answers.
        count += call == arguments ? 1 : 0;
    }
    return count;
}

std::map<std::string, std::string> FakeTool::Environment(std::string_view arguments) const {
    std::map<std::string, std::string> variables;
    std::ifstream in(folder_ / (Key(arguments) + ".environ"), std::ios::binary);
    for (std::string entry; std::getline(in, entry, '\0');) {
        // Splits at the first equals sign only, so "A=b=c" gives A the value "b=c". Entries
        // without one are skipped.
        const auto equals = entry.find('=');
        if (equals != std::string::npos) {
            variables[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
    }
    return variables;
}

std::vector<int> FakeTool::HangingProcessIds(std::string_view arguments) const {
    std::vector<int> ids;
    std::ifstream in(folder_ / (Key(arguments) + ".pids"));
    // Stops at the end or at the first text that is not a number. The file is filled by a running
    // call, so a read that comes too early can return fewer ids than a later one.
    for (int id = 0; in >> id;) {
        ids.push_back(id);
    }
    return ids;
}

} // namespace EngineTest
