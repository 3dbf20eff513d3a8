#pragma once
// Starting other programs: through the shell's "open" verb (the shell decides
// how the file starts) or directly with CreateProcessW. The waiting forms block
// the calling thread until the started program ends and hand back its exit code.

#include <windows.h>

#include <string>

namespace TRVUtilities {

// Shell "open" of file with parameters; show non-zero shows the window (SW_SHOW),
// zero hides it. No error dialog. 1 when the shell started it, else 0. No wait.
int RunProgram(const std::wstring& file, const std::wstring& parameters, int show);

// As RunProgram, then waits without limit for the process and stores its exit
// code in *exitCode when exitCode is not null. 1 when the shell started it
// (also when the shell gave no process to wait for), else 0.
int RunProgramAndWait(const std::wstring& file, const std::wstring& parameters, int show,
                      DWORD* exitCode);

// CreateProcessW with application and command line (an empty text is passed as
// null). When any of the three handles is not null, all three become the new
// process's standard handles (output, input, error in this argument order) and
// the caller's inheritable handles are inherited. show zero adds CREATE_NO_WINDOW.
// Returns CreateProcessW's result; does not wait.
int RunProcess(const std::wstring& application, const std::wstring& commandLine, HANDLE stdOutput,
               HANDLE stdInput, HANDLE stdError, int show);

// RunProcess with no standard handles.
int StartProcess(const std::wstring& application, const std::wstring& commandLine, int show);

// Creates the process, waits without limit and stores its exit code in *exitCode
// when exitCode is not null. Returns CreateProcessW's result; on failure the
// exit code is left untouched.
int RunProcessAndWait(const std::wstring& application, const std::wstring& commandLine, int show,
                      DWORD* exitCode);
// The same with the window shown (no creation flags).
int RunProcessAndWait(const std::wstring& application, const std::wstring& commandLine,
                      DWORD* exitCode);

}  // namespace TRVUtilities
