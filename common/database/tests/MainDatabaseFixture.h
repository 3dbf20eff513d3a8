#pragma once
// A fresh Vostrel.data per test, opened read-write through VostrelDatabase,
// beside a raw SQLite connection that looks at (or tampers with) the file
// behind the layer's back, as another program would.

#include <gtest/gtest.h>

#include <cwctype>
#include <memory>
#include <string>

#include "DatabaseTesting.h"

namespace eventstest {

class MainDatabaseTest : public dbtest::DatabaseTest {
protected:
    void SetUp() override {
        path_ = File(L"Vostrel.data");
        db_ = std::make_unique<VostrelDatabase>(Settings(), kLogName);
        ASSERT_EQ(db_->OpenDatabase(path_, 0), 1);
        raw_ = std::make_unique<dbtest::RawDatabase>(path_);
    }
    void TearDown() override {
        raw_.reset();
        db_.reset();
    }

    VostrelDatabase& Db() { return *db_; }
    dbtest::RawDatabase& Raw() { return *raw_; }

    // First column of the first row through the raw connection ("" for none).
    std::string Text(const std::string& sql) {
        const auto values = raw_->Column(sql);
        return values.empty() ? std::string() : values[0];
    }
    long long Int(const std::string& sql) {
        const auto values = raw_->Column(sql);
        return values.empty() ? -999 : std::stoll(values[0]);
    }
    long long Count(const std::string& table) { return Int("SELECT COUNT(*) FROM " + table); }

    std::wstring LogText() const { return Log(kLogName); }
    // The first "ERROR(" line of the connection's log, or "".
    std::wstring FirstErrorLine() const {
        const std::wstring text = LogText();
        const size_t at = text.find(L"ERROR(");
        if (at == std::wstring::npos) return {};
        const size_t end = text.find_first_of(L"\r\n", at);
        return text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
    }

private:
    static constexpr const wchar_t* kLogName = L"Events_DB_Log.txt";
    std::wstring path_;
    std::unique_ptr<VostrelDatabase> db_;
    std::unique_ptr<dbtest::RawDatabase> raw_;
};

// "YYYY-MM-DD HH:MM:SS", the form SQLite's DATETIME gives.
inline bool IsSqliteDateTime(const std::wstring& text) {
    static const std::wstring kShape = L"dddd-dd-dd dd:dd:dd";
    if (text.size() != kShape.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (kShape[i] == L'd' ? !std::iswdigit(text[i]) : text[i] != kShape[i]) return false;
    }
    return true;
}

}  // namespace eventstest
