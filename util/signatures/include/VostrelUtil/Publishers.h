#pragma once
// Who published a file, decided by certificate, never by the text of a
// signer's name: a name is only a subject text that anybody's authority can
// copy, and a lenient trust provider (Wine's) calls a chain to an unknown
// root valid as well.
//
// The publisher table lists, per publisher, how its chains are recognised and
// the exact subject organisation of its signing certificates:
//   vendor  the platform vendor: chains that pass the platform's own vendor
//           root policy (no thumbprint is copied into this program);
//   maker   this product's maker: chains holding its pinned certificate (a
//           SHA-256 thumbprint given as a build setting).
// An administrator adds pins for either publisher with the REG_MULTI_SZ value
// "PublisherPins" under HKLM\SOFTWARE\Kelmar Verozaru\Vostrel, one entry
// "vendor:<thumbprint>" or "maker:<thumbprint>" per line. The table is read
// once per process, so a pin written later counts from the next start.

#include <windows.h>
#include <wincrypt.h>

#include <list>
#include <set>
#include <string>

#include "VostrelUtil/FileSignatures.h"

namespace VostrelUtil {

enum Publisher : int {
    PUBLISHER_VENDOR = 0,
    PUBLISHER_MAKER = 1,
    PUBLISHER_COUNT = 2,
};

// Where the administrator's pins live.
extern const wchar_t kPublisherPinsKey[];
extern const wchar_t kPublisherPinsValue[];

// Upper-case hex SHA-256 of a certificate's encoded form; empty on failure.
std::wstring CertificateThumbprint(PCCERT_CONTEXT certificate);
// The first organisation (O) of the certificate's subject; empty when none.
std::wstring CertificateOrganisation(PCCERT_CONTEXT certificate);

class PublisherTable {
public:
    // The built-in table: the vendor by the vendor root policy, the maker by
    // the build's pin (when the build names one). No registry read.
    PublisherTable();

    // Adds a pin: 64 hex digits, case ignored, ':' and blanks between bytes
    // allowed. 0 (nothing added) for any other text.
    int AddPin(Publisher publisher, const std::wstring& thumbprint);
    // Adds the pins of a REG_MULTI_SZ value of HKEY_LOCAL_MACHINE (64-bit
    // view); entries that are not "vendor:" or "maker:" followed by a
    // thumbprint are skipped and appended to `rejected` when given. Returns
    // the number of pins added.
    int LoadRegistryPins(const std::wstring& keyPath, const std::wstring& valueName,
                         std::list<std::wstring>* rejected = nullptr);

    // The subject organisation a publisher's leaf certificate carries.
    const std::wstring& GetOrganisation(Publisher publisher) const;
    const std::set<std::wstring>& GetPins(Publisher publisher) const;

    // The chain is recognised for the publisher: every link of it holds
    // (VerifyChainLinks) and one of its certificates is pinned for it, or
    // (vendor) it passes the vendor root policy.
    int IsChainRecognised(Publisher publisher, const VerifiedChain& chain) const;
    // The same on a chain as the platform's structures hold it (one that
    // no verification handed out, too).
    int IsChainRecognised(Publisher publisher, PCCERT_CHAIN_CONTEXT chain) const;

    // File form: the verification said valid (2), the chain it verified is
    // recognised for the publisher and the leaf's organisation matches exactly.
    int IsFilePublishers(Publisher publisher, SignatureStatus status,
                         const VerifiedChain& chain) const;
    // The same for a file verified now (offline) on the given checker.
    int IsFilePublishers(Publisher publisher, const std::wstring& path,
                         SignatureChecker& checker) const;

    // Acting-process form, for a stored process whose signature row keeps no
    // certificate: the row is valid ("Y"), the image at processPath, verified
    // now, is the publisher's, and the row's signer name is that image's
    // signer. A missing or changed image is nobody's.
    int IsProcessPublishers(Publisher publisher, int rowValid, const std::wstring& processPath,
                            const std::wstring& rowSignerName, SignatureChecker& checker) const;

private:
    struct Entry {
        std::wstring organisation;
        int vendorRootPolicy = 0;
        std::set<std::wstring> pins;
    };
    Entry entries_[PUBLISHER_COUNT];
};

// The process-wide table: built-in entries plus the administrator's pins,
// read on the first call (no lock: programs call it from one thread first).
// Entries that are no pin are named in the program's log.
const PublisherTable& GetPublisherTable();

}  // namespace VostrelUtil
