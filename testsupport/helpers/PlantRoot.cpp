// Adds a DER certificate to a LocalMachine system store ("Root" unless a store
// name is given). Run as a process of its own before the programs that rely on
// the certificate start: the system reads the store once per process.
//
//   testsupport_plant_root.exe CERT.der [STORE]
// Exit code 0 when the certificate is in the store, 1 otherwise.

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        fwprintf(stderr, L"usage: %ls CERT.der [STORE]\n", argv[0]);
        return 1;
    }
    const wchar_t* storeName = argc > 2 ? argv[2] : L"Root";
    FILE* f = _wfopen(argv[1], L"rb");
    if (!f) {
        fwprintf(stderr, L"cannot open %ls\n", argv[1]);
        return 1;
    }
    std::vector<BYTE> der;
    BYTE block[4096];
    size_t got;
    while ((got = fread(block, 1, sizeof(block), f)) > 0) der.insert(der.end(), block, block + got);
    fclose(f);

    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, storeName);
    if (!store) {
        fwprintf(stderr, L"cannot open store %ls (%lu)\n", storeName, GetLastError());
        return 1;
    }
    BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                               static_cast<DWORD>(der.size()),
                                               CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    if (!ok) fwprintf(stderr, L"cannot add the certificate (%lu)\n", GetLastError());
    CertCloseStore(store, 0);
    return ok ? 0 : 1;
}
