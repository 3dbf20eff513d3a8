#include "KeyPaths.h"

#include "TRVUtilities/Accounts.h"
#include "TRVUtilities/Text.h"

namespace {

const std::wstring kUserPrefix = L"\\REGISTRY\\USER\\";
const std::wstring kMachinePrefix = L"\\REGISTRY\\MACHINE";
const std::wstring kClassesSuffix = L"_Classes";
const std::wstring kEmpty;

}  // namespace

std::uint32_t KeyRootOfHive(HKEY hive) {
    if (hive == HKEY_LOCAL_MACHINE) return KEY_ROOT_MACHINE;
    if (hive == HKEY_USERS) return KEY_ROOT_USER;
    return KEY_ROOT_NONE;
}

void KeyPath::Split(const std::wstring& path, std::size_t start) {
    segments_.clear();
    std::size_t pos = start;
    while (pos <= path.size()) {
        const std::size_t sep = path.find(L'\\', pos);
        if (sep == std::wstring::npos) {
            if (pos < path.size()) segments_.push_back(path.substr(pos));
            break;
        }
        segments_.push_back(path.substr(pos, sep - pos));
        pos = sep + 1;
    }
}

int KeyPath::SetPath(std::uint32_t root, const std::wstring& userId, const std::wstring& path,
                     std::uint32_t allowWildcards) {
    root_ = root;
    userId_ = userId;
    allowWildcards_ = allowWildcards;
    Split(path, 0);
    return 1;
}

int KeyPath::SetPath(std::uint32_t root, const std::wstring& path, std::uint32_t allowWildcards) {
    return SetPath(root, std::wstring(), path, allowWildcards);
}

int KeyPath::ParseNativePath(const std::wstring& path, std::uint32_t allowWildcards) {
    using TRVUtilities::IsUserClassesHive;
    using TRVUtilities::IsUserHive;
    using TRVUtilities::StartsWithW;

    root_ = KEY_ROOT_NONE;
    userId_.clear();
    segments_.clear();
    allowWildcards_ = allowWildcards;

    std::uint32_t root = KEY_ROOT_NONE;
    std::wstring userId;
    std::size_t start = 0;
    // The prefixes are whole key names: "\REGISTRY\MACHINEX\..." is no
    // machine path, so each must end the text or be followed by "\".
    if (StartsWithW(path, kUserPrefix, 0)) {
        const std::size_t idStart = kUserPrefix.size();
        const std::size_t sep = path.find(L'\\', idStart);
        if (sep == std::wstring::npos) return 0;
        userId = path.substr(idStart, sep - idStart);
        if (userId.empty() && allowWildcards) {
            root = KEY_ROOT_USER;
        } else if (IsUserHive(userId)) {
            root = KEY_ROOT_USER;
        } else if (IsUserClassesHive(userId)) {
            root = KEY_ROOT_USER_CLASSES;
            userId.resize(userId.size() - kClassesSuffix.size());
        } else {
            root = KEY_ROOT_OTHER;
        }
        start = sep + 1;
    } else if (StartsWithW(path, kMachinePrefix, 0) &&
               (path.size() == kMachinePrefix.size() || path[kMachinePrefix.size()] == L'\\')) {
        root = KEY_ROOT_MACHINE;
        start = kMachinePrefix.size() + 1;
    } else {
        return 0;
    }

    root_ = root;
    userId_ = userId;
    if (start >= path.size()) return 0;
    Split(path, start);
    return path.back() == L'\\' ? 0 : 1;
}

std::wstring KeyPath::ToString(int withRoot) const {
    std::wstring text;
    if (withRoot) {
        if (root_ == KEY_ROOT_MACHINE) {
            text = L"HKEY_LOCAL_MACHINE";
        } else if (root_ == KEY_ROOT_USER) {
            text = L"HKEY_USERS\\" + userId_;
        } else if (root_ == KEY_ROOT_USER_CLASSES) {
            text = L"HKEY_USERS\\" + userId_ + kClassesSuffix;
        }
        text += L'\\';
    }
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        if (i) text += L'\\';
        text += segments_[i];
    }
    return text;
}

std::wstring KeyPath::ToNativePath() const {
    std::wstring text;
    if (root_ == KEY_ROOT_MACHINE) {
        text = L"\\REGISTRY\\MACHINE\\";
    } else if (root_ == KEY_ROOT_USER) {
        text = L"\\REGISTRY\\USER\\" + userId_ + L"\\";
    } else if (root_ == KEY_ROOT_USER_CLASSES) {
        text = L"\\REGISTRY\\USER\\" + userId_ + kClassesSuffix + L"\\";
    } else {
        return text;
    }
    return text + ToString(0);
}

const std::wstring& KeyPath::GetSegment(int index) const {
    if (index < 0 || index >= GetSegmentCount()) return kEmpty;
    return segments_[static_cast<std::size_t>(index)];
}

KeyPath KeyPath::SubPath(int first, int last) const {
    KeyPath sub;
    if (first < 0 || last < 0 || first > last || first >= GetSegmentCount()) return sub;
    for (int i = first; i <= last && i < GetSegmentCount(); ++i)
        sub.segments_.push_back(segments_[static_cast<std::size_t>(i)]);
    return sub;
}
