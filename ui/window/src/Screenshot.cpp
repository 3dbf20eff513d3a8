#include "VostrelWindow/Screenshot.h"

#include <objbase.h>
#include <wincodec.h>

#include <chrono>
#include <thread>
#include <vector>

namespace VostrelWindow {

namespace {

bool HasPendingPaint(HWND window) {
    if (GetUpdateRect(window, nullptr, FALSE)) return true;
    bool pending = false;
    EnumChildWindows(
        window,
        [](HWND child, LPARAM found) -> BOOL {
            if (IsWindowVisible(child) && GetUpdateRect(child, nullptr, FALSE)) {
                *reinterpret_cast<bool*>(found) = true;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&pending));
    return pending;
}

// A window of another thread repaints only when that thread next runs out of
// messages: RDW_UPDATENOW does not reach it. Without this wait the picture
// could show controls erased but not yet drawn again.
void WaitForForeignPaint(HWND window) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &ignored);
        if (!HasPendingPaint(window)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

template <typename T>
struct ComPtr {
    T* p = nullptr;
    ~ComPtr() {
        if (p) p->Release();
    }
    T** put() { return &p; }
    T* operator->() const { return p; }
};

// The window's own device context, frame included: it reads what the window
// painted, also where the display has not caught up yet.
struct WindowDC {
    HWND window;
    HDC dc;
    explicit WindowDC(HWND w) : window(w), dc(GetWindowDC(w)) {}
    ~WindowDC() {
        if (dc) ReleaseDC(window, dc);
    }
};

struct MemoryDC {
    HDC dc;
    explicit MemoryDC(HDC like) : dc(CreateCompatibleDC(like)) {}
    ~MemoryDC() {
        if (dc) DeleteDC(dc);
    }
};

struct Bitmap {
    HBITMAP bitmap = nullptr;
    ~Bitmap() {
        if (bitmap) DeleteObject(bitmap);
    }
};

// Top-down 32-bit BGRA pixels of the window, alpha made opaque.
bool CaptureWindow(HWND window, int width, int height, std::vector<BYTE>& pixels) {
    WindowDC screen(window);
    if (!screen.dc) return false;
    MemoryDC memory(screen.dc);
    if (!memory.dc) return false;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    Bitmap bitmap;
    bitmap.bitmap = CreateDIBSection(screen.dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap.bitmap || !bits) return false;
    HGDIOBJ old = SelectObject(memory.dc, bitmap.bitmap);
    BOOL copied = BitBlt(memory.dc, 0, 0, width, height, screen.dc, 0, 0, SRCCOPY);
    GdiFlush();
    SelectObject(memory.dc, old);
    if (!copied) return false;
    const BYTE* source = static_cast<const BYTE*>(bits);
    pixels.assign(source, source + static_cast<size_t>(width) * height * 4);
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0xFF;
    return true;
}

bool WritePng(const std::wstring& path, UINT width, UINT height, std::vector<BYTE>& pixels) {
    ComPtr<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(factory.put()))))
        return false;
    ComPtr<IWICStream> stream;
    if (FAILED(factory->CreateStream(stream.put()))) return false;
    if (FAILED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE))) return false;
    ComPtr<IWICBitmapEncoder> encoder;
    if (FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put())))
        return false;
    if (FAILED(encoder->Initialize(stream.p, WICBitmapEncoderNoCache))) return false;
    ComPtr<IWICBitmapFrameEncode> frame;
    if (FAILED(encoder->CreateNewFrame(frame.put(), nullptr))) return false;
    if (FAILED(frame->Initialize(nullptr))) return false;
    if (FAILED(frame->SetSize(width, height))) return false;
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    if (FAILED(frame->SetPixelFormat(&format))) return false;
    UINT stride = width * 4;
    if (IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) {
        // The encoder offers no alpha: drop the fourth byte of every pixel.
        std::vector<BYTE> packed;
        packed.reserve(static_cast<size_t>(width) * height * 3);
        for (size_t i = 0; i < pixels.size(); i += 4)
            packed.insert(packed.end(), pixels.begin() + i, pixels.begin() + i + 3);
        pixels.swap(packed);
        stride = width * 3;
    } else if (!IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA)) {
        return false;
    }
    if (FAILED(frame->WritePixels(height, stride, static_cast<UINT>(pixels.size()),
                                  pixels.data())))
        return false;
    if (FAILED(frame->Commit())) return false;
    return SUCCEEDED(encoder->Commit());
}

}  // namespace

bool SaveWindowScreenshot(HWND window, const std::wstring& pngPath) {
    if (!IsWindow(window) || !IsWindowVisible(window)) return false;
    RedrawWindow(window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    if (GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) WaitForForeignPaint(window);
    GdiFlush();
    RECT area{};
    if (!GetWindowRect(window, &area) || area.right <= area.left || area.bottom <= area.top)
        return false;
    std::vector<BYTE> pixels;
    if (!CaptureWindow(window, area.right - area.left, area.bottom - area.top, pixels)) return false;
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    bool written = WritePng(pngPath, static_cast<UINT>(area.right - area.left),
                            static_cast<UINT>(area.bottom - area.top), pixels);
    if (SUCCEEDED(init)) CoUninitialize();
    return written;
}

}  // namespace VostrelWindow
