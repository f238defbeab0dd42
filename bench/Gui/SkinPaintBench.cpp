// Skin painting against a bare cairo program compositing the same images (and the same texts with
// Pango) onto a surface of the same size: a full repaint of a 1350 x 850 main window with its
// custom title bar, and a composition of the 1022 x 610 layered launcher frame with its buttons.
// Runs headless (no display). After the usual table it prints the ratio Yalmo time / cairo time.
#include <benchmark/benchmark.h>

#include "Common/ByteBuffer.h"
#include "Common/StringEncoding.h"
#include "Platform/Gui/Gui.h"
#include "Platform/Gui/HeadlessBackend.h"
#include "core/LauncherState.h"
#include "core/MainWindow.h"
#include "windows/FrameWindow.h"
#include "windows/MainWindowFrame.h"
#include "windows/WindowMethods.h"
#include "windows/SkinImage.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace Yalmo;

namespace {

// Two scenes are each painted twice, once through the launcher's own windows on a headless backend
// and once with direct cairo calls. The cairo functions repeat the launcher's geometry by hand, so
// a change to a size, margin or image on one side has to be made on the other or the ratio loses
// its meaning. Images are loaded and windows built before the timed loops, leaving painting and
// fetching the pixels inside them. RatioReporter collects the CPU times by benchmark name and
// pairs them once the runs are over.
constexpr int kFrameWidth = 1022, kFrameHeight = 610;
constexpr int kMainWidth = 1350, kMainHeight = 850;

// One table feeds both sides: Frame_Cairo paints these rectangles and Frame_Yalmo adds buttons
// with them.
struct Placed {
    const char16_t* mImage;
    Rect mRect;
};
// The launcher frame's buttons, as the default skin places them.
const Placed kFrameButtons[] = {
    {u"close1.png", {791, 0, 852, 41}}, {u"min1.png", {760, 0, 787, 40}},  {u"web1.png", {7, 43, 77, 59}},
    {u"web1.png", {197, 18, 267, 34}},  {u"web1.png", {311, 18, 381, 34}}, {u"web1.png", {428, 18, 498, 34}},
    {u"web1.png", {540, 18, 610, 34}},  {u"web1.png", {654, 18, 724, 34}},
};
const char16_t* const kLabels[] = {u"刷新", u"官网", u"论坛", u"老板键"};

// ---- The bare cairo peer ----

cairo_surface_t* Png(const char16_t* name) {
    ByteBuffer bytes;
    if (!LoadSkinBytes(name, bytes)) return nullptr;
    // A cursor over the bytes, moved on by the callback. It and the buffer may be locals because
    // cairo reads the stream to its end before the call returns.
    struct Reader {
        const _byte* mData;
        _dword mLeft;
    } reader = {bytes.Data(), bytes.Size()};
    return cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
            auto* r = static_cast<Reader*>(closure);
            // A request past the end is an error instead of a short read, since cairo expects
            // exactly length bytes.
            if (length > r->mLeft) return CAIRO_STATUS_READ_ERROR;
            std::memcpy(data, r->mData, length);
            r->mData += length;
            r->mLeft -= length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
}

// Stretches the whole image over the rectangle. An image 8 pixels wide painted with w = 16 gets a
// horizontal scale of 2. The image's size is the divisor, so it must be a loaded, non-empty one.
void Paint(cairo_t* cr, cairo_surface_t* image, double x, double y, double w, double h) {
    const double iw = cairo_image_surface_get_width(image), ih = cairo_image_surface_get_height(image);
    cairo_save(cr);
    cairo_rectangle(cr, x, y, w, h);
    // The clip is set before the scaling, in window pixels, and keeps filtered edges inside the
    // rectangle; cairo_restore lifts it again together with the transform.
    cairo_clip(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, w / iw, h / ih);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

void Text(cairo_t* cr, const char* utf8, double x, double y, int size) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("黑体");
    // An absolute size is in device units, here pixels, so the result does not depend on the font
    // resolution.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    // The layout keeps its own copy of the description, so this one can go at once.
    pango_font_description_free(font);
    pango_layout_set_text(layout, utf8, -1);
    cairo_set_source_rgb(cr, 0.78, 0.67, 0.4);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

void Frame_Cairo(benchmark::State& state) {
    // Decoding stays outside the timed loop, as the launcher side also loads its images before its
    // loop.
    cairo_surface_t* background = Png(u"bg.png");
    std::vector<cairo_surface_t*> buttons;
    for (const Placed& p : kFrameButtons) buttons.push_back(Png(p.mImage));
    cairo_surface_t* window = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kFrameWidth, kFrameHeight);
    for (auto _ : state) {
        // Composed off screen, then handed to the window.
        cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kFrameWidth, kFrameHeight);
        cairo_t* cr = cairo_create(image);
        Paint(cr, background, 0, 0, kFrameWidth, kFrameHeight);
        for (size_t i = 0; i < buttons.size(); ++i) {
            const Rect& r = kFrameButtons[i].mRect;
            Paint(cr, buttons[i], r.mLeft, r.mTop, r.Width(), r.Height());
        }
        cairo_destroy(cr);
        cairo_t* copy = cairo_create(window);
        // SOURCE replaces the pixels along with their alpha. The default operator would blend
        // translucent parts over the previous iteration's picture.
        cairo_set_operator(copy, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(copy, image, 0, 0);
        cairo_paint(copy);
        cairo_destroy(copy);
        cairo_surface_destroy(image);
        cairo_surface_flush(window);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(window));
    }
    cairo_surface_destroy(window);
    for (cairo_surface_t* b : buttons) cairo_surface_destroy(b);
    cairo_surface_destroy(background);
}

