#pragma once
// Owning wrappers for Win32 handles: one small type per handle kind, with the
// kind's invalid value part of the type, so no return path closes by hand.

#include <windows.h>
#include <winsvc.h>

#include <utility>

namespace TRVUtilities {

// Invalid names a type whose static get() gives the kind's invalid value: a
// pointer constant such as INVALID_HANDLE_VALUE cannot be a template argument.
template <typename T, typename Close, typename Invalid>
class UniqueResource {
public:
    UniqueResource() noexcept = default;
    explicit UniqueResource(T value) noexcept : value_(value) {}
    ~UniqueResource() { reset(); }

    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    T get() const noexcept { return value_; }
    bool valid() const noexcept { return value_ != Invalid::get(); }
    explicit operator bool() const noexcept { return valid(); }

    // Closes the held value and takes ownership of another.
    void reset(T value = Invalid::get()) noexcept {
        if (value_ != Invalid::get()) Close()(value_);
        value_ = value;
    }
    T release() noexcept { return std::exchange(value_, Invalid::get()); }

    // For out-parameters of creating functions: closes what is held first.
    T* put() noexcept {
        reset();
        return &value_;
    }

private:
    T value_ = Invalid::get();
};

namespace detail {
template <typename T>
struct NullValue {
    static T get() noexcept { return nullptr; }
};
struct InvalidHandleValue {
    static HANDLE get() noexcept { return INVALID_HANDLE_VALUE; }
};
struct CloseHandleFn {
    void operator()(HANDLE h) const noexcept { ::CloseHandle(h); }
};
struct FindCloseFn {
    void operator()(HANDLE h) const noexcept { ::FindClose(h); }
};
struct RegCloseKeyFn {
    void operator()(HKEY h) const noexcept { ::RegCloseKey(h); }
};
struct CloseServiceHandleFn {
    void operator()(SC_HANDLE h) const noexcept { ::CloseServiceHandle(h); }
};
struct FreeLibraryFn {
    void operator()(HMODULE h) const noexcept { ::FreeLibrary(h); }
};
struct LocalFreeFn {
    void operator()(HLOCAL h) const noexcept { ::LocalFree(h); }
};
}  // namespace detail

// Process, thread, event, mutex, pipe end, token: null when invalid.
using UniqueHandle = UniqueResource<HANDLE, detail::CloseHandleFn, detail::NullValue<HANDLE>>;
// Files and Toolhelp snapshots: INVALID_HANDLE_VALUE when invalid.
using UniqueFile = UniqueResource<HANDLE, detail::CloseHandleFn, detail::InvalidHandleValue>;
using UniqueFindHandle = UniqueResource<HANDLE, detail::FindCloseFn, detail::InvalidHandleValue>;
using UniqueRegKey = UniqueResource<HKEY, detail::RegCloseKeyFn, detail::NullValue<HKEY>>;
using UniqueServiceHandle =
    UniqueResource<SC_HANDLE, detail::CloseServiceHandleFn, detail::NullValue<SC_HANDLE>>;
using UniqueModule = UniqueResource<HMODULE, detail::FreeLibraryFn, detail::NullValue<HMODULE>>;
using UniqueLocalMem = UniqueResource<HLOCAL, detail::LocalFreeFn, detail::NullValue<HLOCAL>>;

}  // namespace TRVUtilities
