// An OpenGL ES 2 context with a window surface on the X11 window the launcher hands a loader.
// It follows the rules of yalmo/loader.h for a loader that draws itself: the EGL display of the
// launcher's X display is shared with the rest of the process (never terminated here), and a
// context of someone else's that was current before a frame is current again after it.
#pragma once

#include <EGL/egl.h>

#include <string>

namespace DemoGame {

class EglWindow {
public:
    EglWindow() = default;
    EglWindow(const EglWindow&) = delete;
    EglWindow& operator=(const EglWindow&) = delete;
    ~EglWindow() { Close(); }

    // Makes the context and the surface; false with the reason in error.
    bool Open(void* xDisplay, unsigned long xWindow, std::string& error);
    void Close();

    // Makes the context current for one frame; another context that was current before comes
    // back with End. False when it cannot be made current.
    bool Begin();
    // Shows the frame (unless show is false) and gives the thread back its previous context.
    void End(bool show = true);

private:
    void Restore();

    EGLDisplay mDisplay = EGL_NO_DISPLAY;
    EGLContext mContext = EGL_NO_CONTEXT;
    EGLSurface mSurface = EGL_NO_SURFACE;
    // What was current when Begin made this context current.
    EGLDisplay mPreviousDisplay = EGL_NO_DISPLAY;
    EGLContext mPreviousContext = EGL_NO_CONTEXT;
    EGLSurface mPreviousDraw = EGL_NO_SURFACE;
    EGLSurface mPreviousRead = EGL_NO_SURFACE;
};

} // namespace DemoGame
