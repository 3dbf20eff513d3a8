// The protected file-extension associations and verb commands.

#include "Pellam/ProtectedExtensions.h"

namespace Pellam {

namespace {

wchar_t FoldAsciiUpper(wchar_t unit) {
    return unit >= L'A' && unit <= L'Z' ? static_cast<wchar_t>(unit - L'A' + L'a') : unit;
}

// The command the "open" verb of a program file must run.
const wchar_t kOpenCommand[] = L"\"%1\" %*";

}  // namespace

bool NoCaseCompareFunctor::operator()(const std::wstring& left, const std::wstring& right) const {
    // Up to the first NUL of either text, as the registry names compare.
    const wchar_t* a = left.c_str();
    const wchar_t* b = right.c_str();
    for (;; ++a, ++b) {
        const wchar_t x = FoldAsciiUpper(*a);
        const wchar_t y = FoldAsciiUpper(*b);
        if (x != y) return x < y;
        if (x == L'\0') return false;
    }
}

ProtectedExtension::ProtectedExtension(const std::wstring& name) : name_(name) {}

ProtectedExtension::ProtectedExtension(const std::wstring& name, const std::wstring& target)
    : name_(name), target_(target) {}

void ProtectedExtension::AddVerb(const std::wstring& verb, const std::wstring& command) {
    verbs_.emplace(verb, command);
}

int ProtectedExtension::GetVerbValue(const std::wstring& verb, std::wstring& command) const {
    const auto found = verbs_.find(verb);
    if (found == verbs_.end()) return 0;
    command = found->second;
    return 1;
}

ProtectedExtensionSettings::ProtectedExtensionSettings() {
    LoadSettings();
}

ProtectedExtensionSettings::ProtectedExtensionSettings(const ProtectedExtensionSettings& other)
    : protectedVerbs_(other.protectedVerbs_) {
    for (const auto& [name, extension] : other.extensions_) {
        AddExtension(new ProtectedExtension(*extension));
    }
}

ProtectedExtensionSettings& ProtectedExtensionSettings::operator=(
    const ProtectedExtensionSettings& other) {
    if (this == &other) return *this;
    ProtectedExtensionSettings copy(other);
    Clear();
    protectedVerbs_.swap(copy.protectedVerbs_);
    extensions_.swap(copy.extensions_);
    return *this;
}

ProtectedExtensionSettings::~ProtectedExtensionSettings() {
    Clear();
}

void ProtectedExtensionSettings::Clear() {
    for (auto& [name, extension] : extensions_) delete extension;
    extensions_.clear();
}

void ProtectedExtensionSettings::AddExtension(ProtectedExtension* extension) {
    std::unique_ptr<ProtectedExtension> owned(extension);
    if (extensions_.emplace(owned->GetName(), owned.get()).second) owned.release();
}

int ProtectedExtensionSettings::LoadSettings() {
    protectedVerbs_.insert(L"open");
    AddExtension(new ProtectedExtension(L".exe", L"exefile"));
    auto fileType = std::make_unique<ProtectedExtension>(L"exefile");
    fileType->AddVerb(L"open", kOpenCommand);
    AddExtension(fileType.release());
    return 1;
}

ProtectedExtension* ProtectedExtensionSettings::GetProtectedExtension(
    const std::wstring& name) const {
    const auto found = extensions_.find(name);
    return found == extensions_.end() ? nullptr : found->second;
}

int ProtectedExtensionSettings::IsProtectedVerb(const std::wstring& verb) const {
    return verb.empty() || protectedVerbs_.count(verb) ? 1 : 0;
}

}  // namespace Pellam
