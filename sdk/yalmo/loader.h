/*
 * yalmo/loader.h - the interface between the Yalmo launcher and a game's loader module.
 *
 * A loader module is a shared object ("yalmo3d.lod") that the launcher downloads or finds,
 * verifies, loads with dlopen and drives through the seven exports declared below. This header
 * is the whole contract; it is valid C (C11) and C++ and needs nothing but the C library.
 *
 * Threads. Every export is called on the launcher's main thread, and every host function except
 * postMessage must be called on that thread too (normally from inside an export). postMessage
 * may be called from any thread.
 *
 * Order of calls, per load:
 *   _YalmoCreate                       once, before anything else; 0 refuses the game
 *   _YalmoSetup                        once per environment pair, in order (only after a
 *                                      successful _YalmoCreate)
 *   _YalmoUpdate [_YalmoRender]        every game tick; _YalmoRender follows each non-zero
 *                                      _YalmoUpdate
 *   _YalmoMessage                      window messages, only after the first non-zero
 *                                      _YalmoUpdate
 *   _YalmoDelete                       once, right before the module is unloaded (also after a
 *                                      refused _YalmoCreate)
 * _YalmoProgress is looked up but never called; it may be missing. The other six must exist.
 * At most one loader module is loaded in a launcher process.
 *
 * Strings. All texts are NUL-terminated UTF-16 (char16_t). A text passed to an export is owned
 * by the launcher and valid only during that call: copy what you keep. A text you pass to the
 * launcher (in a _WM_INVOKE argument list) is yours and only read during the call.
 *
 * Messages keep the classic window message numbers and parameter packing listed below; mouse
 * positions are client coordinates of the game window packed into the second parameter (low
 * word x, high word y, both signed 16-bit); key messages carry a virtual key code in the first
 * parameter. WM_ACTIVATE with both parameters 0 arrives on every tick while the game window has
 * no keyboard focus.
 *
 * Sizes and scale. On a HiDPI desktop (GDK_SCALE=2, as on a 4K laptop) one logical pixel of the
 * launcher's windows is scale x scale device pixels. getClientSize, YALMO_WM_SIZE and the mouse
 * positions of messages are in logical pixels, whatever the version; the X window measures
 * device pixels (logical size times scale).
 *  - A loader of version 1 knows only the logical size. The frames it presents at that size are
 *    scaled up by the launcher to fill the window, and the mouse positions match their pixels.
 *    Drawing on the X window itself it covers only the logical size's share of the window
 *    (at scale 2, a quarter).
 *  - A loader of version 2 reads the device size and the scale with getPixelSize (when
 *    YALMO_HOST_HAS(host, getPixelSize)). It draws device-size frames (presented as they are,
 *    pixel for pixel) or sets its viewport to the device size, and multiplies the mouse
 *    positions of messages by the scale to find the device pixel under the pointer.
 *
 * Drawing. A loader shows its frames in one of two ways, and keeps to one of them:
 *  - present: the launcher copies each frame and paints the game window with it (software
 *    rendering needs nothing else);
 *  - drawing on the game window itself, through the X11 display and window of the host struct,
 *    with OpenGL (ES) through EGL or GLX, or Vulkan. The launcher paints the window only with its
 *    loading display, until the first non-zero _YalmoUpdate; after that it leaves the window to
 *    the loader, and when the window's picture was lost (uncovered on a screen without a
 *    compositor, mapped again) it sends YALMO_WM_PAINT: draw a frame on the next tick.
 * A loader that draws itself may assume, and must do, the following.
 *  - Thread: the display is the launcher's own connection, read by its toolkit on the main
 *    thread; use it only there, inside the exports. A loader that renders on a thread of its own
 *    opens its own connection to the same display (XDisplayString) and draws on the window id
 *    through that. Never read events from the launcher's display, close it, or map, move,
 *    resize, reparent, destroy the window or change its event mask: input arrives as messages,
 *    and the launcher keeps the keyboard focus (do not grab the keyboard or the pointer).
 *  - Context: create the context and window surface in _YalmoCreate (the window exists by then,
 *    though it may not be shown yet) with a configuration of the window's visual, or of one with the same depth
 *    and colour masks. The process may already use EGL on this display (its web engine does):
 *    eglInitialize then returns the display as it is, and eglTerminate must never be called on
 *    it. The launcher's libraries may make their own context current on the main thread between
 *    two calls: make yours current at the start of each call that draws, and when another one
 *    was current, make that one current again before returning.
 *  - Swapping: a swap that waits for the screen's refresh holds the launcher's main thread, which
 *    also serves the portal; use a swap interval of 0 and pace frames with elapsedMs.
 *  - Size: the window changes size only between two calls, never during one (the player sizes or
 *    maximises the main window, the launcher lays it out again). YALMO_WM_SIZE tells the new
 *    size (after the first frame; before it no message comes) and getClientSize always tells the
 *    size of now; the X window itself takes it when the launcher's loop next runs, so a frame
 *    drawn right after the message may still go to the old size. An EGL or GLX window surface
 *    follows the window by itself: set the viewport from getPixelSize (getClientSize for a
 *    loader of version 1, see Sizes and scale) for every frame. A Vulkan
 *    swapchain is made again when presenting reports it out of date or suboptimal.
 *  - Unloading: _YalmoDelete is called while the window still exists; it must destroy the
 *    surface and context, release the context from the thread and end every thread of the
 *    module. Then the window is destroyed and the module unloaded: nothing of it may run later.
 *
 * Versioning. The host window struct starts with its size and version. Version 2 appends
 * getPixelSize to version 1. Later versions only append fields; a loader built for version 1 may
 * rely on every field of version 1 being present and meaning what it means here, and must check
 * structSize (YALMO_HOST_HAS) before reading any field it does not know.
 */
