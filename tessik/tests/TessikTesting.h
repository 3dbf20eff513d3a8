#pragma once
// Fixtures of the protection-service tests: the signed and versioned test
// programs, a history and a rating database of their own per test, a service
// log to read back, and a trust verifier that reports what Wine cannot.

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "evaluation/EvaluationData.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Log.h"
#include "VostrelDatabase/RatingDatabase.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelUtil/FileSignatures.h"
#include "testsupport/TestSupport.h"

namespace tessiktest {

// bin\publisher-fixtures\NAME (tools/make-publisher-fixtures.sh).
inline std::wstring PublisherFixture(const std::wstring& name) {
    return testsupport::ProgramDir() + L"\\publisher-fixtures\\" + name;
}
// bin\tessik-versioned\NAME.exe (windres version blocks).
inline std::wstring Versioned(const std::wstring& name) {
    return testsupport::ProgramDir() + L"\\tessik-versioned\\" + name + L".exe";
}
// ASCII texts between the stand-ins' narrow form and the system's wide one.
inline std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}
inline std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}
inline bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
inline std::wstring Quoted(const std::wstring& path) {
    return L"\"" + path + L"\"";
}

// Puts a trust result in front of the process-wide checker for its lifetime:
// the generic verification answers `result`; everything else is the system's.
class ScopedTrustResult : public VostrelUtil::ITrustVerifier {
public:
    explicit ScopedTrustResult(LONG result) : result_(result) {
        VostrelUtil::GetSignatureCheckerInstance().GetChecker()->SetTrustVerifier(this);
    }
    ~ScopedTrustResult() override {
        VostrelUtil::GetSignatureCheckerInstance().GetChecker()->SetTrustVerifier(nullptr);
    }
    LONG Verify(GUID* action, WINTRUST_DATA* data) override {
        if (data->dwStateAction == WTD_STATEACTION_VERIFY) {
            // Let the system build its state so that closing it stays valid.
            VostrelUtil::SystemTrustVerifier().Verify(action, data);
            return result_;
        }
        return VostrelUtil::SystemTrustVerifier().Verify(action, data);
    }

private:
    LONG result_;
};

using testsupport::ReadLogLines;

// Both databases in a folder of their own, and the service log.
class EvaluationFixture : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.Init(L"VostrelTests", L"", testsupport::UniqueName(L"tessik"));
        db_ = std::make_unique<VostrelDatabase>(&settings_, L"Tessik_DB_Log.txt");
        ASSERT_EQ(1, db_->OpenDatabase(dir_ / L"Vostrel.data", 0));
        ratings_ = std::make_unique<RatingDatabase>(&settings_, L"Tessik_Rating_Log.txt");
        ASSERT_EQ(1, ratings_->OpenDatabase(dir_ / L"Ratings.data", 0));
        ASSERT_EQ(1, log_.Open(dir_ / L"Tessik_Log.txt", 1));
        ASSERT_TRUE(Exists(PublisherFixture(L"maker.exe")))
            << "publisher fixtures missing: run through ctest (tessik_publisher_fixtures)";
    }
    void TearDown() override {
        // A failure says what the service logged on its way there.
        if (HasFailure())
            for (const std::wstring& line : LogLines()) std::cout << "  log: " << ::testing::PrintToString(line) << "\n";
        log_.Close();
    }

    // A load point with its change event (made by processKey) as the latest.
    struct Change {
        int loadPoint = -1;
        int event = -1;
    };
    Change AddChange(int type, const std::wstring& commandLine, int processKey = 0) {
        Change c;
        c.loadPoint =
            db_->AddLoadPointEntry(type, L"", testsupport::UniqueName(L"entry"), commandLine, L"");
        c.event = db_->AddChangeEventEntry(c.loadPoint, processKey, 1);
        db_->UpdateLoadPointEntry(c.loadPoint, c.event);
        return c;
    }
    // A Processes row of the file, with the signature key given.
    int AddProcess(const std::wstring& path, int signatureKey) {
        TRVUtilities::TRVFileInfo info(path);
        return db_->AddProcessEntry(info, signatureKey, 0);
    }
    // The lines of the service log without their time stamps.
    std::vector<std::wstring> LogLines() {
        log_.Close();
        std::vector<std::wstring> lines = ReadLogLines(dir_ / L"Tessik_Log.txt");
        log_.Open(dir_ / L"Tessik_Log.txt", 0);
        return lines;
    }
    std::unique_ptr<TessikLoadPointEvalData> NewData() {
        return std::make_unique<TessikLoadPointEvalData>(db_.get(), ratings_.get(), &log_);
    }

    testsupport::TempDir dir_;
    TRVUtilities::TRVAppSettings settings_;
    std::unique_ptr<VostrelDatabase> db_;
    std::unique_ptr<RatingDatabase> ratings_;
    TRVUtilities::TRVLog log_;
};

}  // namespace tessiktest
