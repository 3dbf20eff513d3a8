#include "frame/Application.h"

#include <shellapi.h>

#include "../../res/resource.h"
#include "TRVUtilities/CommandLineResolver.h"
#include "TRVUtilities/Log.h"
#include "frame/UISettings.h"
#include "frame/VostrelUIDlg.h"
#include "process/ProcessInfoDlg.h"
#include "VostrelUtil/FileSignatures.h"
#include "VostrelWindow/Program.h"

const wchar_t kMainWindowClass[] = L"VOSTREL_UI_{2DBD2EEA-548D-4204-93FF-D5C2659DFA5A}";
const wchar_t kSingleInstanceMutexName[] = L"{19FB4A85-44D2-48e9-92A3-78B788EE9C99}";

bool RegisterMainWindowClass(HINSTANCE module) {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof(cls);
    if (!GetClassInfoExW(module, WC_DIALOG, &cls)) return false;
    cls.hInstance = module;
    cls.lpszClassName = kMainWindowClass;
    if (RegisterClassExW(&cls)) return true;
    return GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

bool HasHideSwitch(const std::wstring& commandLine) {
    int count = 0;
    TRVUtilities::UniqueLocalMem memory;
    LPWSTR* args = CommandLineToArgvW(commandLine.c_str(), &count);
    if (!args) return false;
    memory.reset(reinterpret_cast<HLOCAL>(args));
    for (int i = 0; i < count; ++i)
        if (std::wstring(args[i]) == L"-hide") return true;
    return false;
}

SingleInstanceMutex::SingleInstanceMutex(const wchar_t* name)
    : handle(CreateMutexW(nullptr, FALSE, name)), createError(GetLastError()) {}

void HandOverToFirstInstance(VostrelWindow::IMessageBoxes& messageBoxes) {
    HWND first = FindWindowW(kMainWindowClass, nullptr);
    if (!first) return;
    if (PostMessageW(first, WM_COMMAND, MAKEWPARAM(ID_TRAY_SHOW, 0), 0)) return;
    messageBoxes.Show(nullptr,
                      L"Vostrel is already running.\n\nClick on the Vostrel icon in the system tray.",
                      L"Vostrel", MB_ICONHAND);
}

int RunVostrelUI(HINSTANCE module, const std::wstring& commandLine) {
    RegisterMainWindowClass(module);
    VostrelWindow::ProgramScope program;

    SingleInstanceMutex instance(kSingleInstanceMutexName);
    if (instance.IsSecondInstance()) {
        HandOverToFirstInstance(*VostrelWindow::SystemSeams().messageBoxes);
        return 0;
    }

    bool startHidden = HasHideSwitch(commandLine);
    TRVUtilities::TRVCommandLineResolver::Instance();
    // Before the window starts any thread; the window's own thread is its
    // one user (the signature worker has a checker of its own).
    VostrelUtil::GetSignatureCheckerInstance();

    VostrelUISettings settings;
    settings.Init(L"Kelmar Verozaru", L"", L"Vostrel");
    settings.Load(0);
    TRVUtilities::ProgramLog.Open(settings.GetLogFolder() + L"\\VostrelUI_Log.txt", 1);

    HACCEL accelerators = LoadAcceleratorsW(module, MAKEINTRESOURCEW(IDR_MAIN_ACCELERATORS));
    {
        MainWindowOptions options;
        ProcessWindows processWindows({options.seams.urls, nullptr});
        options.processWindows = &processWindows;
        CVostrelUIDlg window(&settings, startHidden, options);
        window.SetAccelerators(accelerators);
        window.RunModal(nullptr);
    }
    if (accelerators) DestroyAcceleratorTable(accelerators);

    program.EndCom();
    TRVUtilities::TRVCommandLineResolver::ReleaseInstances();
    VostrelUtil::ReleaseSignatureCheckerInstance();
    TRVUtilities::ProgramLog.Close();
    return 0;
}
