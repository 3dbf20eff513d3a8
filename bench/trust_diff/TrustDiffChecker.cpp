// The product's side of the generated trust check (tools/trust-diff.py): the
// file-signature check of the signature module, as every program calls it,
// over many signed files in one process (a Wine process start costs more than
// a hundred checks).
//
//   trust_diff_checker.exe plant LIST    adds each DER certificate LIST names to
//                                        the LocalMachine "Root" store
//   trust_diff_checker.exe unplant LIST  takes them out again
//   trust_diff_checker.exe verify LIST   checks each program LIST names
//
// LIST is a UTF-8 text file, one entry a line. A verify line is
//   PROGRAM [machine|user DISALLOWED.der]
// (tab-separated): the certificate is put into that "Disallowed" store for
// the one check and taken out after it; or
//   root CERT.der
// a root planted before the first check (the chain engine reads the store
// once per process, at its first chain), left there for unplant. For every
// program line verify prints
//   PROGRAM<TAB>STATUS<TAB>LAST-TRUST-ERROR (8 hex digits)
// Exit code 0 when every line was handled, 1 otherwise.

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "VostrelUtil/FileSignatures.h"

namespace {

std::wstring Widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::vector<std::string> ReadLines(const wchar_t* path, bool& ok) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

std::vector<BYTE> ReadFileBytes(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct CertificateContext {
    PCCERT_CONTEXT context = nullptr;
    explicit CertificateContext(const std::vector<BYTE>& der) {
        if (!der.empty())
            context = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                   static_cast<DWORD>(der.size()));
    }
    ~CertificateContext() {
        if (context) CertFreeCertificateContext(context);
    }
    CertificateContext(const CertificateContext&) = delete;
    CertificateContext& operator=(const CertificateContext&) = delete;
};

struct StoreHandle {
    HCERTSTORE store = nullptr;
    StoreHandle(DWORD location, const wchar_t* name)
        : store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, name)) {}
    ~StoreHandle() {
        if (store) CertCloseStore(store, 0);
    }
    StoreHandle(const StoreHandle&) = delete;
    StoreHandle& operator=(const StoreHandle&) = delete;
};

bool AddToStore(DWORD location, const wchar_t* name, PCCERT_CONTEXT certificate) {
    StoreHandle store(location, name);
    return store.store && CertAddCertificateContextToStore(store.store, certificate,
                                                           CERT_STORE_ADD_REPLACE_EXISTING,
                                                           nullptr) != FALSE;
}

// Taken out by its registry key: Wine's CertDeleteCertificateFromStore says it
// deleted a system store's certificate and leaves it there.
bool RemoveFromStore(DWORD location, const wchar_t* name, PCCERT_CONTEXT certificate) {
    BYTE hash[20];
    DWORD size = sizeof(hash);
    if (!CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, hash, &size))
        return false;
    std::wstring key = L"Software\\Microsoft\\SystemCertificates\\";
    key += name;
    key += L"\\Certificates\\";
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    for (DWORD i = 0; i < size; ++i) {
        key.push_back(kHex[hash[i] >> 4]);
        key.push_back(kHex[hash[i] & 15]);
    }
    LONG result = RegDeleteKeyW(
        location == CERT_SYSTEM_STORE_LOCAL_MACHINE ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
        key.c_str());
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

// All of them through one open store: each open of "Root" costs Wine a read
// of the whole store.
int PlantOrUnplant(const std::vector<std::string>& lines, bool plant) {
    int status = 0;
    StoreHandle store(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    for (const std::string& line : lines) {
        const std::wstring path = Widen(line);
        CertificateContext certificate(ReadFileBytes(path));
        bool ok = certificate.context &&
                  (plant ? store.store && CertAddCertificateContextToStore(
                                              store.store, certificate.context,
                                              CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != FALSE
                         : RemoveFromStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root",
                                           certificate.context));
        if (!ok) {
            fwprintf(stderr, L"cannot %ls %ls\n", plant ? L"plant" : L"unplant", path.c_str());
            status = 1;
        }
    }
    return status;
}

int Verify(const std::vector<std::string>& all) {
    // "root<TAB>CERT.der" lines: planted before the first check.
    std::vector<std::string> roots;
    std::vector<std::string> lines;
    for (const std::string& line : all) {
        if (line.rfind("root\t", 0) == 0) {
            roots.push_back(line.substr(5));
        } else {
            lines.push_back(line);
        }
    }
    int status = PlantOrUnplant(roots, true);
    VostrelUtil::SignatureCheckerHolder& checker = VostrelUtil::GetSignatureCheckerInstance();
    for (const std::string& line : lines) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        std::string field;
        while (std::getline(split, field, '\t')) fields.push_back(field);
        const std::wstring program = Widen(fields[0]);
        DWORD location = 0;
        std::vector<BYTE> disallowedDer;
        if (fields.size() >= 3) {
            location = fields[1] == "user" ? CERT_SYSTEM_STORE_CURRENT_USER
                                           : CERT_SYSTEM_STORE_LOCAL_MACHINE;
            disallowedDer = ReadFileBytes(Widen(fields[2]));
        }
        CertificateContext disallowed(disallowedDer);
        if (location && (!disallowed.context ||
                         !AddToStore(location, L"Disallowed", disallowed.context))) {
            fwprintf(stderr, L"cannot disallow the certificate of %ls\n", program.c_str());
            status = 1;
            continue;
        }
        VostrelUtil::SignatureStatus verdict = checker.VerifyFileSignature(program);
        LONG error = checker.GetLastTrustError();
        if (location) RemoveFromStore(location, L"Disallowed", disallowed.context);
        printf("%s\t%d\t%08lx\n", fields[0].c_str(), static_cast<int>(verdict),
               static_cast<unsigned long>(error));
    }
    fflush(stdout);
    return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        fwprintf(stderr, L"usage: trust_diff_checker.exe plant|unplant|verify LIST\n");
        return 1;
    }
    bool ok = false;
    const std::vector<std::string> lines = ReadLines(argv[2], ok);
    if (!ok) {
        fwprintf(stderr, L"cannot read %ls\n", argv[2]);
        return 1;
    }
    const std::wstring mode = argv[1];
    int status;
    if (mode == L"plant") {
        status = PlantOrUnplant(lines, true);
    } else if (mode == L"unplant") {
        status = PlantOrUnplant(lines, false);
    } else if (mode == L"verify") {
        status = Verify(lines);
    } else {
        fwprintf(stderr, L"unknown mode %ls\n", mode.c_str());
        status = 1;
    }
    VostrelUtil::ReleaseSignatureCheckerInstance();
    return status;
}
