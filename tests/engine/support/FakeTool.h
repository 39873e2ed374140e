#pragma once
// A package manager's tool for tests: the fake tool program (tests/support/fake-tool) placed in a
// folder of its own, whose answers the test writes beforehand. Each call's arguments are appended
// to "calls.log" (joined by blanks) and "calls.items" (item by item); the answer is looked up by the
// whole argument text (characters other than letters, digits, "." and "-" read as "_"), else by the
// first argument, else by NthCall (the lines of "calls.log" counted with the call's own), else by
// AnyCall:
//   <key>.failonce  printed to standard error with exit code 1, once (the file is then removed);
//   <key>.remove / <key>.touch  files deleted / created empty, as a tool's side effects;
//   <key>.exec      the arguments are run as a program with its arguments, and its exit code is
//                   the call's (an elevation tool passing its command on);
//   <key>.out / <key>.err  printed to standard output / standard error (carriage returns and all);
//   <key>.hang      the tool starts a child and waits for it "forever", writing both process ids to
//                   <key>.pids, so a test can check that the whole tree was killed;
//   <key>.linger    the same child, but the tool ends at once: the child holds its output open
//                   until killed or released;
//   <key>.gate      the tool first waits until the test calls Go, writing its process id to
//                   <key>.pids;
//   <key>.code      the exit code (0 without it).
// Each call also writes its environment to <key>.environ (whole-argument key).

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace EngineTest {

class FakeTool {
public:
    // The program is `fileName` inside a fresh folder of the test's sandbox (on Windows with ".exe"
    // added unless the name has it).
    explicit FakeTool(std::string fileName = "reftool.sh");
    // The program is `fileName` in `folder` (made when missing), for a tool a test needs at a place
    // of its choosing; the answers lie beside it. The folder is left, the tool's files removed.
    FakeTool(const std::filesystem::path& folder, std::string fileName);
    // The argument text whose answers serve every call that has none of its own.
    static constexpr std::string_view AnyCall = "(any call)";
    // The argument text whose answers serve the n-th call (from 1), when it has none of its own.
    static std::string NthCall(int n) { return "(call " + std::to_string(n) + ")"; }
    ~FakeTool();
    FakeTool(const FakeTool&) = delete;
    FakeTool& operator=(const FakeTool&) = delete;

    const std::filesystem::path& Folder() const { return folder_; }
    std::filesystem::path Path() const { return folder_ / fileName_; }

    // The answer to a call whose arguments are `arguments` (or start with it, for a single word).
    void Answer(std::string_view arguments, std::string_view output, int exitCode = 0,
                std::string_view errorOutput = {}) const;
    void FailOnce(std::string_view arguments, std::string_view errorOutput) const;
    void Hang(std::string_view arguments) const;
    // Makes calls with the arguments end after their output, leaving a child that keeps the output
    // streams open until Release (or a kill).
    void Linger(std::string_view arguments) const;
    void Release(std::string_view arguments) const;
    // Makes calls with the arguments wait until Go.
    void Gate(std::string_view arguments) const;
    void Go(std::string_view arguments) const;
    // Calls with the arguments delete / create (empty) these files before their output.
    void Removes(std::string_view arguments, const std::vector<std::filesystem::path>& files) const;
    void Touches(std::string_view arguments, const std::vector<std::filesystem::path>& files) const;
    // Calls with the arguments run them as a command line and end with its exit code, after any
    // output of their own.
    void RunsItsArguments(std::string_view arguments) const;
    // Forgets every answer for the arguments.
    void Clear(std::string_view arguments) const;

    // The argument texts of the calls so far, oldest first.
    std::vector<std::string> Calls() const;
    // The argument vectors of the calls so far, oldest first (a call with one empty argument reads
    // as one without arguments).
    std::vector<std::vector<std::string>> CallArguments() const;
    // Forgets the calls so far; the next is the first again.
    void ForgetCalls() const;
    // How many calls had exactly these arguments.
    int CallCount(std::string_view arguments) const;
    // The environment of the last call whose arguments were exactly `arguments` (none: empty).
    std::map<std::string, std::string> Environment(std::string_view arguments) const;
    // The ids of the hanging or lingering calls' tools and their children.
    std::vector<int> HangingProcessIds(std::string_view arguments) const;

    // The name the program is placed under for `fileName`: with the system's executable suffix
    // (".exe" on Windows) when the name lacks it.
    static std::string PlacedName(std::string fileName);

    // The file-name key of an argument text, as the program makes it.
    static std::string Key(std::string_view arguments);

private:
    std::filesystem::path folder_;
    std::string fileName_;
    bool ownsFolder_ = true;
};

} // namespace EngineTest
