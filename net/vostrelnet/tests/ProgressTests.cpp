// The window-message progress sink, the line list and the allocation
// functions other modules use.

#include <gtest/gtest.h>

#include "NetFixture.h"
#include "VostrelNet/VostrelNet.h"

using nettest::Message;

namespace {

VostrelNet::VostrelProgressNet MakeSink(HWND window) {
    return VostrelNet::VostrelProgressNet(window, nettest::kPosMessage, nettest::kRangeMessage,
                                          nettest::kStepMessage, nettest::kStepItMessage,
                                          nettest::kStateMessage);
}

}  // namespace

// Position and state go out only when what the window shows changes: the
// whole percentage of the range (each position while no range is known) and
// the state. Range and step always go out.
TEST(ProgressNet, CallsSendTheirMessagesWhenWhatTheWindowShowsChanges) {
    nettest::MessageWindow window;
    ASSERT_NE(nullptr, window.Handle());
    auto sink = MakeSink(window.Handle());
    VostrelUtil::VostrelProgress& progress = sink;  // as the upload sees it
    progress.SetPos(17);        // no range yet: shown as it is
    progress.SetPos(17);        // the same again: nothing
    progress.SetRange(0, 1000);
    progress.SetStep(2);
    progress.SetPos(17);  // 1 %, the first position in this range
    progress.StepIt();    // 19: still 1 %
    progress.StepIt();    // 21: 2 %
    progress.SetState(1006);
    progress.SetState(1006);  // unchanged: nothing
    progress.SetState(1005);
    progress.SetPos(-5);  // 0 %
    progress.SetPos(-9);  // still 0 %
    const std::vector<Message> expected = {
        {1554, 17, 0},   {1555, 0, 1000}, {1556, 2, 0},    {1554, 17, 0},
        {1554, 21, 0},   {1558, 1006, 0}, {1558, 1005, 0}, {1554, static_cast<WPARAM>(-5), 0},
    };
    EXPECT_EQ(expected, window.Received());
}

TEST(ProgressNet, SetValuesSendsStateRangeStepAndPositionInThisOrder) {
    nettest::MessageWindow window;
    auto sink = MakeSink(window.Handle());
    sink.SetValues(1003, 10, 0, 99, 4);
    const std::vector<Message> expected = {
        {1558, 1003, 0}, {1555, 0, 99}, {1556, 4, 0}, {1554, 10, 0}};
    EXPECT_EQ(expected, window.Received());
}

TEST(ProgressNet, NullWindowSendsNothingAndDoesNotFail) {
    nettest::MessageWindow window;  // a window that would see a stray message
    auto sink = MakeSink(nullptr);
    sink.SetValues(1001, 1, 0, 2, 1);
    sink.SetPos(1);
    sink.SetRange(0, 1);
    sink.SetStep(1);
    sink.StepIt();
    sink.SetState(1005);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    EXPECT_TRUE(window.Received().empty());
}

TEST(ProgressNet, CopiesSendToTheSameWindow) {
    nettest::MessageWindow window;
    auto sink = MakeSink(window.Handle());
    sink.SetStep(3);
    VostrelNet::VostrelProgressNet copy = sink;
    copy.StepIt();
    const std::vector<Message> expected = {{1556, 3, 0}, {1554, 3, 0}};
    EXPECT_EQ(expected, window.Received());
}

TEST(LineList, KeepsCopiesInArrivalOrder) {
    VostrelNet::MultiLineResponse* lines = VostrelNet::CreateMultiLineResponse();
    ASSERT_NE(nullptr, lines);
    EXPECT_EQ(0u, lines->GetLineCount());
    std::wstring line = L"first\r";
    lines->AddLine(line);
    line = L"changed";
    lines->AddLine(L"");
    lines->AddLine(L"\u7D50\u679C");
    ASSERT_EQ(3u, lines->GetLineCount());
    EXPECT_EQ(L"first\r", lines->GetLine(0));
    EXPECT_EQ(L"", lines->GetLine(1));
    EXPECT_EQ(L"\u7D50\u679C", lines->GetLine(2));
    EXPECT_EQ(L"", lines->GetLine(3));
    VostrelNet::DestroyMultiLineResponse(lines);
    VostrelNet::DestroyMultiLineResponse(nullptr);
}

TEST(LineList, StringsComeAndGoThroughTheLibrary) {
    std::wstring* text = VostrelNet::AllocString();
    ASSERT_NE(nullptr, text);
    EXPECT_TRUE(text->empty());
    text->assign(1000, L'x');  // grows inside the caller, freed by the library
    VostrelNet::DeallocString(text);
    VostrelNet::DeallocString(nullptr);
}