#ifndef YALMO_LOADER_H
#define YALMO_LOADER_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define YALMO_HOST_VERSION 2

/* ---- Window messages a loader sees (the launcher's numbering) ---- */
#define YALMO_WM_SIZE 0x0005u     /* first: 0 restored, 1 minimised, 2 maximised; second: w | h << 16 */
#define YALMO_WM_ACTIVATE 0x0006u /* 0, 0 while the game window has no keyboard focus */
#define YALMO_WM_PAINT 0x000Fu    /* 0, 0: the picture of a loader that draws itself was lost */
#define YALMO_WM_SETFOCUS 0x0007u
#define YALMO_WM_KILLFOCUS 0x0008u
#define YALMO_WM_CLOSE 0x0010u
#define YALMO_WM_KEYDOWN 0x0100u   /* first: virtual key */
#define YALMO_WM_KEYUP 0x0101u     /* first: virtual key */
#define YALMO_WM_CHAR 0x0102u      /* first: the character (UTF-32) */
#define YALMO_WM_MOUSEMOVE 0x0200u /* first: YALMO_MK_* held; second: position */
#define YALMO_WM_LBUTTONDOWN 0x0201u
#define YALMO_WM_LBUTTONUP 0x0202u
#define YALMO_WM_RBUTTONDOWN 0x0204u
#define YALMO_WM_RBUTTONUP 0x0205u
#define YALMO_WM_MOUSEWHEEL 0x020Au /* high word of first: signed delta, 120 per notch */
#define YALMO_WM_USER 0x0400u
/* Sent to the launcher with a YalmoInvoke (never posted); commands it does not handle come back
   to the loader as the same message. */
#define YALMO_WM_INVOKE 1086u
/* From the launcher: the player asked for a refresh after login; first 1, second 0. */
#define YALMO_WM_GAMEREFRESH 1091u
/* Posted to the launcher: end the program. */
#define YALMO_WM_CLOSEREQUEST 1092u

