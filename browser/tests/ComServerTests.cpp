// The in-process server: creation through COM, the object's interfaces, the
// class object and the module's lock count.

#include <gtest/gtest.h>

#include <exdisp.h>
#include <ocidl.h>

#include "BrowserTestSupport.h"
#include "ComPtr.h"
#include "FakeBrowser.h"
#include "Identity.h"

namespace {

using namespace browsertest;
using namespace VostrelIE;

class ComServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(apartment_.Result()));
        module_ = ::LoadLibraryW(browsertest::ModulePath().c_str());
        ASSERT_NE(module_, nullptr);
        getClassObject_ = reinterpret_cast<decltype(getClassObject_)>(
            reinterpret_cast<void*>(::GetProcAddress(module_, "DllGetClassObject")));
        canUnloadNow_ = reinterpret_cast<decltype(canUnloadNow_)>(
            reinterpret_cast<void*>(::GetProcAddress(module_, "DllCanUnloadNow")));
        ASSERT_NE(getClassObject_, nullptr);
        ASSERT_NE(canUnloadNow_, nullptr);
    }
    void TearDown() override {
        if (module_) ::FreeLibrary(module_);
    }

    ComPtr<IUnknown> Create() {
        ComPtr<IUnknown> object;
        EXPECT_EQ(::CoCreateInstance(kClsidVostrelBHO, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     object.put_void()),
                  S_OK);
        return object;
    }

    ComApartment apartment_;
    HMODULE module_ = nullptr;
    HRESULT(STDAPICALLTYPE* getClassObject_)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT(STDAPICALLTYPE* canUnloadNow_)() = nullptr;
};

TEST_F(ComServer, CreatesByClsidAndByBothProgIds) {
    for (const wchar_t* progId : {kProgId, kVersionIndependentProgId}) {
        CLSID clsid = {};
        ASSERT_EQ(::CLSIDFromProgID(progId, &clsid), S_OK);
        EXPECT_EQ(clsid, kClsidVostrelBHO);
        ComPtr<IObjectWithSite> object;
        EXPECT_EQ(::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IObjectWithSite,
                                     object.put_void()),
                  S_OK);
        EXPECT_TRUE(object);
    }
    EXPECT_TRUE(Create());
}

