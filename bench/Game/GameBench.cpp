// Game hosting measurements, each side by side with its peer in one run:
//   game_bench fetch URL MD5 FOLDER   one loader download + unpack + verify + write into FOLDER
//                                      (timed by loader_vs_curl.sh against curl -o)
//   game_bench frames [ROUNDS]        1200x900 frames presented through the loader host's present
//                                      against a bare GTK drawing area painting the same buffers
//                                      with cairo; frames per second and the median of the rounds'
//                                      ratios (needs X)
//   game_bench glframes SECONDS       frames per second of the OpenGL ES demo loader drawing on a
//                                      1200x900 game window with the focus, driven by the game
//                                      stage's pump and tick (timed by gl_frames.sh against the
//                                      same scene in the bare EGL program gl_bare) (needs X)
//   game_bench background [SECONDS [LOADER]]
//                                      processor share of a game stage whose window has no
//                                      keyboard focus, with a loader that does no work or the
//                                      given one (the demo game) (needs X)
#include "Common/StringEncoding.h"
#include "Platform/Environment.h"
#include "Platform/Gui/GtkBackend.h"
#include "Platform/Gui/Gui.h"
#include "Platform/Gui/StagePump.h"
#include "game/GameSession.h"
#include "game/GameWindow.h"
#include "game/LoaderHost.h"

#include <gtk/gtk.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Yalmo;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1200;
constexpr int kHeight = 900;
constexpr double kFrameSeconds = 1.5;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Prints the seconds from the request to the written file (the process start left out, as curl's
// own time_total leaves it out).
int Fetch(const char* url, const char* md5, const char* folder) {
    if (!SetCurrentFolder(StringEncoding::FromUtf8(folder))) return 2;
    LoaderHost host;
    host.ChooseFolder(u"", 0, true);
    const auto start = Clock::now();
    host.SetSource(StringEncoding::FromUtf8(url), StringEncoding::FromUtf8(md5), false);
    bool ready = host.Prepare(0) == 1;
    for (int i = 0; i < 600000 && !ready && host.GetErrorText().IsEmpty(); ++i) {
        ready = host.Poll() == 1;
        if (!ready) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!ready) return 1;
    std::printf("%.4f\n", Seconds(start));
    return 0;
}

// Two distinct frames, so every present really changes the picture.
std::vector<std::uint32_t> MakeFrame(int shift) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            pixels[static_cast<std::size_t>(y) * kWidth + x] =
                0xFF000000u | ((x + shift) & 0xFF) << 16 | ((y + shift) & 0xFF) << 8 | ((x ^ y) & 0xFF);
    return pixels;
}

// A frame counts once the X server has drawn it: without the round trip the count measures how
// fast requests queue up, which swings with the server's share of the processors.
void FrameShown() {
    gdk_display_sync(gdk_display_get_default());
}

double HostFrames(const std::vector<std::uint32_t>* frames) {
    GameSession session;
    WindowDesc desc;
    desc.mStyle = WS_POPUP | WS_VISIBLE;
    desc.mRect = {50, 50, 50 + kWidth, 50 + kHeight};
    desc.mProcedure = &Gui::DefaultProcedure;
    const WindowId main = Gui::CreateWindow(desc);
    if (CreateGameWindow(session, {0, 0, kWidth, kHeight}, main, nullptr) != 1) return 0;
    HostWindow& host = session.Host().GetHostWindow();
    host.Attach(session.mWindow, main);
    session.Host().SetStarted();
    YalmoHostWindow* handle = host.Handle();
    for (int i = 0; i < 30; ++i) Gui::Backend()->DispatchEvents();
    long count = 0;
    const auto start = Clock::now();
    while (Seconds(start) < kFrameSeconds) {
        handle->present(handle, kWidth, kHeight, kWidth * 4, frames[count & 1].data());
        Gui::Backend()->DispatchEvents();
        FrameShown();
        ++count;
    }
    const double fps = count / Seconds(start);
    DestroyGameWindow(session);
    Gui::DestroyWindow(main);
    return fps;
}

struct BareState {
    cairo_surface_t* mSurface = nullptr;
};

gboolean BareDraw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* state = static_cast<BareState*>(data);
    if (state->mSurface == nullptr) return FALSE;
    cairo_set_source_surface(cr, state->mSurface, 0, 0);
    cairo_paint(cr);
    return FALSE;
}

