#include "standins/NginxServer.h"

#include <windows.h>

#include <cstdlib>
#include <sstream>

#include "testsupport/TestSupport.h"

namespace standins {

namespace {

std::wstring FullPath(const std::wstring& path) {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH, buffer, nullptr);
    return n && n < MAX_PATH ? std::wstring(buffer, n) : path;
}

// The control file is written whole under another name and moved in place, so
// a request never reads half of it.
bool WriteWhole(const std::wstring& path, const std::string& bytes) {
    const std::wstring part = path + L".part";
    return testsupport::WriteFileBytes(part, bytes) &&
           MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

std::wstring Local(const std::string& target) {
    std::wstring path;
    for (char c : target) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    return path;
}

}  // namespace

NginxServer::NginxServer() : dir_(FullPath(testsupport::ProgramDir() + L"\\..\\nginx")) {
    const std::string state = testsupport::ReadFileBytes(dir_ + L"\\state.txt");
    std::istringstream words(state);
    std::string first, plain, tls;
    words >> first >> plain >> tls;
    if (first == "ready" && plain.rfind("plain=", 0) == 0 && tls.rfind("tls=", 0) == 0) {
        plain_ = static_cast<unsigned short>(std::atoi(plain.c_str() + 6));
        tls_ = static_cast<unsigned short>(std::atoi(tls.c_str() + 4));
        ready_ = plain_ && tls_;
    }
    if (!ready_) {
        error_ = state.empty()
                     ? "the nginx/php-fpm server was not started: run this program through ctest "
                       "(fixture nginx_php_server, standins/nginx/start-server.sh)"
                     : "the nginx/php-fpm server is not running: " + state;
    }
}

std::wstring NginxServer::Host(bool tls) const {
    return L"localhost:" + std::to_wstring(tls ? tls_ : plain_);
}

bool NginxServer::Serve(const std::string& style, const std::string& body) {
    return WriteWhole(dir_ + L"\\control\\body", body) &&
           WriteWhole(dir_ + L"\\control\\style", style + "\n");
}

bool NginxServer::NameUpdate(const std::string& name) {
    return WriteWhole(dir_ + L"\\control\\name", name + "\n");
}

bool NginxServer::Place(const std::string& target, const std::string& body) {
    const std::wstring path = dir_ + L"\\www" + Local(target);
    const std::wstring folder = path.substr(0, path.rfind(L'\\'));
    CreateDirectoryW(folder.c_str(), nullptr);
    return WriteWhole(path, body);
}

bool NginxServer::Unplace(const std::string& target) {
    return DeleteFileW((dir_ + L"\\www" + Local(target)).c_str()) != 0;
}

}  // namespace standins
