#pragma once
// Certificates of the test authorities the signing fixtures made (PEM files
// beside the build's bin folder), and chains put together by hand from them.

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "TRVUtilities/Handles.h"
#include "testsupport/TestSupport.h"

namespace certfiles {

struct FreeCertFn {
    void operator()(PCCERT_CONTEXT c) const noexcept { CertFreeCertificateContext(c); }
};
using Certificate = TRVUtilities::UniqueResource<PCCERT_CONTEXT, FreeCertFn,
                                                 TRVUtilities::detail::NullValue<PCCERT_CONTEXT>>;

// The first certificate of a PEM file under the build folder, e.g.
// L"codesign-authority\\root.pem"; empty when it cannot be read.
inline Certificate Load(const std::wstring& relative) {
    std::string text = testsupport::ReadFileBytes(testsupport::ProgramDir() + L"\\..\\" + relative);
    DWORD size = 0;
    if (text.empty() || !CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr,
                                              &size, nullptr, nullptr))
        return Certificate();
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size,
                              nullptr, nullptr))
        return Certificate();
    return Certificate(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size));
}

// A chain context laid out by hand, leaf first, every trust flag clear: what
// a chain engine that checks nothing hands out. Never given to the platform's
// chain functions (it is not one of theirs to duplicate or free).
class HandBuiltChain {
public:
    explicit HandBuiltChain(const std::vector<PCCERT_CONTEXT>& certificates)
        : elements_(certificates.size()), pointers_(certificates.size()) {
        for (size_t i = 0; i < certificates.size(); ++i) {
            elements_[i].cbSize = sizeof(CERT_CHAIN_ELEMENT);
            elements_[i].pCertContext = certificates[i];
            pointers_[i] = &elements_[i];
        }
        simple_.cbSize = sizeof(simple_);
        simple_.cElement = static_cast<DWORD>(pointers_.size());
        simple_.rgpElement = pointers_.data();
        simples_[0] = &simple_;
        context_.cbSize = sizeof(context_);
        context_.cChain = 1;
        context_.rgpChain = simples_;
    }
    HandBuiltChain(const HandBuiltChain&) = delete;
    HandBuiltChain& operator=(const HandBuiltChain&) = delete;
    PCCERT_CHAIN_CONTEXT Get() const { return &context_; }

private:
    std::vector<CERT_CHAIN_ELEMENT> elements_;
    std::vector<PCERT_CHAIN_ELEMENT> pointers_;
    CERT_SIMPLE_CHAIN simple_{};
    PCERT_SIMPLE_CHAIN simples_[1]{};
    CERT_CHAIN_CONTEXT context_{};
};

}  // namespace certfiles
