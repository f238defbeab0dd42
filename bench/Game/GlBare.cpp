// The OpenGL ES demo game's scene in a bare EGL program with its own X window and no launcher
// code: the peer of the launcher's frame path for a loader that draws on the game window itself
// (gl_frames.sh). The same world, pacing and drawing as the loader module; the loop stands in
// for the launcher's game stage: it takes the window's events, updates and draws.
//   gl_bare SECONDS WIDTH HEIGHT      prints the frames per second drawn after the first frame
#include "DemoWorld.h"
#include "EglWindow.h"
#include "GlScene.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

int sWidth = 0, sHeight = 0;

int32_t ClientSize(YalmoHostWindow*, int32_t* width, int32_t* height) {
    *width = sWidth;
    *height = sHeight;
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: gl_bare SECONDS WIDTH HEIGHT\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    sWidth = std::atoi(argv[2]);
    sHeight = std::atoi(argv[3]);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr || sWidth <= 0 || sHeight <= 0) {
        std::fprintf(stderr, "gl_bare: no display\n");
        return 2;
    }
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 50, 50, sWidth, sHeight, 0, 0, 0);
    XSelectInput(display, window, StructureNotifyMask | ExposureMask);
    XMapWindow(display, window);
    for (XEvent event; XNextEvent(display, &event) == 0 && event.type != MapNotify;) {}

    YalmoHostWindow host{};
    host.structSize = sizeof(host);
    host.version = YALMO_HOST_VERSION;
    host.display = display;
    host.window = window;
    host.getClientSize = &ClientSize;
    DemoGame::World world(&host);
    DemoGame::EglWindow egl;
    DemoGame::GlScene scene;
    std::string error;
    if (!egl.Open(display, window, error) || !egl.Begin() || !scene.Create(world, error)) {
        std::fprintf(stderr, "gl_bare: %s\n", error.c_str());
        return 1;
    }
    egl.End(false);
    long frames = -1;
    auto last = Clock::now(), start = last;
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
        }
        const auto now = Clock::now();
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last);
        last += elapsed;
        if (world.Update(static_cast<uint32_t>(elapsed.count())) != 0 && egl.Begin()) {
            world.FrameDrawn(sWidth, sHeight);
            scene.Draw(world, sWidth, sHeight, world.MakeHud("YALMO 3D DEMO, BARE EGL", sWidth, sHeight));
            egl.End();
            // The clock starts with the first frame on the screen, as on the launcher's side.
            if (++frames == 0) start = Clock::now();
        }
        if (std::chrono::duration<double>(Clock::now() - start).count() >= seconds && frames > 0) break;
    }
    std::printf("%.2f\n", frames / std::chrono::duration<double>(Clock::now() - start).count());
    if (egl.Begin()) {
        scene.Destroy();
        egl.End(false);
    }
    egl.Close();
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}
