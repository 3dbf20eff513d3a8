#pragma once
// The protected file-extension associations and verb commands: what ".exe"
// must be associated with and which command the "open" verb of "exefile"
// must run. The protection service compares file-extension changes with
// these objects, and ProtectedSystemSettings puts a protected association or
// verb command back from them.

#include <map>
#include <memory>
#include <set>
#include <string>

#include "Pellam/Pellam.h"

namespace Pellam {

// Orders wide texts by UTF-16 code unit up to the first NUL, with only the
// letters A to Z folded to a to z: two names that differ only in the case of
// those letters are one key.
struct PELLAM_API NoCaseCompareFunctor {
    bool operator()(const std::wstring& left, const std::wstring& right) const;
};

using ProtectedVerbMap = std::map<std::wstring, std::wstring, NoCaseCompareFunctor>;

// One protected extension (".exe", with the file type it must point to) or
// file type ("exefile", with the protected command of each verb).
class PELLAM_API ProtectedExtension {
public:
    ProtectedExtension() = default;
    explicit ProtectedExtension(const std::wstring& name);
    ProtectedExtension(const std::wstring& name, const std::wstring& target);
    ProtectedExtension(const ProtectedExtension&) = default;
    ProtectedExtension& operator=(const ProtectedExtension&) = default;
    ~ProtectedExtension() = default;

    const std::wstring& GetName() const { return name_; }
    void SetName(const std::wstring& name) { name_ = name; }
    const std::wstring& GetTarget() const { return target_; }
    void SetTarget(const std::wstring& target) { target_ = target; }
    const ProtectedVerbMap& GetVerbs() const { return verbs_; }

    // A verb already there (in any letter case) keeps its command.
    void AddVerb(const std::wstring& verb, const std::wstring& command);
    // 1 with the verb's command in `command`; 0 (command untouched) when the
    // verb is not protected here.
    int GetVerbValue(const std::wstring& verb, std::wstring& command) const;

private:
    std::wstring name_;
    std::wstring target_;
    ProtectedVerbMap verbs_;
};

using ProtectedExtensionMap = std::map<std::wstring, ProtectedExtension*, NoCaseCompareFunctor>;

// The protected verbs and extensions: the built-in protections, loaded by the
// constructor. Each object owns its extension objects; a copy gets copies of
// them, so no extension object is ever deleted twice.
class PELLAM_API ProtectedExtensionSettings {
public:
    ProtectedExtensionSettings();
    ProtectedExtensionSettings(const ProtectedExtensionSettings& other);
    ProtectedExtensionSettings& operator=(const ProtectedExtensionSettings& other);
    ~ProtectedExtensionSettings();

    // Adds the built-in protections; names already held stay as they are.
    int LoadSettings();

    const ProtectedExtensionMap& GetProtectedExtensions() const { return extensions_; }
    // The object of that name (letter case of A-Z ignored), or null.
    ProtectedExtension* GetProtectedExtension(const std::wstring& name) const;
    // 1 for an empty verb or one held exactly, letter case included.
    int IsProtectedVerb(const std::wstring& verb) const;

private:
    // Takes ownership; drops the object when its name is already held.
    void AddExtension(ProtectedExtension* extension);
    void Clear();

    std::set<std::wstring> protectedVerbs_;
    ProtectedExtensionMap extensions_;
};

}  // namespace Pellam
