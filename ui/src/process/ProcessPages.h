#pragma once
// What the three pages of the process information window show, worked out
// apart from the windows: either from a program file on disk (read on a
// worker, since hashing and verifying a large file takes a while) or from the
// rows the logging service stored for the process that made a change (never
// touching the file, which may be gone by now).

#include <windows.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "TRVUtilities/FileInfo.h"
#include "VostrelUtil/FileSignatures.h"

class ProcessResultTable;
class DigitalSignatureResultTable;

// The seven further version keys of the file page, in list order.
constexpr int kVersionKeyCount = 7;

struct FilePageContent {
    // false: the page stays blank but for the lookup button's caption.
    bool filled = false;
    std::wstring name;  // the link's text and the lookup's word
    std::wstring searchUrl;
    std::wstring reportUrl;
    std::wstring location;
    std::wstring size;
    std::wstring created;
    std::wstring modified;
    std::wstring accessed;
    std::wstring fileVersion;
    std::wstring description;
    std::wstring copyright;
    // false: the key list is disabled and empty.
    bool hasVersionKeys = false;
    std::array<std::wstring, kVersionKeyCount> keyValues;
};

// The name a file is shown under: a quarantined target carries ".vtg" after
// the program's own name, which is cut off (".vtg" alone leaves nothing).
std::wstring ShownFileName(const std::wstring& fileName);

// From the file's information (path, name and times as the record keeps
// them) and its MD5 as lower-case hex, empty when the file could not be read.
FilePageContent FilePageFromFile(const TRVUtilities::TRVFileInfo& info, const std::wstring& md5);
// From row 0 of the process table, as stored; an empty table gives a blank page.
FilePageContent FilePageFromRecord(const ProcessResultTable& process);

struct SignerRow {
    std::wstring name;
    std::wstring email;  // empty: shown as "不可"
    std::wstring signingTime;
};

struct SignaturePageContent {
    // false: the window gets no signature tab.
    bool hasData = false;
    // true: verdict "本電子署名有効" with the valid icon; else "本電子署名無効"
    // and the page's own icon stays.
    bool valid = false;
    SignerRow signer;
    std::vector<SignerRow> counterSigners;
};

// From a verification of the file now: unsigned (0) and other trust errors (1)
// have nothing to show; valid (2) and the invalid verdicts 3 to 7 are shown.
SignaturePageContent SignaturePageFromVerification(int status, const VostrelUtil::SignerInfo& signer,
                                                   const VostrelUtil::SignerList& counterSigners);
// From row 0 of the stored signer rows (VALID "Y" is valid) and the row of its
// counter signer when there is one; no signer row: nothing to show.
SignaturePageContent SignaturePageFromRecords(const DigitalSignatureResultTable& signature,
                                              const DigitalSignatureResultTable& counterSignature);

struct DownloadPageContent {
    // false: the window gets no download tab.
    bool hasData = false;
    std::wstring source;
    std::wstring user;
    std::wstring downloadTime;
};

// From the file's download record, read now.
DownloadPageContent DownloadPageFromFile(const std::wstring& path);
// From DOWNLOAD_DATA of row 0 of the process table.
DownloadPageContent DownloadPageFromRecord(const ProcessResultTable& process);

// Everything the pages show of a file on disk, read at once. `info` keeps the
// file's large icon for the file page (null when the file cannot be described).
struct ProcessFileFacts {
    std::unique_ptr<TRVUtilities::TRVFileInfo> info;
    FilePageContent file;
    SignaturePageContent signature;
    DownloadPageContent download;
};

// Reads the file: its information with icons, its MD5 (one read), its
// signature (verified offline with a checker of the caller's thread, the
// trust decision in front of the system's when `trust` is given) and its
// download record. Safe on any thread.
ProcessFileFacts ReadProcessFileFacts(const std::wstring& path,
                                      VostrelUtil::ITrustVerifier* trust = nullptr);
