#pragma once
// Owning holders for the COM resources of this module: an interface pointer
// and a BSTR. Neither throws; a failed allocation shows as an empty holder.

#include <windows.h>
#include <oleauto.h>

#include <utility>

namespace VostrelIE {

template <typename T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) reset(std::exchange(other.p_, nullptr));
        return *this;
    }
    ~ComPtr() { reset(); }

    // Takes a new reference to p.
    static ComPtr Share(T* p) noexcept {
        if (p) p->AddRef();
        ComPtr r;
        r.p_ = p;
        return r;
    }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    void reset(T* p = nullptr) noexcept {
        T* old = std::exchange(p_, p);
        if (old) old->Release();
    }
    T* detach() noexcept { return std::exchange(p_, nullptr); }
    // For out-parameters: releases what is held first.
    T** put() noexcept {
        reset();
        return &p_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

private:
    T* p_ = nullptr;
};

class UniqueBstr {
public:
    UniqueBstr() noexcept = default;
    explicit UniqueBstr(BSTR s) noexcept : s_(s) {}
    UniqueBstr(const UniqueBstr&) = delete;
    UniqueBstr& operator=(const UniqueBstr&) = delete;
    UniqueBstr(UniqueBstr&& other) noexcept : s_(std::exchange(other.s_, nullptr)) {}
    UniqueBstr& operator=(UniqueBstr&& other) noexcept {
        if (this != &other) reset(std::exchange(other.s_, nullptr));
        return *this;
    }
    ~UniqueBstr() { reset(); }

    BSTR get() const noexcept { return s_; }
    UINT length() const noexcept { return ::SysStringLen(s_); }
    explicit operator bool() const noexcept { return s_ != nullptr; }
    void reset(BSTR s = nullptr) noexcept {
        BSTR old = std::exchange(s_, s);
        if (old) ::SysFreeString(old);
    }

private:
    BSTR s_ = nullptr;
};

}  // namespace VostrelIE