/* Mouse message first parameter. */
#define YALMO_MK_LBUTTON 0x0001u
#define YALMO_MK_RBUTTON 0x0002u
#define YALMO_MK_SHIFT 0x0004u
#define YALMO_MK_CONTROL 0x0008u
#define YALMO_MK_MBUTTON 0x0010u

/* Virtual keys (letters and digits are their upper-case ASCII codes). */
#define YALMO_VK_BACK 0x08u
#define YALMO_VK_TAB 0x09u
#define YALMO_VK_RETURN 0x0Du
#define YALMO_VK_SHIFT 0x10u
#define YALMO_VK_CONTROL 0x11u
#define YALMO_VK_ESCAPE 0x1Bu
#define YALMO_VK_SPACE 0x20u
#define YALMO_VK_LEFT 0x25u
#define YALMO_VK_UP 0x26u
#define YALMO_VK_RIGHT 0x27u
#define YALMO_VK_DOWN 0x28u
#define YALMO_VK_F1 0x70u

/* Parameter packing. */
#define YALMO_LOWORD(v) ((uint16_t)((uintptr_t)(v)&0xFFFFu))
#define YALMO_HIWORD(v) ((uint16_t)(((uintptr_t)(v) >> 16) & 0xFFFFu))
#define YALMO_PARAM_X(v) ((int)(int16_t)YALMO_LOWORD(v))
#define YALMO_PARAM_Y(v) ((int)(int16_t)YALMO_HIWORD(v))

/* ---- The _WM_INVOKE argument list ---- */
#define YALMO_ARG_TEXT 1
#define YALMO_ARG_NUMBER 2

typedef struct YalmoInvokeArg {
    int32_t kind;         /* YALMO_ARG_TEXT or YALMO_ARG_NUMBER */
    const char16_t* text; /* YALMO_ARG_TEXT: the text (NULL reads as empty) */
    double number;        /* YALMO_ARG_NUMBER: the value */
} YalmoInvokeArg;

/* Send with sendMessage(host, YALMO_WM_INVOKE, (uintptr_t)command, (intptr_t)&invoke), where
   command is the command text (the kick command named by the configuration, "refresh",
   "logindone", "openvideo", or a command of your own). The sender owns every text and the
   array; the launcher reads them only during the send and writes its answer into result
   (1 true, 0 false; left as it was when the command has no answer). When the launcher hands an
   unhandled command back through _YalmoMessage, the same layout is used and is valid only
   during that call. */
typedef struct YalmoInvoke {
    uint32_t structSize; /* sizeof(YalmoInvoke) */
    int32_t count;       /* number of elements of args (0-64) */
    const YalmoInvokeArg* args;
    int32_t result;
} YalmoInvoke;

/* ---- The host window: the "window handle" every export receives ---- */
typedef struct YalmoHostWindow YalmoHostWindow;

