#pragma once
// A Winsock catalog kept in registry keys of a test's own control set, laid
// out as Windows keeps its catalogs: numbered entries ("%.12u") under
// "Catalog_Entries" (32-bit) or "Catalog_Entries64", the count in
// "Num_Catalog_Entries" ("...64") of the catalog's parent key. Removing an
// entry moves the later ones down one place; installing at a position moves
// the entries from there up one place.

#include <cstdio>
#include <map>
#include <set>

#include "ProtectionTesting.h"
#include "WinsockCatalog.h"

namespace pellamtest {

using Entry = std::map<std::wstring, RegistryValue>;

inline RegistryValue Dword(DWORD number) {
    const auto* bytes = reinterpret_cast<const BYTE*>(&number);
    return Bytes(REG_DWORD, std::vector<BYTE>(bytes, bytes + 4));
}
inline RegistryValue GuidValue(const GUID& id) {
    const auto* bytes = reinterpret_cast<const BYTE*>(&id);
    return Bytes(REG_BINARY, std::vector<BYTE>(bytes, bytes + 16));
}
inline GUID TestGuid(int n) {
    GUID id = {0x5eed0000u + static_cast<unsigned>(n), 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    return id;
}
inline std::wstring EntryName(DWORD position) {
    wchar_t name[16];
    swprintf(name, 16, L"%012u", position);
    return name;
}

class SyntheticWinsock : public Pellam::detail::WinsockCatalog {
public:
    explicit SyntheticWinsock(const std::wstring& controlSet)
        : base_(L"SYSTEM\\" + controlSet + L"\\Services\\WinSock2\\Parameters") {}

    std::wstring NameSpaceCatalog(bool catalog32) const {
        return base_ + L"\\NameSpace_Catalog5\\" + CatalogName(catalog32);
    }
    std::wstring ProtocolCatalog(bool catalog32) const {
        return base_ + L"\\Protocol_Catalog9\\" + CatalogName(catalog32);
    }
    static std::wstring CatalogName(bool catalog32) {
        return catalog32 ? L"Catalog_Entries" : L"Catalog_Entries64";
    }
    static std::wstring CountName(bool catalog32) {
        return catalog32 ? L"Num_Catalog_Entries" : L"Num_Catalog_Entries64";
    }

    // The entries of a catalog in order, and writing them back renumbered.
    std::vector<Entry> Load(const std::wstring& catalog) const {
        std::set<std::wstring> names;
        TRVUtilities::UniqueRegKey key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, catalog.c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                          key.put()) == ERROR_SUCCESS) {
            for (DWORD i = 0;; ++i) {
                wchar_t name[256];
                DWORD length = 256;
                if (RegEnumKeyExW(key.get(), i, name, &length, nullptr, nullptr, nullptr,
                                  nullptr) != ERROR_SUCCESS) {
                    break;
                }
                names.insert(name);
            }
        }
        std::vector<Entry> entries;
        for (const auto& name : names) {
            Entry entry;
            for (const auto& [path, value] : ReadTree(HKEY_LOCAL_MACHINE, catalog + L"\\" + name)) {
                entry[path.substr(1)] = value;  // "|name"
            }
            entries.push_back(entry);
        }
        return entries;
    }
    void Save(const std::wstring& catalog, const std::vector<Entry>& entries) const {
        DeleteTree(HKEY_LOCAL_MACHINE, catalog);
        CreateKey(HKEY_LOCAL_MACHINE, catalog);
        for (size_t i = 0; i < entries.size(); ++i) {
            const std::wstring path = catalog + L"\\" + EntryName(static_cast<DWORD>(i + 1));
            CreateKey(HKEY_LOCAL_MACHINE, path);
            for (const auto& [name, value] : entries[i]) {
                Pellam::detail::WriteValue(HKEY_LOCAL_MACHINE, path, name, value);
            }
        }
        const bool catalog32 =
            catalog.size() >= 15 && catalog.substr(catalog.size() - 15) == L"Catalog_Entries";
        const std::wstring parent = catalog.substr(0, catalog.rfind(L'\\'));
        Pellam::detail::WriteValue(HKEY_LOCAL_MACHINE, parent, CountName(catalog32),
                                   Dword(static_cast<DWORD>(entries.size())));
    }

