#pragma once
// The progress rows that the progress_writer helper publishes: every value is
// made from the row's counter, the third one long enough to span several
// database pages, so that a row read half old and half new shows.

#include <string>

struct ProgressRowText {
    explicit ProgressRowText(int counter)
        : value1(std::to_wstring(counter)), value2(std::to_wstring(counter * 3 + 1)) {
        const std::wstring piece = L"[" + value1 + L"]";
        while (value3.size() < 9000) value3 += piece;
    }
    std::wstring value1;
    std::wstring value2;
    std::wstring value3;
};
