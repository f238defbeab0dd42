// The game on a HiDPI desktop: a virtual screen of 3200x1800 device pixels with GDK_SCALE=2 (as
// GNOME sets it on a 4K laptop), where the launcher's windows measure half that in logical pixels.
// The demo game presents frames of the window's device size, which reach every device pixel of
// the window as one frame; the journaling loader, built against the current header and against
// version 1, draws a square that a click on the screen hits.
#include "Game/GameGuiFixture.h"
#include "Platform/Gui/Canvas.h"
#include "Support/TestFolder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <utility>

using namespace Yalmo;

namespace {

class HiDpiGameTest : public Test::GameGuiTest {
protected:
    void SetUp() override {
        GameGuiTest::SetUp();
        if (mBackend == nullptr) return;
        ASSERT_EQ(Gui::GetScaleFactor(mMain), 2) << "run with GDK_SCALE=2 on a 3200x1800 screen";
        ::setenv("YALMO_TEST_JOURNAL", mFolder.Path("journal.txt").c_str(), 1);
    }

    // The device pixels of the screen in a rectangle of the main window's client area (logical
    // coordinates), read from the root window as the X server holds them, 0xRRGGBB each.
    std::vector<_dword> ScreenDevicePixels(const Rect& area) {
        const int scale = 2;
        XSync(mDisplay, False);
        XImage* shot =
            XGetImage(mDisplay, DefaultRootWindow(mDisplay), (100 + area.mLeft) * scale, (100 + area.mTop) * scale,
                      area.Width() * scale, area.Height() * scale, AllPlanes, ZPixmap);
        std::vector<_dword> pixels;
        if (shot == nullptr) return pixels;
        for (int y = 0; y < shot->height; ++y)
            for (int x = 0; x < shot->width; ++x) pixels.push_back(XGetPixel(shot, x, y) & 0xFFFFFF);
        XDestroyImage(shot);
        return pixels;
    }