struct YalmoHostWindow {
    uint32_t structSize; /* bytes of this struct as the launcher built it */
    uint32_t version;    /* YALMO_HOST_VERSION of the launcher */
    /* The X11 Display* of the launcher and the X11 window id of the game window's client area,
       for a loader that creates its own rendering context (see Drawing above). NULL and 0 when
       the launcher runs without a display. The launcher owns both; do not close or destroy them. */
    void* display;
    unsigned long window;
    /* The client size of the game window in pixels. Returns 1, or 0 when there is no window. */
    int32_t (*getClientSize)(YalmoHostWindow* host, int32_t* width, int32_t* height);
    /* Queues a message for the launcher's main window (any thread). YALMO_WM_CLOSEREQUEST ends
       the program. Messages whose parameters point at memory must be sent, not posted: posting
       YALMO_WM_INVOKE is refused. Returns 1 when queued, 0 otherwise. */
    int32_t (*postMessage)(YalmoHostWindow* host, uint32_t message, uintptr_t first, intptr_t second);
    /* Delivers a message to the launcher's main window and returns its result (main thread). */
    intptr_t (*sendMessage)(YalmoHostWindow* host, uint32_t message, uintptr_t first, intptr_t second);
    /* Shows a frame in the game window at once. pixels holds height rows of width 32-bit pixels,
       stride bytes apart; each pixel is 0xXXRRGGBB in the machine's byte order (the top byte is
       ignored). The launcher copies the pixels before returning; the frame is drawn at the
       window's top-left corner with black where it does not reach: pixel for pixel when it is
       larger than the logical client size (a device-size frame), else with each pixel covering
       one logical pixel (scale x scale device pixels). Returns 1 when accepted, 0 for bad
       arguments (sizes above 16384, stride below width * 4 or not a multiple of 4). */
    int32_t (*present)(YalmoHostWindow* host, int32_t width, int32_t height, int32_t stride, const void* pixels);
    /* The launcher's own data; do not touch. */
    void* hostData;
    /* ---- Version 2 ---- */
    /* The client size of the game window in device pixels (what the X window measures) and the
       scale: device pixels per logical pixel each way (1, 2, ...). Any pointer may be NULL.
       Returns 1, or 0 when there is no window. */
    int32_t (*getPixelSize)(YalmoHostWindow* host, int32_t* width, int32_t* height, int32_t* scale);
};

/* Whether the launcher's host struct carries a field (of a version later than 1). */
#define YALMO_HOST_HAS(host, field)                                                                                    \
    ((host)->structSize >= offsetof(YalmoHostWindow, field) + sizeof(((YalmoHostWindow*)0)->field))

/* ---- The exports ---- */
#if defined(__GNUC__)
#define YALMO_EXPORT __attribute__((visibility("default")))
#else
#define YALMO_EXPORT
#endif

/* Called with three empty texts and 1. Return 0 to refuse the game. */
typedef int32_t (*YalmoCreateFunction)(YalmoHostWindow* host, const char16_t* reserved1, const char16_t* reserved2,
                                       const char16_t* reserved3, int32_t one);
typedef void (*YalmoDeleteFunction)(YalmoHostWindow* host);
/* One environment pair: the game's page parameters (key "cdnip", "param1"...) and the extra
   arguments of the configuration script ("key=value"). The key is never empty. */
typedef void (*YalmoSetupFunction)(const char16_t* key, const char16_t* value);
/* elapsedMs: milliseconds since the previous tick. Return non-zero when a frame is ready. */
typedef int32_t (*YalmoUpdateFunction)(YalmoHostWindow* host, uint32_t elapsedMs);
typedef void (*YalmoRenderFunction)(YalmoHostWindow* host);
/* The result becomes the window procedure's result. */
typedef int32_t (*YalmoMessageFunction)(YalmoHostWindow* host, uint32_t message, uintptr_t first, intptr_t second);
/* Reserved: looked up when loading, never called. */
typedef void (*YalmoProgressFunction)(void);

#ifdef YALMO_LOADER_MODULE
YALMO_EXPORT int32_t _YalmoCreate(YalmoHostWindow* host, const char16_t* reserved1, const char16_t* reserved2,
                                  const char16_t* reserved3, int32_t one);
YALMO_EXPORT void _YalmoDelete(YalmoHostWindow* host);
YALMO_EXPORT void _YalmoSetup(const char16_t* key, const char16_t* value);
YALMO_EXPORT int32_t _YalmoUpdate(YalmoHostWindow* host, uint32_t elapsedMs);
YALMO_EXPORT void _YalmoRender(YalmoHostWindow* host);
YALMO_EXPORT int32_t _YalmoMessage(YalmoHostWindow* host, uint32_t message, uintptr_t first, intptr_t second);
YALMO_EXPORT void _YalmoProgress(void);
#endif

#ifdef __cplusplus
}
#endif

#endif /* YALMO_LOADER_H */
