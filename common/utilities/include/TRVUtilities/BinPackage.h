#pragma once
// The binary settings package: an ordered list of typed values (unsigned and
// signed 32-bit numbers, narrow and wide texts) kept as one REG_BINARY value
// and read back in the same order.
//
// Stored form, little-endian, no padding:
//   u32 L (payload length), then the elements:
//   tag 1: u32 1, u32 value        tag 3: u32 3, u64 n, n bytes
//   tag 2: u32 2, i32 value        tag 4: u32 4, u64 n, n UTF-16 code units
//
// The two exception classes below are the only exceptions the library throws:
// the getters of a content throw WrongContentTypeException for another type.

#include <windows.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace TRVUtilities {

class WrongContentTypeException : public std::exception {
public:
    WrongContentTypeException() = default;
    WrongContentTypeException(const WrongContentTypeException&) = default;
    ~WrongContentTypeException() override = default;
    const char* what() const noexcept override { return "Wrong type."; }
};

class UnpackNotEnoughMemAvailableException : public std::exception {
public:
    UnpackNotEnoughMemAvailableException() = default;
    UnpackNotEnoughMemAvailableException(const UnpackNotEnoughMemAvailableException&) = default;
    ~UnpackNotEnoughMemAvailableException() override = default;
    const char* what() const noexcept override { return "Not enough available memory."; }
};

class BinPackageContent {
public:
    virtual ~BinPackageContent() = default;
    // Writes exactly GetPackedSize bytes.
    virtual void Pack(BYTE* destination) const = 0;
    // Reads one element of the content's own kind from at most `available`
    // bytes and returns the bytes consumed. Throws
    // UnpackNotEnoughMemAvailableException when the element does not fit and
    // WrongContentTypeException when its tag is another kind's.
    virtual DWORD Unpack(const BYTE* source, DWORD available) = 0;
    virtual DWORD GetPackedSize() const = 0;
    virtual int GetType() const { return 0; }
    // Each content answers only the getter of its own type.
    virtual DWORD GetDWORD() const { throw WrongContentTypeException(); }
    virtual int GetInt() const { throw WrongContentTypeException(); }
    virtual const std::string& GetString() const { throw WrongContentTypeException(); }
    virtual const std::wstring& GetStringW() const { throw WrongContentTypeException(); }
};

class BinPackageContentDWORD : public BinPackageContent {
public:
    BinPackageContentDWORD() = default;
    explicit BinPackageContentDWORD(DWORD value) : value_(value) {}
    void Pack(BYTE* destination) const override;
    DWORD Unpack(const BYTE* source, DWORD available) override;
    DWORD GetPackedSize() const override { return 8; }
    int GetType() const override { return 1; }
    DWORD GetDWORD() const override { return value_; }

private:
    DWORD value_ = 0;
};

class BinPackageContentInt : public BinPackageContent {
public:
    BinPackageContentInt() = default;
    explicit BinPackageContentInt(int value) : value_(value) {}
    void Pack(BYTE* destination) const override;
    DWORD Unpack(const BYTE* source, DWORD available) override;
    DWORD GetPackedSize() const override { return 8; }
    int GetType() const override { return 2; }
    int GetInt() const override { return value_; }

private:
    int value_ = 0;
};

class BinPackageContentString : public BinPackageContent {
public:
    BinPackageContentString() = default;
    explicit BinPackageContentString(const std::string& text) : text_(text) {}
    void Pack(BYTE* destination) const override;
    DWORD Unpack(const BYTE* source, DWORD available) override;
    DWORD GetPackedSize() const override;
    int GetType() const override { return 3; }
    const std::string& GetString() const override { return text_; }

private:
    std::string text_;
};

class BinPackageContentStringW : public BinPackageContent {
public:
    BinPackageContentStringW() = default;
    explicit BinPackageContentStringW(const std::wstring& text) : text_(text) {}
    void Pack(BYTE* destination) const override;
    DWORD Unpack(const BYTE* source, DWORD available) override;
    DWORD GetPackedSize() const override;
    int GetType() const override { return 4; }
    const std::wstring& GetStringW() const override { return text_; }

private:
    std::wstring text_;
};

class BinPackage {
public:
    BinPackage() = default;
    ~BinPackage() = default;
    BinPackage(const BinPackage&) = delete;
    BinPackage& operator=(const BinPackage&) = delete;

    void AddDWORD(DWORD value);
    void AddInt(int value);
    void AddString(const std::string& text);
    void AddStringW(const std::wstring& text);

    size_t GetCount() const { return contents_.size(); }
    // Still owned by the package; null when index is not below the count.
    BinPackageContent* GetAt(size_t index) const;
    // Sum of the contents' packed sizes (the payload length L).
    DWORD GetPackedSize() const;

    // The whole stored form: L and the elements.
    std::vector<BYTE> Pack() const;
    // Appends the elements of a stored form. 1 when every element was read;
    // 0 for a length that does not match, an unknown tag or a short element
    // (the elements read before stay). Never throws.
    int Unpack(const BYTE* data, DWORD size);

    // 0 and nothing written for an empty package. The root-and-path form
    // opens an existing subkey with full access.
    int SaveToRegistry(HKEY key, const std::wstring& valueName) const;
    int SaveToRegistry(HKEY root, const std::wstring& subkeyPath,
                       const std::wstring& valueName) const;
    // Appends the stored elements after any contents already present.
    int LoadFromRegistry(HKEY key, const std::wstring& valueName);
    int LoadFromRegistry(HKEY root, const std::wstring& subkeyPath, const std::wstring& valueName);

private:
    std::vector<std::unique_ptr<BinPackageContent>> contents_;
};

}  // namespace TRVUtilities
