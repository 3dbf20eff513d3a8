#include "PellamProtectedSettings.h"

#ifdef TESSIK_HAS_PELLAM_SETTINGS

namespace {

TessikProtectedExtension Copy(const Pellam::ProtectedExtension& from) {
    TessikProtectedExtension to;
    to.name = from.GetName();
    to.target = from.GetTarget();
    for (const auto& [verb, command] : from.GetVerbs()) to.verbs.emplace_back(verb, command);
    return to;
}

}  // namespace

PellamProtectedSettings::PellamProtectedSettings()
    : owned_(std::make_unique<Pellam::ProtectedSystemSettings>()), settings_(owned_.get()) {}

PellamProtectedSettings::~PellamProtectedSettings() = default;

std::wstring PellamProtectedSettings::GetStartupFolderPath() const {
    return settings_->GetStartupFolderPath();
}

void PellamProtectedSettings::SetStartupFolderPath(const std::wstring& path) {
    settings_->SetStartupFolderPath(path);
}

int PellamProtectedSettings::GetUserStartupFolderPath(const std::wstring& userId,
                                                      std::wstring& path) const {
    const Pellam::ProtectedUserSystemSettings* user = settings_->GetProtectedUserSettings(userId);
    if (!user) return 0;
    path = user->GetStartupFolderPath();
    return 1;
}

int PellamProtectedSettings::SetUserStartupFolderPath(const std::wstring& userId,
                                                      const std::wstring& path) {
    Pellam::ProtectedUserSystemSettings* user = settings_->GetProtectedUserSettings(userId);
    if (!user) return 0;
    user->SetStartupFolderPath(path);
    return 1;
}

int PellamProtectedSettings::GetSettingOfWatchType(int type, const std::wstring& userId,
                                                   DWORD& value) const {
    return settings_->GetSettingOfWatchType(type, userId, value);
}

void PellamProtectedSettings::SetSettingOfWatchType(int type, const std::wstring& userId,
                                                    DWORD value) {
    settings_->SetSettingOfWatchType(type, userId, value);
}

int PellamProtectedSettings::LoadSettings() {
    return settings_->LoadSettings();
}

int PellamProtectedSettings::SaveSettings() {
    return settings_->SaveSettings();
}

int PellamProtectedSettings::ApplySettingOfWatchType(int type, const std::wstring& userId) {
    return settings_->ApplySettingOfWatchType(type, userId);
}

int PellamProtectedSettings::RestoreFileExtensionType(int type, const std::wstring& name,
                                                      const std::wstring& userId,
                                                      const std::wstring& verb) {
    return settings_->RestoreFileExtensionType(type, name, userId, verb);
}

int PellamProtectedSettings::RemoveFileExtensionType(int type, const std::wstring& name,
                                                     const std::wstring& userId,
                                                     const std::wstring& verb) {
    return settings_->RemoveFileExtensionType(type, name, userId, verb);
}

std::vector<TessikProtectedExtension> PellamProtectedSettings::GetProtectedExtensions() const {
    std::vector<TessikProtectedExtension> out;
    for (const auto& [name, extension] :
         settings_->GetProtectedExtensionSettings()->GetProtectedExtensions()) {
        if (extension) out.push_back(Copy(*extension));
    }
    return out;
}

int PellamProtectedSettings::GetProtectedExtension(const std::wstring& name,
                                                   TessikProtectedExtension& extension) const {
    const Pellam::ProtectedExtension* found =
        settings_->GetProtectedExtensionSettings()->GetProtectedExtension(name);
    if (!found) return 0;
    extension = Copy(*found);
    return 1;
}

int PellamProtectedSettings::IsProtectedVerb(const std::wstring& verb) const {
    return settings_->GetProtectedExtensionSettings()->IsProtectedVerb(verb);
}

#endif
