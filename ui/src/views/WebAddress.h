#pragma once
// Addresses that come from outside (an update offer, a report server's
// answer) are opened with the shell, which starts programs and opens files
// as readily as web pages: only a web address is ever handed to it.

#include <string>

// "http://" or "https://" (any letter case) followed by a host, with no
// blank or control character anywhere.
bool IsWebAddress(const std::wstring& address);
