#include "FakeBrowser.h"

#include <array>

namespace browsertest {

namespace {

constexpr size_t kFaceSlots = 128;  // more than IWebBrowser2's vtable holds

}  // namespace

FakeBrowser* FakeBrowser::Create(Options options) { return new FakeBrowser(options); }

FakeBrowser::FakeBrowser(Options options) : options_(options), face_{FaceVtable(), this} {}

FakeBrowser::~FakeBrowser() {
    if (sink_) sink_->Release();
}

const void* const* FakeBrowser::FaceVtable() {
    struct Slots {
        static HRESULT STDMETHODCALLTYPE QueryInterface(WebBrowserFace* self, REFIID iid,
                                                        void** object) {
            return self->owner->QueryInterface(iid, object);
        }
        static ULONG STDMETHODCALLTYPE AddRef(WebBrowserFace* self) { return self->owner->AddRef(); }
        static ULONG STDMETHODCALLTYPE Release(WebBrowserFace* self) {
            return self->owner->Release();
        }
        static HRESULT STDMETHODCALLTYPE NotImplemented(WebBrowserFace*) { return E_NOTIMPL; }
    };
    static const std::array<const void*, kFaceSlots> table = [] {
        std::array<const void*, kFaceSlots> t;
        t.fill(reinterpret_cast<const void*>(&Slots::NotImplemented));
        t[0] = reinterpret_cast<const void*>(&Slots::QueryInterface);
        t[1] = reinterpret_cast<const void*>(&Slots::AddRef);
        t[2] = reinterpret_cast<const void*>(&Slots::Release);
        return t;
    }();
    return table.data();
}

STDMETHODIMP FakeBrowser::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IConnectionPointContainer) {
        *object = static_cast<IConnectionPointContainer*>(this);
    } else if (iid == IID_IConnectionPoint) {
        *object = static_cast<IConnectionPoint*>(this);
    } else if (options_.answersWebBrowser &&
               (iid == IID_IWebBrowser2 || iid == IID_IWebBrowserApp || iid == IID_IWebBrowser)) {
        *object = &face_;
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) FakeBrowser::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }

STDMETHODIMP_(ULONG) FakeBrowser::Release() {
    const LONG left = ::InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

STDMETHODIMP FakeBrowser::EnumConnectionPoints(IEnumConnectionPoints** points) {
    if (points) *points = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP FakeBrowser::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
    if (!point) return E_POINTER;
    *point = nullptr;
    if (iid != DIID_DWebBrowserEvents2) return CONNECT_E_NOCONNECTION;
    *point = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}

STDMETHODIMP FakeBrowser::GetConnectionInterface(IID* iid) {
    if (!iid) return E_POINTER;
    *iid = DIID_DWebBrowserEvents2;
    return S_OK;
}

STDMETHODIMP FakeBrowser::GetConnectionPointContainer(IConnectionPointContainer** container) {
    if (!container) return E_POINTER;
    *container = static_cast<IConnectionPointContainer*>(this);
    AddRef();
    return S_OK;
}

STDMETHODIMP FakeBrowser::Advise(IUnknown* sink, DWORD* cookie) {
    if (!sink || !cookie) return E_POINTER;
    ++adviseCount;
    if (!options_.acceptsAdvise || sink_) return CONNECT_E_ADVISELIMIT;
    // Like the browser, hold the sink by the event interface it must answer.
    IDispatch* events = nullptr;
    if (FAILED(sink->QueryInterface(DIID_DWebBrowserEvents2, reinterpret_cast<void**>(&events)))) {
        return CONNECT_E_CANNOTCONNECT;
    }
    sink_ = events;
    givenCookie = *cookie = nextCookie_++;
    return S_OK;
}

STDMETHODIMP FakeBrowser::Unadvise(DWORD cookie) {
    ++unadviseCount;
    unadvisedCookie = cookie;
    if (!sink_ || cookie != givenCookie) return CONNECT_E_NOCONNECTION;
    IDispatch* sink = sink_;
    sink_ = nullptr;
    sink->Release();
    return S_OK;
}

STDMETHODIMP FakeBrowser::EnumConnections(IEnumConnections** connections) {
    if (connections) *connections = nullptr;
    return E_NOTIMPL;
}

HRESULT FakeBrowser::Fire(EventCall& call) {
    if (!sink_) return S_FALSE;
    return sink_->Invoke(call.dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, call.Params(),
                         nullptr, nullptr, nullptr);
}

HRESULT FakeBrowser::Navigate(const wchar_t* address) {
    auto call = BeforeNavigate2Call(address);
    return Fire(*call);
}

VARIANT_BOOL FakeBrowser::Download(bool activeDocument) {
    auto call = FileDownloadCall(activeDocument);
    Fire(*call);
    return call->cancel;
}

}  // namespace browsertest
