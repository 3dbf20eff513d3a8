#pragma once
// Owning wrappers for Win32 handles: one small type per handle kind, with the
// kind's invalid value part of the type, so no return path closes by hand.

#include <windows.h>
#include <winsvc.h>

#include <utility>

namespace TRVUtilities {

template <typename T, typename Close, T Invalid>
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
    bool valid() const noexcept { return value_ != Invalid; }
    explicit operator bool() const noexcept { return valid(); }

    // Closes the held value and takes ownership of another.
    void reset(T value = Invalid) noexcept {
        if (value_ != Invalid) Close()(value_);
        value_ = value;
    }
    T release() noexcept { return std::exchange(value_, Invalid); }

    // For out-parameters of creating functions: closes what is held first.
    T* put() noexcept {
        reset();
        return &value_;
    }

private:
    T value_ = Invalid;
};

namespace detail {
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
using UniqueHandle = UniqueResource<HANDLE, detail::CloseHandleFn, nullptr>;
// Files and Toolhelp snapshots: INVALID_HANDLE_VALUE when invalid.
using UniqueFile = UniqueResource<HANDLE, detail::CloseHandleFn, INVALID_HANDLE_VALUE>;
using UniqueFindHandle = UniqueResource<HANDLE, detail::FindCloseFn, INVALID_HANDLE_VALUE>;
using UniqueRegKey = UniqueResource<HKEY, detail::RegCloseKeyFn, nullptr>;
using UniqueServiceHandle = UniqueResource<SC_HANDLE, detail::CloseServiceHandleFn, nullptr>;
using UniqueModule = UniqueResource<HMODULE, detail::FreeLibraryFn, nullptr>;
using UniqueLocalMem = UniqueResource<HLOCAL, detail::LocalFreeFn, nullptr>;

}  // namespace TRVUtilities
