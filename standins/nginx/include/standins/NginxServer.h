#pragma once
// The test side of the real web server (nginx with php-fpm) that the ctest
// fixture nginx_php_server starts for the test program: where it listens, and
// which answer its PHP scripts give next.

#include <string>

namespace standins {

class NginxServer {
public:
    // Reads what the fixture left in <build>/nginx/state.txt.
    NginxServer();

    // True when both servers run; else Error() says why.
    bool Ready() const { return ready_; }
    const std::string& Error() const { return error_; }
    unsigned short PlainPort() const { return plain_; }
    unsigned short TlsPort() const { return tls_; }
    // "localhost:<port>" of the plain or the TLS listener.
    std::wstring Host(bool tls) const;

    // The next answers: these bytes, sent by the PHP script styles/<style>.php
    // (echo, pieces, readfile, length, accel, killed, exit-under-length).
    bool Serve(const std::string& style, const std::string& body);
    // The name the console's update question (action 10) answers.
    bool NameUpdate(const std::string& name);
    // A file the server itself serves at a target ("/updates/x.exe"), without
    // PHP; Unplace removes it again.
    bool Place(const std::string& target, const std::string& body);
    bool Unplace(const std::string& target);

    // Folder of the signed update programs ("signed-<name>").
    std::wstring PayloadDir() const { return dir_ + L"\\payloads"; }
    std::wstring Dir() const { return dir_; }

private:
    std::wstring dir_;
    bool ready_ = false;
    std::string error_;
    unsigned short plain_ = 0;
    unsigned short tls_ = 0;
};

}  // namespace standins
