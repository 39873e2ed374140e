// The process operation against fake tools: the tests' child program (tests/support/process-child),
// told by its arguments to print lines with carriage returns, write to standard error, read its
// input, exit with chosen codes or hang, and a fake tool (FakeTool.h) that answers each call.

#include "FakeTool.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/PackageEngine/Operations/AbstractProcessOperation.h"
#include "Lumapak/Platform/PathText.h"
#include "Lumapak/Platform/Process.h"
#include "OperationTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace OperationTest;
using namespace VkzTest;
using Lumapak::Core::SettingsEngine::Settings;
using Lumapak::PackageEngine::Operations::AbstractProcessOperation;

// Runs the program with the arguments, once per attempt; the verdict hook sees what the operation
// hands to the subclass.
class FakeToolOperation : public AbstractProcessOperation {
public:
    // What one finished attempt handed to the verdict hook. The tests read it to see the exit code
    // and the lines a real subclass would have to judge.
    struct Call {
        int exitCode;
        std::vector<std::string> output;
    };
    using Judge = std::function<OperationVeredict(const Call&, int call)>;

    // The program defaults to the tests' child program, so most tests pass only its arguments; the
    // retry test passes a fake tool instead.
    explicit FakeToolOperation(std::vector<std::string> arguments, std::filesystem::path program = ChildProgram())
        : AbstractProcessOperation(false), program_(std::move(program)), arguments_(std::move(arguments)) {
        auto& m = Metadata();
        m.Title = "tool";
        m.Status = "tool status";
        m.OperationInformation = "tool info";
        m.SuccessTitle = "tool done";
        m.SuccessMessage = "tool succeeded";
        m.FailureTitle = "tool broke";
        m.FailureMessage = "tool failed";
    }

    // Decides the verdict when set; otherwise exit code 0 is a success and anything else a
    // failure. It is read without a lock, so set it before the operation runs.
    Judge judge;
    // Replaces the normal filling of the start information completely, so that a test can leave
    // fields unset.
    std::function<void(Lumapak::Platform::ProcessStartInfo&)> prepare;

