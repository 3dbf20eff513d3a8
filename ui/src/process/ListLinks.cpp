#include "process/ListLinks.h"

#include "../../res/resource.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "autorun/AutorunList.h"
#include "views/LoadPointLabels.h"

int OnListLinkClicked(const ReportRecord* record, int column, int link, const ListLinkContext& context) {
    const LoadPointRowData* data = AutorunList::GetRowLoadPoint(record);
    if (link < 0 || !data || !context.windows) return 0;
    if (column == kColumnCommandLine) {
        std::wstring path;
        if (!AutorunList::GetTargetFilePath(*data, path) || path.empty()) {
            if (!context.messageBoxes) return 0;
            context.messageBoxes->Show(context.owner, LoadResourceString(IDS_PROCESS_FILE_NOT_FOUND),
                                       LoadResourceString(IDS_TRAY_TOOLTIP), MB_OK | MB_ICONERROR);
            return 1;
        }
        context.windows->ShowForPath(context.owner, path);
        return 1;
    }
    if (column != kColumnChangedBy || !context.database) return 0;
    ProcessResultTable process;
    if (!context.database->FindProcessEntry(data->processKey, process, 0) || process.GetRowCount() == 0)
        return 0;
    DigitalSignatureResultTable signature;
    DigitalSignatureResultTable counterSignature;
    int signerKey = process.GetDigitalSignatureKey(0);
    if (signerKey > 0 && context.database->FindDigitalSignatureEntry(signerKey, signature) &&
        signature.GetRowCount() > 0) {
        int counterKey = signature.GetCounterSignerKey(0);
        if (counterKey > 0) context.database->FindDigitalSignatureEntry(counterKey, counterSignature);
    }
    context.windows->ShowForRecord(context.owner, process, signature, counterSignature);
    return 1;
}
