#pragma once
// What a window program sets up before its first window and takes down after
// its last, in place of an application framework's application object: the
// common controls (version 6 through the program's manifest) and COM for the
// user-interface thread. A program's entry makes one of these, runs its main
// window and returns; returning ends the program.

#include <windows.h>

namespace VostrelWindow {

class ProgramScope {
public:
    ProgramScope();
    ~ProgramScope();
    ProgramScope(const ProgramScope&) = delete;
    ProgramScope& operator=(const ProgramScope&) = delete;

    // Ends COM for the thread now instead of at destruction (once).
    void EndCom();

private:
    bool comStarted_ = false;
};

}  // namespace VostrelWindow