void Main_Cairo(benchmark::State& state) {
    cairo_surface_t* left = Png(u"tb_left.png");
    cairo_surface_t* middle = Png(u"tb_mid.png");
    cairo_surface_t* right = Png(u"tb_right.png");
    cairo_surface_t* icon = Png(u"icon.png");
    cairo_surface_t* sys = Png(u"sys1.png");
    cairo_surface_t* item = Png(u"item1.png");
    cairo_surface_t* blur = Png(u"blur.png");
    cairo_surface_t* window = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kMainWidth, kMainHeight);
    // o is the border width, equal to mBorderWidth in Main_Yalmo.
    const int o = 2, w = kMainWidth, h = kMainHeight;
    for (auto _ : state) {
        cairo_t* cr = cairo_create(window);
        cairo_set_source_rgb(cr, 0.5, 0.38, 0.26);
        cairo_rectangle(cr, 0, 0, w, o);
        cairo_rectangle(cr, 0, 0, o, h);
        cairo_rectangle(cr, w - o, 0, o, h);
        cairo_rectangle(cr, 0, h - o, w, o);
        cairo_fill(cr);
        Paint(cr, left, o, o, 360, 50);
        // The tiles start at 362 and run while x is below 1108, which makes 47 of them. The last
        // covers 1098 to 1114, and the right part, painted afterwards from 1108, hides the 6
        // pixels too many. The right part must therefore follow the loop.
        for (int x = o + 360; x < w - o - 240; x += 16) Paint(cr, middle, x, o, 16, 50);
        Paint(cr, right, w - 240 - o, o, 240, 50);
        Paint(cr, icon, o + 4, o + 4, 32, 32);
        Text(cr, "微端 - 主窗口", o + 44, o + 4, 14);
        // Placed from the right edge inwards in steps of 18: the first at 1330, the fifth at 1258.
        for (int i = 0; i < 5; ++i) Paint(cr, sys, w - o - (i + 1) * 18, o, 16, 16);
        // The menu also grows leftwards, from 1350 - 97 - 2 = 1251. The first label box starts at
        // 1194 and its icon at 1174; each entry takes 57 + 20 = 77 pixels, so the fourth icon is
        // at 943.
        int x = w - 97 - o;
        for (const char16_t* label : kLabels) {
            const std::string utf8 = StringEncoding::ToUtf8(label);
            x -= 2 + 40 + 15;
            Paint(cr, blur, x, o + 24, 40 + 15, 20);
            Text(cr, utf8.c_str(), x, o + 24 + 2, 13);
            x -= 20;
            Paint(cr, item, x, o + 24, 20, 20);
        }
        cairo_destroy(cr);
        cairo_surface_flush(window);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(window));
    }
    for (cairo_surface_t* s : {left, middle, right, icon, sys, item, blur, window}) cairo_surface_destroy(s);
}

// ---- The launcher's windows over the headless backend ----

struct Launcher {
    // The raw pointer is taken before the move, as the benchmarks need Snapshot while Gui holds
    // the backend; it is usable only until Gui::Stop. The state points at the sibling member main,
    // so a Launcher must stay where it was built.
    Launcher() {
        auto headless = std::make_unique<HeadlessBackend>();
        backend = headless.get();
        Gui::Start(std::move(headless));
        state.mMainWindow = &main;
    }
    // The windows go before Gui stops, and both before the members they use, since those are
    // destroyed only after this body.
    ~Launcher() {
        for (int slot = 0; slot < _FRAME_COUNT; ++slot) FrameWindow::Destroy(state, slot);
        DestroyMainWindow(state);
        Gui::Stop();
    }
    LauncherState state;
    MainWindow main;
    HeadlessBackend* backend = nullptr;
};

