// The window shows the program's own icon, read back from the live window at
// both sizes Windows draws it: large (the task switcher) and small (the title
// bar and the task bar). This test program carries the icon resource as
// vela-manager.exe does (vela_windows_resources).
#include <cstdint>
#include <ostream>
#include <vector>

#include "tests/app/win32/Win32FormSupport.h"

namespace {

struct IconCase {
  const char* name;
  WPARAM which;     // WM_GETICON's
  int classIndex;   // GetClassLongPtr's
  int widthMetric;  // the size Windows draws it at
  int heightMetric;
};

void PrintTo(const IconCase& c, std::ostream* os) {
  *os << c.name;
}

HICON LoadSized(HINSTANCE module, LPCSTR name, const IconCase& c) {
  return static_cast<HICON>(LoadImageA(module, name, IMAGE_ICON, GetSystemMetrics(c.widthMetric),
                                       GetSystemMetrics(c.heightMetric), 0));
}

struct IconPixels {
  LONG width = 0;
  LONG height = 0;
  std::vector<std::uint8_t> bgra;
};

// The icon's colour image, 32 bits a pixel, top row first.
IconPixels PixelsOf(HICON icon) {
  IconPixels pixels;
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return pixels;
  const HBITMAP image = info.hbmColor != nullptr ? info.hbmColor : info.hbmMask;
  BITMAP bitmap{};
  if (GetObjectA(image, sizeof bitmap, &bitmap) == sizeof bitmap) {
    pixels.width = bitmap.bmWidth;
    pixels.height = bitmap.bmHeight;
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = bitmap.bmWidth;
    format.bmiHeader.biHeight = -bitmap.bmHeight;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    pixels.bgra.resize(static_cast<std::size_t>(bitmap.bmWidth) * bitmap.bmHeight * 4);
    const HDC screen = GetDC(nullptr);
    if (GetDIBits(screen, image, 0, static_cast<UINT>(bitmap.bmHeight), pixels.bgra.data(), &format,
                  DIB_RGB_COLORS) == 0) {
      pixels.bgra.clear();
    }
    ReleaseDC(nullptr, screen);
  }
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return pixels;
}

class Win32FormIcon : public Win32FormTest, public ::testing::WithParamInterface<IconCase> {};

TEST_P(Win32FormIcon, IsTheProgramsOwnAtItsSize) {
  const IconCase& c = GetParam();
  const HICON own = LoadSized(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(1), c);
  ASSERT_NE(own, nullptr) << "the test program carries no icon resource 1";
  const HICON stock = LoadSized(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION), c);
  ASSERT_NE(stock, nullptr);

  TForm1 form;
  ASSERT_TRUE(form.Create());
  // What Windows draws: the icon set on the window, else its class's.
  auto shown = reinterpret_cast<HICON>(SendMessageA(form.Handle(), WM_GETICON, c.which, 0));
  if (shown == nullptr)
    shown = reinterpret_cast<HICON>(GetClassLongPtrA(form.Handle(), c.classIndex));
  ASSERT_NE(shown, nullptr) << "the window has no " << c.name << " icon";

  const IconPixels got = PixelsOf(shown);
  const IconPixels expected = PixelsOf(own);
  EXPECT_EQ(got.width, GetSystemMetrics(c.widthMetric));
  EXPECT_EQ(got.height, GetSystemMetrics(c.heightMetric));
  ASSERT_FALSE(expected.bgra.empty());
  EXPECT_TRUE(got.bgra == expected.bgra) << "the " << c.name << " icon is not the program's";
  EXPECT_FALSE(got.bgra == PixelsOf(stock).bgra) << "the " << c.name << " icon is Windows' own";
  DestroyIcon(own);
  DestroyIcon(stock);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Win32FormIcon,
    ::testing::Values(IconCase{"large", ICON_BIG, GCLP_HICON, SM_CXICON, SM_CYICON},
                      IconCase{"small", ICON_SMALL, GCLP_HICONSM, SM_CXSMICON, SM_CYSMICON}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
