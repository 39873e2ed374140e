// The desktop program `VKZ.UpdateManager`.

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Tools/DangerousTask.h"
#include "VKZ/UpdateManager/Desktop/Program.h"

#include <csignal>

int main(int argc, char** argv) {
    // A reader that closed a pipe makes the write fail instead of ending the program; the tools it
    // starts get every signal at its default again. Windows has no such signal.
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    Lumapak::Core::Data::AppPaths::UseScratchDirectoryForSessionLog();
    Lumapak::Core::CoreTools::LogUnobservedTaskErrors();
    return VKZ::UpdateManager::Program::Main(argc, argv);
}