    std::vector<std::string> JournalLines(const std::string& prefix) const {
        std::vector<std::string> out;
        std::ifstream in(mFolder.Path("journal.txt"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }

    YalmoTest::TestFolder mFolder;
};

// The demo presents frames of 1600x1200 device pixels for the 800x600 window; every device pixel
// of the window shows that one frame: no quarter with an older frame beside it (the seam), and
// the lower right is the frame's too.
TEST_F(HiDpiGameTest, DemoFramesCoverEveryDevicePixelOfTheWindow) {
    LoaderHost& host = mSession->Host();
    const WindowId game = StartDemo(DEMO_LOADER);
    ASSERT_NE(game, 0u);
    ASSERT_TRUE(TickUntil([&] { return host.GetHostWindow().GetPresentCount() >= 3; }));
    const ImageSurface* frame = host.GetHostWindow().GetFrame();
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->Width(), 1600) << "the demo draws at the device size it is told";
    ASSERT_EQ(frame->Height(), 1200);
    // Right after the tick that presents a new frame (the scene moves), with nothing else run in
    // between, the screen holds that frame in every device pixel of the window. A tick may present
    // nothing when it comes sooner than the demo's next frame is due.
    const Rect client = Gui::GetClientRect(mMain);
    for (int round = 0; round < 3; ++round) {
        const int presented = host.GetHostWindow().GetPresentCount();
        ASSERT_TRUE(TickUntil([&] { return host.GetHostWindow().GetPresentCount() > presented; }));
        frame = host.GetHostWindow().GetFrame();
        const std::vector<_dword> screen = ScreenDevicePixels(client);
        ASSERT_EQ(screen.size(), 1600u * 1200u);
        int wrong = 0;
        for (int y = 0; y < 1200; y += 7)
            for (int x = 0; x < 1600; x += 7) wrong += screen[y * 1600 + x] != (frame->PixelAt(x, y) & 0xFFFFFF);
        EXPECT_EQ(wrong, 0) << "sampled device pixels that are not the frame's";
        // Either side of where a frame of the logical size would end, and the very corner.
        const std::pair<int, int> points[] = {{799, 300}, {800, 300}, {300, 599}, {300, 600}, {1599, 1199}};
        for (const auto& [x, y] : points)
            EXPECT_EQ(screen[y * 1600 + x], frame->PixelAt(x, y) & 0xFFFFFF) << "at device " << x << "," << y;
    }
}

// A click on the square the loader drew hits it: the loader of the current header reads the
// scale and draws device pixels, the one built for version 1 draws the logical size, which the
// launcher scales up.
TEST_F(HiDpiGameTest, ClickOnTheSquareTheLoaderDrewHitsIt) {
    for (const char* loader : {JOURNAL_LOADER, JOURNAL_LOADER_V1}) {
        SCOPED_TRACE(loader);
        LoaderHost& host = mSession->Host();
        const WindowId game = StartDemo(loader, {u"journal.target=1"});
        ASSERT_NE(game, 0u);
        ASSERT_TRUE(TickUntil([&] { return host.IsStarted() && host.GetHostWindow().GetPresentCount() >= 1; }));
        // The square: logical (600, 450) to (675, 525) of the 800x600 window.
        ASSERT_TRUE(WaitFor([&] {
            const std::vector<_dword> square = ScreenDevicePixels({640, 490, 641, 491});
            const std::vector<_dword> corner = ScreenDevicePixels({799, 599, 800, 600});
            return !square.empty() && square[0] == 0xFFFFFF && !corner.empty() && corner[0] != 0xFFFFFF &&
                   corner[0] != 0;
        })) << "the square or the lower right corner is not the loader's";
        MovePointer((100 + 640) * 2, (100 + 490) * 2);
        Button(1, true);
        Button(1, false);
        ASSERT_TRUE(TickUntil([&] { return !JournalLines("click").empty(); }, 5000));
        const std::string click = JournalLines("click").at(0);
        EXPECT_NE(click.find("hit=1"), std::string::npos) << click;
        DestroyGameWindow(*mSession);
        std::remove(mFolder.Path("journal.txt").c_str());
    }
}

// A window that paints an image with a double-density form (as the title bar paints its skin)
// shows the double-density pixels: GTK's drawing context carries the scale.
TEST_F(HiDpiGameTest, WindowPaintingDrawsTheDoubleDensityImage) {
    auto plain = ImageSurface::Create(4, 4), dense = ImageSurface::Create(8, 8);
    Canvas(*plain).ClearRect({0, 0, 4, 4}, 0xFFFF0000);
    Canvas(*dense).ClearRect({0, 0, 8, 8}, 0xFF0000FF);
    // One colour per form tells which of them reached the screen.
    auto encode = [](const ImageSurface& surface) {
        std::string bytes;
        cairo_surface_write_to_png_stream(
            surface.Surface(),
            [](void* closure, const unsigned char* data, unsigned int length) {
                static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
                return CAIRO_STATUS_SUCCESS;
            },
            &bytes);
        return bytes;
    };
    const std::string plainBytes = encode(*plain), denseBytes = encode(*dense);
    std::shared_ptr<Image> image = Image::Decode(plainBytes.data(), plainBytes.size());
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->SetDoubleDensity(Image::Decode(denseBytes.data(), denseBytes.size())));
    const WindowId window = MakeWindow({100, 100, 140, 140}, WS_POPUP | WS_VISIBLE, 0,
                                       [image](WindowId w, _dword message, WParam, LParam, LResult& result) {
                                           if (message != WM_PAINT) return false;
                                           Canvas* canvas = Gui::BeginPaint(w);
                                           canvas->FillRect({0, 0, 40, 40}, 0xFF00FF00);
                                           canvas->DrawImage(*image, {10, 10, 14, 14});
                                           result = 0;
                                           return true;
                                       });
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<_dword> shown = ScreenDevicePixels({0, 0, 40, 40});
        return IsMapped(window) && shown.size() == 80u * 80u && shown[25 * 80 + 25] != 0x00FF00;
    }));
    const std::vector<_dword> shown = ScreenDevicePixels({0, 0, 40, 40});
    EXPECT_EQ(shown[20 * 80 + 20], 0x0000FFu) << "the image's first device pixel";
    EXPECT_EQ(shown[27 * 80 + 27], 0x0000FFu) << "its last";
    EXPECT_EQ(shown[28 * 80 + 28], 0x00FF00u) << "beyond it";
}

} // namespace