TEST_F(ComServer, AnswersItsFourInterfacesWithOneIdentityAndNothingElse) {
    ComPtr<IUnknown> object = Create();
    ASSERT_TRUE(object);
    struct Row {
        const char* name;
        IID iid;
        bool answered;
    };
    const Row rows[] = {
        {"IUnknown", IID_IUnknown, true},
        {"IDispatch", IID_IDispatch, true},
        {"IVostrelBHO", kIidIVostrelBHO, true},
        {"IObjectWithSite", IID_IObjectWithSite, true},
        {"DWebBrowserEvents2", DIID_DWebBrowserEvents2, false},
        {"IClassFactory", IID_IClassFactory, false},
        {"IConnectionPointContainer", IID_IConnectionPointContainer, false},
        {"IWebBrowser2", IID_IWebBrowser2, false},
        {"IPersist", IID_IPersist, false},
        {"IProvideClassInfo", IID_IProvideClassInfo, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ComPtr<IUnknown> face;
        const HRESULT hr = object->QueryInterface(r.iid, face.put_void());
        if (!r.answered) {
            EXPECT_EQ(hr, E_NOINTERFACE);
            EXPECT_FALSE(face);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        ComPtr<IUnknown> identity;
        ASSERT_EQ(face->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
        EXPECT_EQ(identity.get(), object.get());
    }
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(ComServer, RefusesAggregation) {
    FakeBrowser* outer = FakeBrowser::Create();
    IUnknown* inner = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(::CoCreateInstance(kClsidVostrelBHO, outer->Unknown(), CLSCTX_INPROC_SERVER,
                                 IID_IUnknown, reinterpret_cast<void**>(&inner)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(inner, nullptr);
    outer->Release();
}

TEST_F(ComServer, ClassObjectServesOnlyItsClass) {
    const CLSID other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    void* factory = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject_(other, IID_IClassFactory, &factory), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(factory, nullptr);
    EXPECT_EQ(getClassObject_(kClsidVostrelBHO, IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(getClassObject_(kClsidVostrelBHO, IID_IDispatch, &factory), E_NOINTERFACE);

    ComPtr<IClassFactory> classObject;
    ASSERT_EQ(getClassObject_(kClsidVostrelBHO, IID_IClassFactory, classObject.put_void()), S_OK);
    ComPtr<IUnknown> inner;
    EXPECT_EQ(classObject->CreateInstance(classObject.get(), IID_IUnknown, inner.put_void()),
              CLASS_E_NOAGGREGATION);
    EXPECT_FALSE(inner);
    EXPECT_EQ(classObject->CreateInstance(nullptr, IID_IClassFactory, inner.put_void()),
              E_NOINTERFACE);
    EXPECT_FALSE(inner);
    ComPtr<IVostrelBHO> object;
    EXPECT_EQ(classObject->CreateInstance(nullptr, kIidIVostrelBHO, object.put_void()), S_OK);
    EXPECT_TRUE(object);
}

TEST_F(ComServer, CanUnloadOnlyWhenNoObjectOrServerLockLives) {
    ASSERT_EQ(canUnloadNow_(), S_OK);

    ComPtr<IClassFactory> classObject;
    ASSERT_EQ(getClassObject_(kClsidVostrelBHO, IID_IClassFactory, classObject.put_void()), S_OK);
    EXPECT_EQ(canUnloadNow_(), S_FALSE) << "a held class object";

    ComPtr<IUnknown> object;
    ASSERT_EQ(classObject->CreateInstance(nullptr, IID_IUnknown, object.put_void()), S_OK);
    ASSERT_EQ(classObject->LockServer(TRUE), S_OK);
    classObject.reset();
    EXPECT_EQ(canUnloadNow_(), S_FALSE) << "an object and a server lock";

    object.reset();
    EXPECT_EQ(canUnloadNow_(), S_FALSE) << "a server lock";

    ASSERT_EQ(getClassObject_(kClsidVostrelBHO, IID_IClassFactory, classObject.put_void()), S_OK);
    ASSERT_EQ(classObject->LockServer(FALSE), S_OK);
    ASSERT_EQ(classObject->CreateInstance(nullptr, IID_IUnknown, object.put_void()), S_OK);
    classObject.reset();
    EXPECT_EQ(canUnloadNow_(), S_FALSE) << "an object";

    // An object attached to a browser and detached again holds nothing more.
    FakeBrowser* browser = FakeBrowser::Create();
    ComPtr<IObjectWithSite> withSite;
    ASSERT_EQ(object->QueryInterface(IID_IObjectWithSite, withSite.put_void()), S_OK);
    ASSERT_EQ(withSite->SetSite(browser->Unknown()), S_OK);
    ASSERT_EQ(withSite->SetSite(nullptr), S_OK);
    withSite.reset();
    browser->Release();
    object.reset();
    EXPECT_EQ(canUnloadNow_(), S_OK);
}

TEST_F(ComServer, DispatchIsServedFromTheModulesTypeLibrary) {
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(::CoCreateInstance(kClsidVostrelBHO, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                 dispatch.put_void()),
              S_OK);
    UINT count = 0;
    ASSERT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);

    ComPtr<ITypeInfo> info;
    ASSERT_EQ(dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.put()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, kIidIVostrelBHO);
    info->ReleaseTypeAttr(attr);
    EXPECT_EQ(dispatch->GetTypeInfo(1, LOCALE_USER_DEFAULT, info.put()), DISP_E_BADINDEX);

    // The interface has no members of its own to name or call.
    LPOLESTR name = const_cast<LPOLESTR>(L"Navigate");
    DISPID id = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id),
              DISP_E_UNKNOWNNAME);
    DISPPARAMS none = {};
    EXPECT_EQ(dispatch->Invoke(1234, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr,
                               nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(dispatch->Invoke(1234, IID_IUnknown, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none,
                               nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
}

}  // namespace
