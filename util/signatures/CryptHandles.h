#pragma once
// Owning types for the CryptoAPI and C run-time handles of this module.

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>

#include "TRVUtilities/Handles.h"

namespace VostrelUtil::detail {

template <typename T>
struct ZeroValue {
    static T get() noexcept { return 0; }
};
struct ReleaseProviderFn {
    void operator()(HCRYPTPROV p) const noexcept { ::CryptReleaseContext(p, 0); }
};
struct DestroyHashFn {
    void operator()(HCRYPTHASH h) const noexcept { ::CryptDestroyHash(h); }
};
struct CloseCFileFn {
    void operator()(FILE* f) const noexcept { ::fclose(f); }
};
struct CloseStoreFn {
    void operator()(HCERTSTORE s) const noexcept { ::CertCloseStore(s, 0); }
};
struct CloseMsgFn {
    void operator()(HCRYPTMSG m) const noexcept { ::CryptMsgClose(m); }
};

using UniqueCryptProvider =
    TRVUtilities::UniqueResource<HCRYPTPROV, ReleaseProviderFn, ZeroValue<HCRYPTPROV>>;
using UniqueCryptHash =
    TRVUtilities::UniqueResource<HCRYPTHASH, DestroyHashFn, ZeroValue<HCRYPTHASH>>;
using UniqueCFile =
    TRVUtilities::UniqueResource<FILE*, CloseCFileFn, TRVUtilities::detail::NullValue<FILE*>>;
using UniqueCertStore = TRVUtilities::UniqueResource<HCERTSTORE, CloseStoreFn,
                                                     TRVUtilities::detail::NullValue<HCERTSTORE>>;
using UniqueCryptMsg =
    TRVUtilities::UniqueResource<HCRYPTMSG, CloseMsgFn, TRVUtilities::detail::NullValue<HCRYPTMSG>>;

}  // namespace VostrelUtil::detail
