#pragma once
// Shared pieces of the VostrelNet tests: the stand-in suite base, server
// overrides under the product key, and a window that records the progress
// messages it is sent.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "standins/HttpStandinTest.h"
#include "standins/ServerOverride.h"
#include "testsupport/TestSupport.h"

namespace nettest {

// Message numbers the user interface gives its progress sink.
constexpr UINT kPosMessage = 1554;
constexpr UINT kRangeMessage = 1555;
constexpr UINT kStepMessage = 1556;
constexpr UINT kStepItMessage = 1557;
constexpr UINT kStateMessage = 1558;

struct Message {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Message&) const = default;
};

// A hidden window of the calling thread; SendMessageW from this thread
// reaches its procedure directly.
class MessageWindow {
public:
    MessageWindow();
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    HWND Handle() const { return window_; }
    // Messages 1554 to 1558 received so far, in order.
    const std::vector<Message>& Received() const { return received_; }
    size_t Count(UINT message) const;
    // The state messages' values, in order.
    std::vector<int> States() const;

private:
    static LRESULT CALLBACK Procedure(HWND, UINT, WPARAM, LPARAM);
    HWND window_ = nullptr;
    std::vector<Message> received_;
};

// Server overrides under the product key (the stand-in library's).
using standins::ServerOverride;

class StandinTest : public standins::HttpStandinTest {
protected:
    static std::wstring Wide(const std::string& text) {
        return std::wstring(text.begin(), text.end());
    }
};

}  // namespace nettest
