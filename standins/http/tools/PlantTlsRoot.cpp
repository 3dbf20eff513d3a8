// Plants the TLS test authority's root certificate into the LocalMachine
// "Root" store of the prefix, so that later processes trust the HTTPS
// stand-in's localhost certificate. Earlier roots of the same name (from an
// authority made afresh) are removed first, so the store holds exactly one.
//
//   tls_test_root_planter.exe <root certificate, DER>
//
// Exit code 0 on success; a message on standard error otherwise.

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TRVUtilities/Handles.h"

namespace {

struct CertCloseStoreFn {
    void operator()(HCERTSTORE store) const noexcept { ::CertCloseStore(store, 0); }
};
using UniqueCertStore = TRVUtilities::UniqueResource<HCERTSTORE, CertCloseStoreFn,
                                                     TRVUtilities::detail::NullValue<HCERTSTORE>>;
struct CertFreeFn {
    void operator()(PCCERT_CONTEXT cert) const noexcept { ::CertFreeCertificateContext(cert); }
};
using UniqueCert = TRVUtilities::UniqueResource<PCCERT_CONTEXT, CertFreeFn,
                                                TRVUtilities::detail::NullValue<PCCERT_CONTEXT>>;

std::vector<BYTE> ReadAll(const wchar_t* path) {
    TRVUtilities::UniqueFile file(
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    std::vector<BYTE> data;
    if (!file) return data;
    BYTE block[4096];
    DWORD got = 0;
    while (ReadFile(file.get(), block, sizeof(block), &got, nullptr) && got > 0)
        data.insert(data.end(), block, block + got);
    return data;
}

std::wstring SubjectName(PCCERT_CONTEXT cert) {
    wchar_t name[256] = {};
    CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
    return name;
}

// The registry key that holds a root of the LocalMachine store: named by the
// certificate's SHA-1 thumbprint.
std::wstring RegistryEntry(PCCERT_CONTEXT cert) {
    BYTE hash[20];
    DWORD size = sizeof(hash);
    if (!CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &size)) return {};
    std::wstring entry = L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\";
    wchar_t hex[3];
    for (DWORD i = 0; i < size; ++i) {
        swprintf(hex, 3, L"%02X", hash[i]);
        entry += hex;
    }
    return entry;
}

UniqueCertStore OpenRootStore() {
    return UniqueCertStore(
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root"));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        fwprintf(stderr, L"usage: tls_test_root_planter <root certificate, DER>\n");
        return 2;
    }
    std::vector<BYTE> der = ReadAll(argv[1]);
    UniqueCert root(der.empty() ? nullptr
                                : CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                               static_cast<DWORD>(der.size())));
    if (!root) {
        fwprintf(stderr, L"not a DER certificate: %ls\n", argv[1]);
        return 1;
    }
    // Wine loses the addition when a stale root is deleted through the same
    // opening of the store, so each step opens it anew; and as Wine does not
    // keep a delete from the system store, the stale root's registry entry
    // goes as well.
    const std::wstring subject = SubjectName(root.get());
    size_t removed = 0;
    {
        UniqueCertStore store = OpenRootStore();
        if (!store) {
            fwprintf(stderr, L"LocalMachine Root store cannot be opened (%lu)\n", GetLastError());
            return 1;
        }
        std::vector<PCCERT_CONTEXT> stale;
        PCCERT_CONTEXT cursor = nullptr;
        while ((cursor = CertEnumCertificatesInStore(store.get(), cursor)) != nullptr) {
            if (SubjectName(cursor) == subject &&
                !CertCompareCertificate(X509_ASN_ENCODING, cursor->pCertInfo,
                                        root.get()->pCertInfo))
                stale.push_back(CertDuplicateCertificateContext(cursor));
        }
        for (PCCERT_CONTEXT old : stale) {
            std::wstring entry = RegistryEntry(old);
            CertDeleteCertificateFromStore(old);  // frees the context
            if (!entry.empty()) RegDeleteKeyW(HKEY_LOCAL_MACHINE, entry.c_str());
            ++removed;
        }
    }
    UniqueCertStore store = OpenRootStore();
    if (!store || !CertAddCertificateContextToStore(store.get(), root.get(),
                                                    CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
        fwprintf(stderr, L"adding the root failed (%lu)\n", GetLastError());
        return 1;
    }
    wprintf(L"planted \"%ls\" in LocalMachine Root (%zu older removed)\n", subject.c_str(),
            removed);
    return 0;
}
