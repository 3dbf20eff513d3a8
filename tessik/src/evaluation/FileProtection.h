#pragma once
// Whether Windows file protection covers a file. The real side asks the
// platform (SfcIsFileProtected, a stub that always says no under Wine);
// tests put their own answers in.

#include <string>

class IFileProtectionQuery {
public:
    virtual ~IFileProtectionQuery() = default;
    // 1 when the full path is protected, else 0.
    virtual int IsFileProtected(const std::wstring& path) = 0;
};

// The platform's query (no server handle).
IFileProtectionQuery& SystemFileProtection();
