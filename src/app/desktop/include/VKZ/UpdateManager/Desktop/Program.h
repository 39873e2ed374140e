#pragma once
// The desktop program `VKZ.UpdateManager`: the test switches' gate, the single instance per user (a
// second start forwards its arguments and ends), and otherwise the workspace lease, the engine
// settings and the UI run until the window quits.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace VKZ::UpdateManager {

class Program {
public:
    static constexpr std::string_view MutexNamePrefix = "Local\\MorvaneSolutions.VKZUpdateManager.";
    static constexpr std::string_view TestMachineName = "VKZUPDATEMANAGE";
    static constexpr std::string_view TestMachineIdVariable = "VKZ_DISPOSABLE_VM_ID";
    static constexpr std::string_view TestMachineId = "7c1f0b3e-8d42-4a6b-b5e9-0f3a1c7d2e58";

    // The program's run over the process's arguments (argv[0] is the program). Exit codes: 0 after the
    // UI ended, and for a second start after its forward (whether or not it arrived); 1 when the
    // workspace lease is held elsewhere or the start failed (logged, caller "Main"); 5 for a test
    // switch off the disposable test machine, without a trusted test folder, or in a build without
    // the test modes. On the test machine the release smoke test and the probes run and give their
    // own 0 or 1 without a window, mutex or lease; the window's modes go on with the normal start
    // on the test folder's "ui-data".
    static int Main(int argc, char** argv);

    // The first instance's guarded run: the body's result, or 1 after any exception it raised
    // (standard or not), which is logged with the caller "Main".
    static int RunGuarded(const std::function<int()>& body);

    // Whether a test switch ("--vm-...") that needs the disposable test machine was given.
    static bool HasTestSwitch(const std::vector<std::string>& arguments);
    // The disposable test machine: its machine name and identity variable, both exactly.
    static bool IsTestMachine();
    // The engine settings the program runs with: those it shares with the console program, and the
    // language "de" unless one was chosen; then the translations of that choice are loaded.
    static void WriteSettings();
    // The single-instance mutex's name: the prefix and the user name, unchanged.
    static std::string MutexName();
};

} // namespace VKZ::UpdateManager