    // Returns a copy made under the lock, so the caller can go through it without holding the
    // mutex while the hook may be adding another call.
    std::vector<Call> Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

protected:
    // Records the attempt, then decides. The number starts at 1 and counts the attempts of this
    // operation, which lets a judge answer the first one differently from the second.
    Runtime::Task<OperationVeredict> GetProcessVeredict(int exitCode, std::vector<std::string> output) override {
        Call call{exitCode, std::move(output)};
        int number;
        {
            // The lock covers only the list. It is released before the judge runs, so a judge that
            // asks for Calls does not block on a mutex its own thread already holds.
            std::lock_guard lock(mutex_);
            // Stores a copy, because the judge below still needs the call.
            calls_.push_back(call);
            number = static_cast<int>(calls_.size());
        }
        if (judge) {
            return Runtime::FromResult(judge(call, number));
        }
        return Runtime::FromResult(exitCode == 0 ? OperationVeredict::Success : OperationVeredict::Failure);
    }
    void PrepareProcessStartInfo() override {
        // Returns early, so neither the program nor the arguments are set behind the back of a
        // test that wants them missing.
        if (prepare) {
            prepare(StartInfo());
            return;
        }
        StartInfo().FileName = program_;
        SetArgumentVector(arguments_);
    }

private:
    std::filesystem::path program_;
    std::vector<std::string> arguments_;
    // Mutable, so that the const Calls can lock it.
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// The lines raised while the program ran (between the start and end lines), as "P:text".
class ProgramLines {
public:
    // Listens to the event and not to the stored log, because progress lines are raised but not
    // stored. Create it before the operation runs, or the start line is missed and nothing is
    // collected.
    explicit ProgramLines(AbstractOperation& operation)
        : subscription_(operation.LogLineAdded().Subscribe(
              [this](AbstractOperation* const&, const std::string& text, const LineType& type) {
                  std::lock_guard lock(mutex_);
                  // The order of the three checks keeps both marker lines out: the end line closes
                  // the range before anything is added, and the start line opens it only after the
                  // check that would have added it.
                  if (text.rfind("End Time: ", 0) == 0) {
                      inside_ = false;
                  } else if (inside_) {
                      lines_.push_back(std::string(1, Letter(type)) + ":" + text);
                  } else if (text.rfind("Start Time: ", 0) == 0) {
                      inside_ = true;
                  }
              })) {}
    std::vector<std::string> Get() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    bool inside_ = false;
    std::vector<std::string> lines_;
    // Declared last on purpose. The handler uses the members above, so they must exist before the
    // subscription starts and outlive it when the object is destroyed.
    Runtime::EventSubscription subscription_;
};

// A stored line is a type letter, a colon and the text. This picks the lines by letter and cuts
// off the two leading characters: "S:oops" gives "oops" for the letter S.
std::vector<std::string> StoredOfType(const AbstractOperation& operation, char type) {
    std::vector<std::string> out;
    for (const auto& line : Lines(operation.GetRawOutput())) {
        if (line[0] == type) {
            out.push_back(line.substr(2));
        }
    }
    return out;
}

bool HasLine(const AbstractOperation& operation, const std::string& line) {
    for (const auto& stored : Lines(operation.GetRawOutput())) {
        if (stored == line) {
            return true;
        }
    }
    return false;
}

// What the verdict got from the program: the run's own first line left out.
std::vector<std::string> ToolOutput(const FakeToolOperation::Call& call) {
    // Copied because the call is const. Only the first attempt carries the start line, so it is
    // removed only when it is really there.
    auto output = call.output;
    if (!output.empty() && output.front() == "Starting operation...") {
        output.erase(output.begin());
    }
    return output;
}

class ProcessOperationTest : public ::testing::Test {
protected:
    // Messages such as "Starting operation..." are compared as English text.
    void SetUp() override { UseEnglish(); }
};

struct TypingCase {
    const char* name;
    const char* printed; // what the tool writes to its standard output
    // Everything raised while the program ran, progress included, each with its type letter.
    std::vector<std::string> shown;
    // Only the lines that were kept, without letters; progress does not reach the verdict.
    std::vector<std::string> verdictOutput;
};

TEST_F(ProcessOperationTest, StandardOutputIsTypedByItsLineEnds) {
    // A carriage return makes the text before it progress, while a line feed or the end of the
    // output stores it. For "10%\r20%\r30%\r\n" the three returns raise three progress lines, and
    // the line feed, with no new text before it, stores the last one again as "I:30%". In
    // "50%\rfinal" no line feed follows the 50%, so it is shown but not stored.
    const TypingCase cases[] = {
        {"progress replaced, then stored once", "10%\r20%\r30%\r\n", {"P:10%", "P:20%", "P:30%", "I:30%"}, {"30%"}},
        {"carriage return and line feed", "done\r\n", {"P:done", "I:done"}, {"done"}},
        {"line feed alone", "plain\n", {"I:plain"}, {"plain"}},
        {"unterminated last text", "first\nlast words", {"I:first", "I:last words"}, {"first", "last words"}},
        {"progress then unterminated text", "50%\rfinal", {"P:50%", "I:final"}, {"final"}},
        {"empty lines are not stored", "\n\na\n", {"I:a"}, {"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto operation = std::make_shared<FakeToolOperation>(std::vector<std::string>{"out", c.printed});
        ProgramLines shown(*operation);
        operation->MainThread().Get();
        EXPECT_EQ(operation->Status(), OperationStatus::Succeeded);
        EXPECT_EQ(shown.Get(), c.shown);
        ASSERT_EQ(operation->Calls().size(), 1u);
        EXPECT_EQ(ToolOutput(operation->Calls()[0]), c.verdictOutput);
        // The other half of the rule: progress was raised above but must not be in the stored log.
        for (const auto& line : Lines(operation->GetRawOutput())) {
            EXPECT_NE(line[0], 'P') << line;
        }
    }
}

TEST_F(ProcessOperationTest, ExitCodeReachesTheVerdictAndTheLog) {
    const struct {
        int code;
        OperationStatus status;
        const char* returnLine;
    } cases[] = {
        {0, OperationStatus::Succeeded, "V:Process return value: \"0\" (0x0)"},
        {3, OperationStatus::Failed, "V:Process return value: \"3\" (0x3)"},
        {255, OperationStatus::Failed, "V:Process return value: \"255\" (0xFF)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // The first "out" is the child's command and the second the text it prints; "exit" then
        // sets the code.
        const std::vector<std::string> arguments{"out", "out", "exit", std::to_string(c.code)};
        auto operation = std::make_shared<FakeToolOperation>(arguments);
        operation->MainThread().Get();
        EXPECT_EQ(operation->Status(), c.status);
        ASSERT_EQ(operation->Calls().size(), 1u);
        EXPECT_EQ(operation->Calls()[0].exitCode, c.code);
        // The return value is logged in decimal and in upper-case hexadecimal, so 255 appears as
        // 0xFF.
        EXPECT_TRUE(HasLine(*operation, c.returnLine));
        EXPECT_TRUE(HasLine(*operation, "V: - FileName: \"" + Lumapak::Platform::PathToUtf8(ChildProgram()) + "\""));
        // Each argument stands in its own brackets, which keeps the limits between them visible
        // even when one contains spaces.
        EXPECT_TRUE(HasLine(*operation, "V: - Arguments: [out] [out] [exit] [" + std::to_string(c.code) + "]"));
    }
}

// Surrounding blanks are trimmed first, so "  50%  " becomes the progress text "50%". Length alone
// does not decide: the waiting line has 33 characters and is still progress, while the error text
// of 19 characters is kept.
TEST_F(ProcessOperationTest, ShortStandardErrorLinesAreProgressAndLongerOnesAreKept) {
    auto operation = std::make_shared<FakeToolOperation>(std::vector<std::string>{
        "err", "  50%  \n", "err", "Waiting for another install... 3s\n", "err", "a longer error text\n"});
    ProgramLines shown(*operation);
    operation->MainThread().Get();
    const auto lines = shown.Get();
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("P:50%"));
    EXPECT_TRUE(has("P:Waiting for another install... 3s"));
    EXPECT_EQ(StoredOfType(*operation, 'S'), std::vector<std::string>{"a longer error text"});
    // The verdict gets the kept error line but neither of the progress lines.
    EXPECT_EQ(ToolOutput(operation->Calls().at(0)), std::vector<std::string>{"a longer error text"});
}

TEST_F(ProcessOperationTest, PromptsGetEmptyLinesAndInputIsClosedEitherWay) {
    for (const bool disabled : {false, true}) {
        SCOPED_TRACE(disabled);
        // Set before the operation is run. The name is negative: true means that no answers to
        // prompts are written.
        Settings::Set(Settings::K::DisableNewProcessLineHandler, disabled);
        // Without a closed input, the child would read for ever. The answers to prompts are
        // "\r\n" four times and a line feed.
        auto operation = std::make_shared<FakeToolOperation>(std::vector<std::string>{"input-hex"});
        operation->MainThread().Get();
        // The child prints its input as hexadecimal: 0d0a four times and a final 0a make nine
        // bytes. With the answers disabled it reads nothing and so prints nothing, but it still
        // ends, which shows that its input was closed.
        EXPECT_EQ(ToolOutput(operation->Calls().at(0)),
                  disabled ? std::vector<std::string>{} : std::vector<std::string>{"0d0a0d0a0d0a0d0a0a"});
    }
}

// The fake tool answers its first and second call differently, so a line left over from the first
// attempt would show up in the second.
TEST_F(ProcessOperationTest, RetriedAttemptSeesOnlyItsOwnLines) {
    const EngineTest::FakeTool tool("tool");
    tool.Answer(EngineTest::FakeTool::NthCall(1), "run 1\n");
    tool.Answer(EngineTest::FakeTool::NthCall(2), "run 2\n");
    auto operation = std::make_shared<FakeToolOperation>(std::vector<std::string>{"go"}, tool.Path());
    // The first verdict asks for another attempt and the second ends the run; without the call
    // number this would retry for ever.
    operation->judge = [](const FakeToolOperation::Call&, int call) {
        return call == 1 ? OperationVeredict::AutoRetry : OperationVeredict::Success;
    };
    operation->MainThread().Get();
    EXPECT_EQ(operation->Status(), OperationStatus::Succeeded);
    const auto calls = operation->Calls();
    ASSERT_EQ(calls.size(), 2u);
    // Compares the raw output instead of going through ToolOutput, to pin that the start line
    // belongs to the first attempt only.
    EXPECT_EQ(calls[0].output, (std::vector<std::string>{"Starting operation...", "run 1"}));
    EXPECT_EQ(calls[1].output, std::vector<std::string>{"run 2"});
}

TEST_F(ProcessOperationTest, IncompleteStartInformationFailsTheAttempt) {
    using Info = Lumapak::Platform::ProcessStartInfo;
    // Some rows leave more than one thing wrong and so fix which message must appear. With nothing
    // filled in it is the one about FileName, although the arguments are missing too. With output
    // not redirected it is the one about the redirection, although that row sets no arguments
    // either.
    const struct {
        const char* name;
        std::function<void(Info&)> prepare;
        const char* error;
    } cases[] = {
        {"nothing filled in", [](Info&) {},
         "InvalidOperationError: "
         "StartInfo.FileName has not been set"},
        {"no arguments", [](Info& info) { info.FileName = ChildProgram(); },
         "InvalidOperationError: "
         "StartInfo.Arguments has not been set"},
        {"output not redirected",
         [](Info& info) {
             info.FileName = ChildProgram();
             info.RedirectStandardOutput = false;
         },
         "InvalidOperationError: "
         "RedirectStandardOutput must be set to true"},
        {"elevation tool missing",
         [](Info& info) {
             info.FileName = "";
             info.Arguments = "";
         },
         "This operation requires administrator privileges, but the elevation tool could not be found. The "
         "operation cannot continue."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The argument list is irrelevant here, because the prepare hook set on the next line
        // takes the place of the code that would use it.
        auto operation = std::make_shared<FakeToolOperation>(std::vector<std::string>{});
        operation->prepare = c.prepare;
        operation->MainThread().Get();
        EXPECT_EQ(operation->Status(), OperationStatus::Failed);
        // No program was started, so there is no exit code to judge and the verdict hook must not
        // have been called.
        EXPECT_TRUE(operation->Calls().empty());
        const auto errors = StoredOfType(*operation, 'E');
        // Searches the error lines, because the failing attempt may log others besides this
        // message.
        EXPECT_NE(std::find(errors.begin(), errors.end(), c.error), errors.end()) << testing::PrintToString(errors);
    }
}

// Killing the tool alone would not be enough: the child would live on and keep the tool's output
// open. In the arguments, what stands before the double dash goes to the started child, and what
// follows is the tool's own.
TEST_F(ProcessOperationTest, CancelKillsAHangingToolWithItsChildren) {
    // The child prints "child <its id>" and sleeps, holding the tool's output, while the tool waits.
    auto operation = std::make_shared<FakeToolOperation>(
        std::vector<std::string>{"start", "out", "child ", "pid", "sleep", "30000", "--", "sleep", "30000"});
    const int pid = RunAndCancelOnceChildStarted(operation);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(operation->Status(), OperationStatus::Canceled);
    EXPECT_TRUE(operation->ProcessWasKilled());
    // A canceled attempt ends without a verdict, so the subclass never sees the output of a killed
    // program.
    EXPECT_TRUE(operation->Calls().empty());
    // The end of a killed process is not immediate, so this checks for up to about two seconds
    // before giving up.
    for (int i = 0; i < 200 && IsProcessRunning(pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(IsProcessRunning(pid));
}

} // namespace