double BareFrames(const std::vector<std::uint32_t>* frames) {
    BareState state;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, kWidth, kHeight);
    gtk_container_add(GTK_CONTAINER(window), area);
    g_signal_connect(area, "draw", G_CALLBACK(BareDraw), &state);
    gtk_window_move(GTK_WINDOW(window), 50, 50);
    gtk_widget_show_all(window);
    for (int i = 0; i < 30; ++i) g_main_context_iteration(nullptr, FALSE);
    long count = 0;
    const auto start = Clock::now();
    while (Seconds(start) < kFrameSeconds) {
        state.mSurface = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(frames[count & 1].data())), CAIRO_FORMAT_RGB24,
            kWidth, kHeight, kWidth * 4);
        gtk_widget_queue_draw(area);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_window_process_updates(gtk_widget_get_window(area), TRUE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        cairo_surface_destroy(state.mSurface);
        state.mSurface = nullptr;
        while (g_main_context_iteration(nullptr, FALSE)) {}
        FrameShown();
        ++count;
    }
    const double fps = count / Seconds(start);
    gtk_widget_destroy(window);
    return fps;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int Frames(int rounds) {
    auto backend = GtkBackend::Create();
    if (!backend || !Gui::Start(std::move(backend))) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    const std::vector<std::uint32_t> frames[2] = {MakeFrame(0), MakeFrame(77)};
    // The X server shares the processors with everything else running: each round puts both
    // sides next to each other, and the median of the rounds' ratios is the result.
    std::vector<double> hosts, bares, ratios;
    for (int r = 0; r < rounds; ++r) {
        const double h = HostFrames(frames), b = BareFrames(frames);
        std::printf("round %d: host %.1f fps, bare GTK %.1f fps\n", r + 1, h, b);
        hosts.push_back(h);
        bares.push_back(b);
        ratios.push_back(b > 0 ? h / b : 0);
    }
    std::printf("frame path ratio host/bare: median %.3f (median %.1f vs %.1f fps, %d rounds)\n", Median(ratios),
                Median(hosts), Median(bares), rounds);
    Gui::Stop();
    return 0;
}

int GlFrames(double seconds) {
    auto backend = GtkBackend::Create();
    if (!backend || !Gui::Start(std::move(backend))) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    GameSession session;
    WindowDesc desc;
    desc.mStyle = WS_POPUP | WS_VISIBLE;
    desc.mRect = {50, 50, 50 + kWidth, 50 + kHeight};
    desc.mProcedure = &Gui::DefaultProcedure;
    const WindowId main = Gui::CreateWindow(desc);
    LoaderHost& host = session.Host();
    host.ChooseFolder(u"", 0, true);
    host.SetSource(String(u"local://") + StringEncoding::FromUtf8(GL_LOADER), u"", true);
    if (CreateGameWindow(session, {0, 0, kWidth, kHeight}, main, nullptr) != 1 || !host.IsLoaded()) {
        std::fprintf(stderr, "the loader did not load\n");
        return 1;
    }
    Gui::SetForegroundWindow(main);
    Gui::SetFocus(session.mWindow);
    // The clock starts with the first frame, as in the bare program.
    long first = -1;
    auto start = Clock::now();
    StagePump(
        main,
        [&](_dword) {
            GameTick(session);
            if (first < 0 && host.GetRenderCount() > 0) {
                first = host.GetRenderCount();
                start = Clock::now();
            }
            return first < 0 || Seconds(start) < seconds ? 1 : 0;
        },
        false);
    std::printf("%.2f\n", (host.GetRenderCount() - first) / Seconds(start));
    DestroyGameWindow(session);
    Gui::Stop();
    return 0;
}

int Background(const char* loader, double seconds) {
    auto backend = GtkBackend::Create();
    if (!backend || !Gui::Start(std::move(backend))) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    GameSession session;
    WindowDesc desc;
    desc.mStyle = WS_POPUP | WS_VISIBLE;
    desc.mRect = {50, 50, 50 + kWidth, 50 + kHeight};
    desc.mProcedure = &Gui::DefaultProcedure;
    const WindowId main = Gui::CreateWindow(desc);
    desc.mRect = {300, 300, 500, 400};
    const WindowId other = Gui::CreateWindow(desc);
    LoaderHost& host = session.Host();
    host.ChooseFolder(u"", 0, true);
    host.SetSource(String(u"local://") + StringEncoding::FromUtf8(loader), u"", true);
    if (CreateGameWindow(session, {0, 0, kWidth, kHeight}, main, nullptr) != 1 || !host.IsLoaded()) {
        std::fprintf(stderr, "the loader did not load\n");
        return 1;
    }
    // Another window has the focus: the game runs in the background.
    Gui::SetForegroundWindow(other);
    Gui::SetFocus(other);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    long ticks = 0;
    StagePump(
        main,
        [&](_dword) {
            GameTick(session);
            ++ticks;
            return Seconds(start) < seconds ? 1 : 0;
        },
        false);
    getrusage(RUSAGE_SELF, &after);
    const double wall = Seconds(start);
    auto cpu = [](const rusage& u) {
        return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    std::printf("background game stage: %.2f%% of a core over %.1f s (%ld ticks, target below 2%%)\n",
                100.0 * (cpu(after) - cpu(before)) / wall, wall, ticks);
    DestroyGameWindow(session);
    Gui::Stop();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "fetch" && argc == 5) return Fetch(argv[2], argv[3], argv[4]);
    if (mode == "frames") return Frames(std::max(1, argc > 2 ? std::atoi(argv[2]) : 9));
    if (mode == "glframes") return GlFrames(argc > 2 ? std::atof(argv[2]) : 3.0);
    if (mode == "background") return Background(argc > 3 ? argv[3] : IDLE_LOADER, argc > 2 ? std::atof(argv[2]) : 10.0);
    std::fprintf(stderr, "usage: game_bench fetch URL MD5 FOLDER | frames [ROUNDS] | glframes [SECONDS] | background "
                         "[SECONDS [LOADER]]\n");
    return 2;
}
