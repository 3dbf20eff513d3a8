#pragma once
// Fixtures of the evaluator and profile tests: items of the restored-entry
// list, a file-protection answer for chosen paths, and protected settings
// held in memory.

#include <map>
#include <set>

#include "evaluation/Evaluator.h"
#include "dispatch/ProtectedSettingsAccess.h"
#include "evaluation/ProtectionProfile.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"
#include "TessikTesting.h"

namespace tessiktest {

// One item of the restored-entry list, written as the protection library
// writes it and deleted again at the end of the test (if still there).
class RestoredItem {
public:
    RestoredItem(int type, const std::wstring& name, const std::wstring& command)
        : subkey_(testsupport::UniqueName(L"{restored") + L"}") {
        const std::wstring path = Path();
        EXPECT_EQ(1, TRVUtilities::CreateRegistryKeyPath(HKEY_LOCAL_MACHINE, path));
        TRVUtilities::WriteRegistryDword(HKEY_LOCAL_MACHINE, path, L"Type", type);
        TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, path, L"Name", name);
        TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, path, L"Command", command);
    }
    ~RestoredItem() { RegDeleteKeyExW(HKEY_LOCAL_MACHINE, Path().c_str(), KEY_WOW64_64KEY, 0); }
    const std::wstring& Subkey() const { return subkey_; }
    bool Exists() const { return TRVUtilities::RegistryKeyExists(HKEY_LOCAL_MACHINE, Path()); }
    std::wstring Path() const { return std::wstring(kRestoredEntryListKey) + L"\\" + subkey_; }

private:
    std::wstring subkey_;
};

// Hands out a preset result and counts the evaluations.
class PresetEvaluator : public TessikEvaluator {
public:
    PresetEvaluator(VostrelDatabase* db, RatingDatabase* ratings)
        : TessikEvaluator(nullptr, db, ratings) {}
    int Evaluate(int loadPointKey, int changeEventKey, TessikEvalResult& result) override {
        ++calls;
        if (!succeed) return 0;
        result = preset;
        result.loadPointKey = loadPointKey;
        result.changeEventKey = changeEventKey;
        return 1;
    }
    TessikEvalResult preset;
    int succeed = 1;
    int calls = 0;
};

class ChosenFileProtection : public IFileProtectionQuery {
public:
    int IsFileProtected(const std::wstring& path) override {
        for (const std::wstring& p : paths)
            if (TRVUtilities::CompareNoCaseW(p, path) == 0) return 1;
        return 0;
    }
    std::set<std::wstring> paths;
};

class MemoryProtectedSettings : public IProtectedSettingsAccess {
public:
    std::wstring GetStartupFolderPath() const override { return startup; }
    void SetStartupFolderPath(const std::wstring& path) override { startup = path; }
    int GetUserStartupFolderPath(const std::wstring& userId, std::wstring& path) const override {
        auto it = userStartup.find(userId);
        if (it == userStartup.end()) return 0;
        path = it->second;
        return 1;
    }
    int SetUserStartupFolderPath(const std::wstring& userId, const std::wstring& path) override {
        auto it = userStartup.find(userId);
        if (it == userStartup.end()) return 0;
        it->second = path;
        return 1;
    }
    int GetSettingOfWatchType(int type, const std::wstring& userId, DWORD& value) const override {
        auto it = values.find({type, userId});
        if (it == values.end()) return 0;
        value = it->second;
        return 1;
    }
    void SetSettingOfWatchType(int type, const std::wstring& userId, DWORD value) override {
        values[{type, userId}] = value;
    }
    int LoadSettings() override { return 0; }
    int SaveSettings() override {
        ++saves;
        saved = Snapshot{startup, userStartup, values};
        return 1;
    }
    // Writes back into the system are recorded, as "type|user" and
    // "type|name|user|verb"; each answers applyResult.
    int ApplySettingOfWatchType(int type, const std::wstring& userId) override {
        applied.push_back(std::to_wstring(type) + L"|" + userId);
        return applyResult;
    }
    int RestoreFileExtensionType(int type, const std::wstring& name, const std::wstring& userId,
                                 const std::wstring& verb) override {
        restoredExtensions.push_back(ExtensionCall(type, name, userId, verb));
        return applyResult;
    }
    int RemoveFileExtensionType(int type, const std::wstring& name, const std::wstring& userId,
                                const std::wstring& verb) override {
        removedExtensions.push_back(ExtensionCall(type, name, userId, verb));
        return applyResult;
    }
    static std::wstring ExtensionCall(int type, const std::wstring& name,
                                      const std::wstring& userId, const std::wstring& verb) {
        return std::to_wstring(type) + L"|" + name + L"|" + userId + L"|" + verb;
    }
    std::vector<TessikProtectedExtension> GetProtectedExtensions() const override {
        return extensions;
    }
    int GetProtectedExtension(const std::wstring& name,
                              TessikProtectedExtension& extension) const override {
        for (const auto& e : extensions) {
            if (TRVUtilities::CompareNoCaseW(e.name, name) == 0) {
                extension = e;
                return 1;
            }
        }
        return 0;
    }
    int IsProtectedVerb(const std::wstring& verb) const override {
        // As the library's list: an empty verb counts as protected.
        return verb.empty() || protectedVerbs.count(verb) ? 1 : 0;
    }

    struct Snapshot {
        std::wstring startup;
        std::map<std::wstring, std::wstring> userStartup;
        std::map<std::pair<int, std::wstring>, DWORD> values;
    };

    std::wstring startup;
    std::map<std::wstring, std::wstring> userStartup;
    std::map<std::pair<int, std::wstring>, DWORD> values;
    std::vector<TessikProtectedExtension> extensions;
    std::set<std::wstring> protectedVerbs;
    int saves = 0;
    int applyResult = 1;
    std::vector<std::wstring> applied, restoredExtensions, removedExtensions;
    // What the last save wrote.
    Snapshot saved;
};

// A decision as "(action,reason)", for readable failures.
inline std::string Show(const ProfileDecision& d) {
    return "(" + std::to_string(d.action) + "," + std::to_string(d.reason) + ")";
}

// The databases and the service log of EvaluationFixture as a profile's
// context, with protected settings held in memory.
class ProfileFixture : public EvaluationFixture {
protected:
    void SetUp() override {
        EvaluationFixture::SetUp();
        context_.settings = &settings_;
        context_.database = db_.get();
        context_.ratingDatabase = ratings_.get();
        context_.log = &log_;
        context_.protectedSettings = &protected_;
    }

    MemoryProtectedSettings protected_;
    TessikEvaluationContext context_;
};

}  // namespace tessiktest
