#include "EglWindow.h"

#include <EGL/eglext.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <vector>

namespace DemoGame {

namespace {

std::string EglError(const char* what) {
    char text[96];
    std::snprintf(text, sizeof(text), "%s FAILED (EGL 0X%04X)", what, static_cast<unsigned>(eglGetError()));
    return text;
}

} // namespace

bool EglWindow::Open(void* xDisplay, unsigned long xWindow, std::string& error) {
    Close();
    if (xDisplay == nullptr || xWindow == 0) {
        error = "NO X11 WINDOW TO DRAW ON";
        return false;
    }
    Display* display = static_cast<Display*>(xDisplay);
    mDisplay = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, display, nullptr);
    // Initialising a display that the process already initialised only returns its version.
    if (mDisplay == EGL_NO_DISPLAY || !eglInitialize(mDisplay, nullptr, nullptr)) {
        error = EglError("EGL INITIALISE");
        mDisplay = EGL_NO_DISPLAY;
        return false;
    }
    if (!eglBindAPI(EGL_OPENGL_ES_API)) {
        error = EglError("EGL BIND API");
        return false;
    }
    // A window surface needs a configuration of the window's own visual.
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, xWindow, &attributes)) {
        error = "THE GAME WINDOW IS GONE";
        return false;
    }
    const VisualID visual = XVisualIDFromVisual(attributes.visual);
    const EGLint wanted[] = {EGL_SURFACE_TYPE,
                             EGL_WINDOW_BIT,
                             EGL_RENDERABLE_TYPE,
                             EGL_OPENGL_ES2_BIT,
                             EGL_RED_SIZE,
                             8,
                             EGL_GREEN_SIZE,
                             8,
                             EGL_BLUE_SIZE,
                             8,
                             EGL_DEPTH_SIZE,
                             16,
                             EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(mDisplay, wanted, nullptr, 0, &count) || count <= 0) {
        error = EglError("EGL CHOOSE CONFIG");
        return false;
    }
    std::vector<EGLConfig> configs(static_cast<std::size_t>(count));
    eglChooseConfig(mDisplay, wanted, configs.data(), count, &count);
    // The window's own visual, else one of the same depth and colour layout: a toolkit may pick
    // one of several equal visuals that the driver does not name.
    EGLConfig chosen = nullptr;
    for (int pass = 0; pass < 2 && chosen == nullptr; ++pass)
        for (EGLint k = 0; k < count && chosen == nullptr; ++k) {
            EGLint id = 0;
            if (!eglGetConfigAttrib(mDisplay, configs[k], EGL_NATIVE_VISUAL_ID, &id) || id == 0) continue;
            if (static_cast<VisualID>(id) == visual) {
                chosen = configs[k];
            } else if (pass == 1) {
                XVisualInfo wanted{};
                wanted.visualid = static_cast<VisualID>(id);
                int found = 0;
                XVisualInfo* info = XGetVisualInfo(display, VisualIDMask, &wanted, &found);
                if (info != nullptr && found > 0 && info->depth == attributes.depth &&
                    info->red_mask == attributes.visual->red_mask &&
                    info->green_mask == attributes.visual->green_mask &&
                    info->blue_mask == attributes.visual->blue_mask)
                    chosen = configs[k];
                if (info != nullptr) XFree(info);
            }
        }
    if (chosen == nullptr) {
        char text[96];
        std::snprintf(text, sizeof(text), "NO EGL CONFIG FOR THE WINDOW'S VISUAL 0X%lX (DEPTH %d)",
                      static_cast<unsigned long>(visual), attributes.depth);
        error = text;
        return false;
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    mContext = eglCreateContext(mDisplay, chosen, EGL_NO_CONTEXT, contextAttributes);
    if (mContext == EGL_NO_CONTEXT) {
        error = EglError("EGL CREATE CONTEXT");
        return false;
    }
    Window window = xWindow;
    mSurface = eglCreatePlatformWindowSurface(mDisplay, chosen, &window, nullptr);
    if (mSurface == EGL_NO_SURFACE) {
        error = EglError("EGL CREATE WINDOW SURFACE");
        return false;
    }
    if (!Begin()) {
        error = EglError("EGL MAKE CURRENT");
        return false;
    }
    // A swap that waits for the screen's refresh would hold the launcher's main thread, which
    // also serves the portal: the game paces its frames itself.
    eglSwapInterval(mDisplay, 0);
    Restore();
    return true;
}

void EglWindow::Close() {
    if (mDisplay == EGL_NO_DISPLAY) return;
    // Nothing of this context may stay current on the launcher's thread.
    if (eglGetCurrentContext() == mContext && mContext != EGL_NO_CONTEXT)
        eglMakeCurrent(mDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (mSurface != EGL_NO_SURFACE) eglDestroySurface(mDisplay, mSurface);
    if (mContext != EGL_NO_CONTEXT) eglDestroyContext(mDisplay, mContext);
    // No eglTerminate: the launcher's own libraries may use this display too.
    mSurface = EGL_NO_SURFACE;
    mContext = EGL_NO_CONTEXT;
    mDisplay = EGL_NO_DISPLAY;
}

bool EglWindow::Begin() {
    mPreviousDisplay = eglGetCurrentDisplay();
    mPreviousContext = eglGetCurrentContext();
    mPreviousDraw = eglGetCurrentSurface(EGL_DRAW);
    mPreviousRead = eglGetCurrentSurface(EGL_READ);
    if (mPreviousContext == mContext) return true;
    return eglMakeCurrent(mDisplay, mSurface, mSurface, mContext) != EGL_FALSE;
}

void EglWindow::End(bool show) {
    if (show) eglSwapBuffers(mDisplay, mSurface);
    Restore();
}

void EglWindow::Restore() {
    // A context of someone else's comes back; when none was current this one stays, which saves
    // two switches a frame and disturbs nobody.
    if (mPreviousContext != EGL_NO_CONTEXT && mPreviousContext != mContext)
        eglMakeCurrent(mPreviousDisplay, mPreviousDraw, mPreviousRead, mPreviousContext);
}

} // namespace DemoGame
