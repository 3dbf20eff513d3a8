// Publishes a fixed progress sequence through the library's progress object,
// the way the protection service runs a survey, one step at a time: after each
// publishing call it sets the "published" event and waits for the reader's
// "next" event, so that the reader in the other process sees every step.
//
// Arguments: database path, name of the "published" event, name of the
// "next" event. Exit code 0; 2 for bad arguments, 3 when the database cannot
// be opened, 4 when the reader did not answer within a minute.

#include <windows.h>

#include "TRVUtilities/Handles.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelUtil/VostrelProgressDatabase.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 2;
    TRVUtilities::UniqueHandle published(OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]));
    TRVUtilities::UniqueHandle next(OpenEventW(SYNCHRONIZE, FALSE, argv[3]));
    if (!published || !next) return 2;

    VostrelDatabase db(nullptr);
    if (!db.OpenDatabase(argv[1], 0)) return 3;

    bool answered = true;
    auto shown = [&] {
        SetEvent(published.get());
        if (answered && WaitForSingleObject(next.get(), 60000) != WAIT_OBJECT_0) answered = false;
    };

    VostrelUtil::VostrelProgressDatabase progress(1, &db);
    VostrelUtil::VostrelProgress& bar = progress;  // driven through the interface
    bar.SetValues(VostrelUtil::VRStateSurveyRunning, 0, 0, 40, 1);
    shown();
    bar.StepIt();
    shown();
    bar.SetStep(5);  // publishes nothing
    bar.StepIt();
    shown();
    bar.StepIt();
    shown();
    bar.SetRange(-10, 100);
    shown();
    bar.SetPos(-7);
    shown();
    bar.SetRange(0, 0);
    shown();
    bar.SetState(VostrelUtil::VRStateSurveyFinished);
    shown();
    return answered ? 0 : 4;
}