    static GUID IdOf(const Entry& entry) {
        GUID id = {};
        const auto found = entry.find(L"ProviderId");
        if (found != entry.end() && found->second.data.size() == 16) {
            memcpy(&id, found->second.data.data(), 16);
        }
        const auto packed = entry.find(L"PackedCatalogItem");
        Pellam::detail::LayeredProvider provider;
        if (packed != entry.end() &&
            Pellam::detail::DecodePackedCatalogItem(packed->second.data, provider)) {
            id = provider.info.ProviderId;
        }
        return id;
    }

    int Startup() override {
        ++startups;
        return startupError;
    }
    void Cleanup() override { ++cleanups; }
    int UnInstallNameSpace(bool catalog32, const GUID& id) override {
        return Drop(NameSpaceCatalog(catalog32), id);
    }
    int InstallNameSpace(bool catalog32, const Pellam::detail::NameSpaceProvider& p) override {
        if (installError) return installError;
        auto entries = Load(NameSpaceCatalog(catalog32));
        Entry entry;
        entry[L"DisplayString"] = Pellam::detail::StringValue(p.displayString);
        entry[L"LibraryPath"] = Pellam::detail::StringValue(p.libraryPath, REG_EXPAND_SZ);
        entry[L"SupportedNameSpace"] = Dword(p.nameSpace);
        entry[L"Version"] = Dword(p.version);
        entry[L"ProviderId"] = GuidValue(p.id);
        entries.push_back(entry);
        Save(NameSpaceCatalog(catalog32), entries);
        return 0;
    }
    int EnumNameSpaceProviders(bool catalog32, std::vector<GUID>& ids) override {
        ids.clear();
        for (const auto& entry : Load(NameSpaceCatalog(catalog32))) ids.push_back(IdOf(entry));
        return 0;
    }
    int WriteNameSpaceOrder(bool catalog32, const std::vector<GUID>& ids) override {
        ++orderWrites;
        auto entries = Load(NameSpaceCatalog(catalog32));
        std::vector<Entry> ordered;
        for (const GUID& id : ids) {
            for (const auto& entry : entries) {
                if (IsEqualGUID(IdOf(entry), id)) ordered.push_back(entry);
            }
        }
        if (ordered.size() != entries.size()) return WSAEINVAL;
        Save(NameSpaceCatalog(catalog32), ordered);
        return 0;
    }
    int DeinstallProvider(bool catalog32, const GUID& id) override {
        return Drop(ProtocolCatalog(catalog32), id);
    }
    int InstallProvider(bool catalog32, const Pellam::detail::LayeredProvider& provider,
                        DWORD position) override {
        if (installError) return installError;
        auto entries = Load(ProtocolCatalog(catalog32));
        Entry entry;
        entry[L"PackedCatalogItem"] =
            Bytes(REG_BINARY, Pellam::detail::EncodePackedCatalogItem(provider));
        const size_t at =
            position == 0 || position > entries.size() + 1 ? entries.size() : position - 1;
        entries.insert(entries.begin() + static_cast<long>(at), entry);
        Save(ProtocolCatalog(catalog32), entries);
        return 0;
    }

    int startupError = 0;
    int installError = 0;
    int startups = 0;
    int cleanups = 0;
    int orderWrites = 0;

private:
    // Removes every entry of the id; WSAEINVAL when there is none.
    int Drop(const std::wstring& catalog, const GUID& id) {
        auto entries = Load(catalog);
        const size_t before = entries.size();
        std::erase_if(entries, [&](const Entry& e) { return IsEqualGUID(IdOf(e), id); });
        if (entries.size() == before) return WSAEINVAL;
        Save(catalog, entries);
        return 0;
    }

    std::wstring base_;
};

}  // namespace pellamtest
