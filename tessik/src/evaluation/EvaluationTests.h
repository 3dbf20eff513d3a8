#pragma once
// The evaluation tests: each looks at one aspect of a changed load point's
// evaluation data, returns a score and records what it found as tags
// "NAME:VALUE" in the evaluation's tag set.
//
// Scores: -1 is a knock-out (the battery stops and the load point scores 1),
// 0 means no opinion (the test does not count), 1 (bad) to 10 (good) count
// with the test's weight.

#include <memory>
#include <set>
#include <string>

#include "EvaluationData.h"
#include "TRVUtilities/AppSettings.h"

// Ordered (ascending code units), no duplicates; the tests only insert.
using TessikTagSet = std::set<std::wstring>;

class TessikTest {
public:
    TessikTest(const wchar_t* name, int weight) : weight_(weight), name_(name) {}
    virtual ~TessikTest() = default;
    TessikTest(const TessikTest&) = delete;
    TessikTest& operator=(const TessikTest&) = delete;

    virtual int Run(const TessikLoadPointEvalData& data, TessikTagSet& tags) = 0;

    // name + ":" + value
    std::wstring MakeTag(const std::wstring& value) const { return name_ + L":" + value; }
    int GetWeight() const { return weight_; }
    const std::wstring& GetName() const { return name_; }

protected:
    void AddTag(TessikTagSet& tags, const wchar_t* value) const { tags.insert(MakeTag(value)); }

private:
    int weight_;
    std::wstring name_;
};

// The rating service's verdict on the load point's file.
class ZPRTest final : public TessikTest {
public:
    ZPRTest() : TessikTest(L"ZPR", 1) {}
    int Run(const TessikLoadPointEvalData& data, TessikTagSet& tags) override;
};

// The kind of load point.
class LoadPointTypeTest final : public TessikTest {
public:
    LoadPointTypeTest() : TessikTest(L"LPTYPE", 1) {}
    int Run(const TessikLoadPointEvalData& data, TessikTagSet& tags) override;
    // The score (and tag) of one LP_TYPE.
    int Score(int type, TessikTagSet& tags) const;
};

// A system process name in the wrong hands: only the platform vendor's
// certificate may sign a file with such a name.
class FileDoppelgangerTest final : public TessikTest {
public:
    FileDoppelgangerTest();
    int Run(const TessikLoadPointEvalData& data, TessikTagSet& tags) override;

private:
    std::set<std::wstring> systemProcessNames_;
};

// The version information of the program file.
class FileMetaTest final : public TessikTest {
public:
    FileMetaTest() : TessikTest(L"FILEMETA", 1) {}
    int Run(const TessikLoadPointEvalData& data, TessikTagSet& tags) override;
    // 2 without version information, else 2 plus one per passing check.
    int Score(int hasVersionInfo, const std::wstring& fileVersion, const std::wstring& description,
              const std::wstring& copyright, const std::wstring& company, TessikTagSet& tags) const;
    // Two non-empty numeric parts in a row, split at '.', ',' and ' '.
    static int IsVersionText(const std::wstring& fileVersion);
    static int IsCopyrightText(const std::wstring& copyright, const std::wstring& company);
};

// A program inside an alternate data stream.
class FileADSTest final : public TessikTest {
public:
    FileADSTest() : TessikTest(L"FILEADS", 1) {}
    int Run(const TessikLoadPointEvalData& data, TessikTagSet& tags) override;
    int Score(const std::wstring& fileName, TessikTagSet& tags) const;
};

// A document-like name hiding the real extension (photo.jpg.exe).
class FileHiddenExtensionTest final : public TessikTest {
public:
    // documentExtensions: not owned; outlives the test.
    explicit FileHiddenExtensionTest(const std::set<std::wstring>* documentExtensions)
        : TessikTest(L"FILEHIDEEXT", 1), documentExtensions_(documentExtensions) {}
    int Run(const TessikLoadPointEvalData& data, TessikTagSet& tags) override;
    int Score(const std::wstring& fileName, TessikTagSet& tags) const;

private:
    const std::set<std::wstring>* documentExtensions_;
};

// The signature of the program file; the vendor and the maker are known by
// certificate.
class FileDigitalSigTest final : public TessikTest {
public:
    FileDigitalSigTest() : TessikTest(L"FILESIG", 2) {}
    int Run(const TessikLoadPointEvalData& data, TessikTagSet& tags) override;
};

class FileLocationTest;

// Owns six tests, each made on first request, and the document extensions.
class TessikTestFactory {
public:
    // settings: the evaluation context's settings (kept, not used).
    explicit TessikTestFactory(const TRVUtilities::TRVAppSettings* settings = nullptr);
    ~TessikTestFactory();
    TessikTestFactory(const TessikTestFactory&) = delete;
    TessikTestFactory& operator=(const TessikTestFactory&) = delete;

    FileDoppelgangerTest* GetDoppelgangerTest();
    FileMetaTest* GetMetaTest();
    FileADSTest* GetADSTest();
    FileHiddenExtensionTest* GetHiddenExtensionTest();
    FileLocationTest* GetLocationTest();
    FileDigitalSigTest* GetDigitalSigTest();

    const std::set<std::wstring>& GetDocumentExtensions() const { return documentExtensions_; }

private:
    const TRVUtilities::TRVAppSettings* settings_;
    std::set<std::wstring> documentExtensions_;
    std::unique_ptr<FileDoppelgangerTest> doppelganger_;
    std::unique_ptr<FileMetaTest> meta_;
    std::unique_ptr<FileADSTest> ads_;
    std::unique_ptr<FileHiddenExtensionTest> hiddenExtension_;
    std::unique_ptr<FileLocationTest> location_;
    std::unique_ptr<FileDigitalSigTest> digitalSig_;
};