void Frame_Yalmo(benchmark::State& bench) {
    Launcher launcher;
    NewFrameWin(launcher.state, 0, u"frame", 0, 0, kFrameWidth, kFrameHeight, _FRAME_LAYERED);
    FrameWindow* frame = FrameWindow::At(launcher.state, 0);
    SetBackground(launcher.state, u"bg.png", 0);
    for (const Placed& p : kFrameButtons) {
        frame->AddButton(_BUTTON_USER, p.mRect, LoadSkinImage(p.mImage), nullptr, nullptr, nullptr, true);
    }
    Gui::ShowWindow(frame->mWindow, SW_SHOW);
    for (auto _ : bench) {
        // Refresh is the counterpart of composing and copying in Frame_Cairo, and Snapshot that of
        // fetching the surface data.
        frame->Refresh();
        benchmark::DoNotOptimize(launcher.backend->Snapshot(frame->mWindow));
    }
}

void Main_Yalmo(benchmark::State& bench) {
    Launcher launcher;
    LauncherState& state = launcher.state;
    launcher.main.mBorderWidth = 2;
    // The bytes 0x80, 0x61 and 0x42 divided by 255 are about 0.50, 0.38 and 0.26, the border
    // colour Main_Cairo sets.
    launcher.main.mBorderColor = 0x806142;
    launcher.main.mTitleFont = u"黑体";
    SetCustomTitleBarBackground(state, u"tb_left.png", u"tb_mid.png", u"tb_right.png");
    SetCustomTitleBarIcon(state, u"icon.png");
    // 24, 97 and 2 return in Main_Cairo as the entries' vertical offset, the right margin and the
    // gap between entries.
    SetCustomMenuBarMargins(state, 24, 150, 97, 2);
    AddCustomTrayButton(state, 5, u"sys1.png", u"sys2.png", u"sys3.png", u"");
    AddCustomMinButton(state, 4, u"sys1.png", u"sys2.png", u"sys3.png", u"");
    AddCustomMaxButton(state, 3, u"sys1.png", u"sys2.png", u"sys3.png", u"");
    AddCustomRestoreButton(state, 3, u"sys1.png", u"sys2.png", u"sys3.png", u"");
    AddCustomCloseButton(state, 1, u"sys1.png", u"sys2.png", u"sys3.png", u"");
    AddCustomRefreshMenu(state, true, 4, u"item1.png", u"item2.png", u"", kLabels[0], 0, u"blur.png");
    AddCustomURLMenu(state, true, 3, 0, u"http://127.0.0.1/", u"item1.png", u"item2.png", u"", kLabels[1], 0,
                     u"blur.png");
    AddCustomURLMenu(state, true, 2, 0, u"http://127.0.0.1/", u"item1.png", u"item2.png", u"", kLabels[2], 0,
                     u"blur.png");
    AddCustomBossMenu(state, true, 1, u"item1.png", u"item2.png", u"", kLabels[3], 0, u"blur.png");
    // 1346 x 796 is passed: the full 1350 x 850 less 2 pixels of border on each side and the 50 of
    // the title bar.
    CreateMainWindow(state, {0, 0}, u"微端 - 主窗口", kMainWidth - 4, kMainHeight - 4 - 50, _WF_DEFAULT);
    const WindowId window = launcher.main.mWindow;
    Gui::ShowWindow(window, SW_SHOW);
    for (auto _ : bench) {
        // Invalidating the whole window on each pass asks for a full repaint, to match the cairo
        // loop, which also redraws everything.
        Gui::InvalidateRect(window);
        Gui::UpdateWindow(window);
        benchmark::DoNotOptimize(launcher.backend->Snapshot(window));
    }
}

// PrintRatios finds the pairs by the suffixes _Yalmo and _Cairo, and divides times in the unit
// given here, so both halves of a pair need the same unit.
BENCHMARK(Frame_Yalmo)->Unit(benchmark::kMicrosecond);
BENCHMARK(Frame_Cairo)->Unit(benchmark::kMicrosecond);
BENCHMARK(Main_Yalmo)->Unit(benchmark::kMicrosecond);
BENCHMARK(Main_Cairo)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // A later run with the same name overwrites the earlier one. The base class is still
        // called, as it prints the table.
        for (const Run& r : runs) mTimes[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        std::printf("\nratio (Yalmo CPU time / bare cairo CPU time; the goal is <= 1.5):\n");
        for (const char* name : {"Frame", "Main"}) {
            const auto ours = mTimes.find(std::string(name) + "_Yalmo");
            const auto peer = mTimes.find(std::string(name) + "_Cairo");
            // A benchmark left out by a filter has no entry, and its pair is then skipped. With
            // 300 against 200 microseconds the line shows 1.50.
            if (ours != mTimes.end() && peer != mTimes.end() && peer->second > 0)
                std::printf("  %-8s %6.2f\n", name, ours->second / peer->second);
        }
    }

private:
    std::map<std::string, double> mTimes;
};

} // namespace

int main(int argc, char** argv) {
    // Takes the library's own options out of argv before the run, so filters and repetitions work
    // from the command line.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
