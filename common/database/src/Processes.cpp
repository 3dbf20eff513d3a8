// Processes and DigitalSignatures: the files that acted in a recorded change
// and the signers (with their counter-signers) of those files.

#include <sqlite3.h>

#include "TRVUtilities/FileInfo.h"
#include "VostrelDatabase/VostrelDatabase.h"

namespace {

constexpr const char* kInsertProcess =
    "INSERT INTO Processes (KEY, PROCESS_PATH, PROCESS_FILE_NAME, FILE_SIZE, FILE_CREATED, "
    "FILE_MODIFIED, FILE_ACCESSED, VERSION, DESCRIPTION, COPYRIGHT, COMMENTS, COMPANY_NAME, "
    "INTERNAL_NAME, LEGAL_TRADEMARKS, ORIGINAL_FILE_NAME, PRODUCT_NAME, PRODUCT_VERSION, "
    "BROWSER_PROCESS, DIGITAL_SIGNATURE_KEY, DOWNLOAD_DATA) "
    "VALUES (NULL, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '')";
constexpr const char* kFindProcess = "SELECT * FROM Processes WHERE KEY = ?";
constexpr const char* kFindProcessBrief =
    "SELECT KEY, PROCESS_PATH, PROCESS_FILE_NAME, FILE_SIZE, FILE_CREATED, FILE_MODIFIED, "
    "FILE_ACCESSED FROM Processes WHERE KEY = ?";
constexpr const char* kDeleteProcess = "DELETE FROM Processes WHERE KEY = ?";

constexpr const char* kInsertSignature =
    "INSERT INTO DigitalSignatures (KEY, SIGNER_NAME, SIGNER_EMAIL, SIGNED_TIME, VALID, "
    "COUNTER_SIGNER_KEY) VALUES (NULL, ?, ?, ?, ?, 0)";
constexpr const char* kFindSignature = "SELECT * FROM DigitalSignatures WHERE KEY = ?";
constexpr const char* kDeleteSignature = "DELETE FROM DigitalSignatures WHERE KEY = ?";

}  // namespace

int VostrelDatabase::AddProcessEntry(const TRVUtilities::TRVFileInfo& fileInfo, int signatureKey,
                                     int browserFlag) {
    std::wstring sizeText;
    fileInfo.GetSizeText(sizeText);
    const SqlValue values[] = {
        fileInfo.GetPath(),
        fileInfo.GetFileName(),
        sizeText,
        fileInfo.GetCreationTime(),
        fileInfo.GetLastWriteTime(),
        fileInfo.GetLastAccessTime(),
        fileInfo.GetVersionString(0),
        fileInfo.GetVersionString(1),
        fileInfo.GetVersionString(2),
        fileInfo.GetVersionString(3),
        fileInfo.GetVersionString(4),
        fileInfo.GetVersionString(5),
        fileInfo.GetVersionString(6),
        fileInfo.GetVersionString(7),
        fileInfo.GetVersionString(8),
        fileInfo.GetVersionString(9),
        SqlValue(browserFlag != 0 ? L"Y" : L"N"),
        signatureKey,
    };
    return Insert("AddProcessEntry", kInsertProcess, values);
}

int VostrelDatabase::AddDownloadDataToProcessFile(int processKey,
                                                  const std::wstring& downloadData) {
    return Execute("AddDownloadDataToProcessFile",
                   "UPDATE Processes SET DOWNLOAD_DATA = ? WHERE KEY = ?",
                   {downloadData, processKey});
}

int VostrelDatabase::FindProcessEntry(int processKey, ProcessResultTable& table, int brief) {
    return Query("FindProcessEntry", brief != 0 ? kFindProcessBrief : kFindProcess, {processKey},
                 table);
}

int VostrelDatabase::FindProcessEntryWithSignature(int processKey, ProcessResultTable& processes,
                                                   DigitalSignatureResultTable& signatures) {
    // The table may already hold rows of earlier finds: the signer belongs to
    // the row this find appends, not to row 0.
    const unsigned before = processes.GetRowCount();
    if (!FindProcessEntry(processKey, processes, 0)) return 0;
    if (processes.GetRowCount() == before) return 1;
    const int signatureKey = processes.GetDigitalSignatureKey(before);
    if (signatureKey > 0) FindDigitalSignatureEntry(signatureKey, signatures);
    return 1;
}

// The process row and its signer chain go together or not at all: a signer
// row without its process is harmless, but a half-removed chain after a
// failure would otherwise be reported as success.
int VostrelDatabase::RemoveProcessEntry(int processKey) {
    AtomicUnit unit(*this, "RemoveProcessEntry");
    if (!unit.Begun()) return 0;

    ProcessResultTable found;
    if (!Query("FindProcessEntry", kFindProcess, {processKey}, found)) return 0;
    if (!Execute("RemoveProcessEntry", kDeleteProcess, {processKey})) return 0;

    const int signatureKey = found.GetDigitalSignatureKey(0);
    if (signatureKey > 0 && RemoveSignatureChain(signatureKey) == ChainRemoval::Failed) return 0;
    return unit.Commit();
}

int VostrelDatabase::AddDigitalSignatureEntry(const std::wstring& signerName,
                                              const std::wstring& signerEmail,
                                              const std::wstring& signedTime, int valid) {
    return Insert("AddDigitalSignatureEntry", kInsertSignature,
                  {signerName, signerEmail, signedTime, SqlValue(valid != 0 ? L"Y" : L"N")});
}

int VostrelDatabase::UpdateDigitalSignatureEntry(int signerKey, int counterSignerKey) {
    return Execute("UpdateDigitalSignatureEntry",
                   "UPDATE DigitalSignatures SET COUNTER_SIGNER_KEY = ? WHERE KEY = ?",
                   {counterSignerKey, signerKey});
}

int VostrelDatabase::FindDigitalSignatureEntry(int signerKey, DigitalSignatureResultTable& table) {
    return Query("FindDigitalSignatureEntry", kFindSignature, {signerKey}, table);
}

int VostrelDatabase::RemoveDigitalSignatureEntry(int signerKey) {
    if (signerKey <= 0) return 0;  // no row has such a key
    AtomicUnit unit(*this, "RemoveDigitalSignatureEntry");
    if (!unit.Begun()) return 0;
    if (RemoveSignatureChain(signerKey) != ChainRemoval::Removed) return 0;
    return unit.Commit();
}

// Deletes the signer row and then each counter-signer it leads to. Every step
// deletes a row before it follows the link, so a chain that leads back to one
// of its rows ends there: that row is gone and no longer found. A link to a
// row that does not exist ends the chain as well; only a failed statement is
// a failure.
VostrelDatabase::ChainRemoval VostrelDatabase::RemoveSignatureChain(int signerKey) {
    bool first = true;
    for (int key = signerKey; key > 0; first = false) {
        DigitalSignatureResultTable found;
        const SqlValue params[] = {key};
        if (Run("FindDigitalSignatureEntry", kFindSignature, params, &found, Echo::Yes) !=
            SQLITE_OK) {
            return ChainRemoval::Failed;
        }
        if (found.IsEmpty()) return first ? ChainRemoval::NotFound : ChainRemoval::Removed;
        if (!Execute("RemoveDigitalSignatureEntry", kDeleteSignature, {key})) {
            return ChainRemoval::Failed;
        }
        key = found.GetCounterSignerKey(0);
    }
    return first ? ChainRemoval::NotFound : ChainRemoval::Removed;
}
