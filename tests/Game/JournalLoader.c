/* A loader module for tests, built only on yalmo/loader.h: it appends every call it receives to
 * the journal file named by YALMO_TEST_JOURNAL, one line each, and can be steered through Setup
 * pairs:
 *   journal.ready=N   _YalmoUpdate reports a frame from the N-th update on (default 1)
 *   journal.kick=N    after the N-th frame, sends _WM_INVOKE with the command journal.kickname
 *                     (default "back_login") and the arguments "arg" and 7
 *   journal.close=N   after the N-th frame, posts the close request
 *   journal.target=1  frames fill the window (device pixels when the host tells them, else the
 *                     logical size) with a white square at 3/4 of the width and height, a side
 *                     of 1/8 of the height; a left button press journals "click X Y scale=S
 *                     hit=H", X Y being the frame pixel under the pointer as this loader's
 *                     version of the header says to find it, H whether that is in the square
 * YALMO_TEST_JOURNAL_REFUSE=1 makes _YalmoCreate refuse. Each rendered frame presents a 64x48
 * frame (or the target frame) of one colour that changes with the frame number. Built without
 * _YalmoRender (JOURNAL_NO_RENDER) or without _YalmoProgress (JOURNAL_NO_PROGRESS) for the
 * variants, and against version 1 of the header for a loader as an older game built it. */
#define YALMO_LOADER_MODULE
#include <yalmo/loader.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static long gUpdates;
static long gRenders;
static long gReadyAfter = 1;
static long gKickAfter;
static long gCloseAfter;
static long gTarget;
static char gKickName[256] = "back_login";
static YalmoHostWindow* gHost;

/* UTF-16 to UTF-8 (unpaired surrogates become U+FFFD). */
static void ToUtf8(const char16_t* text, char* out, size_t size) {
    size_t n = 0;
    if (size == 0) return;
    for (; text != NULL && *text != 0 && n + 4 < size; ++text) {
        unsigned long c = *text;
        if (c >= 0xD800 && c <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
            ++text;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out[n++] = (char)c;
        } else if (c < 0x800) {
            out[n++] = (char)(0xC0 | (c >> 6));
            out[n++] = (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[n++] = (char)(0xE0 | (c >> 12));
            out[n++] = (char)(0x80 | ((c >> 6) & 0x3F));
            out[n++] = (char)(0x80 | (c & 0x3F));
        } else {
            out[n++] = (char)(0xF0 | (c >> 18));
            out[n++] = (char)(0x80 | ((c >> 12) & 0x3F));
            out[n++] = (char)(0x80 | ((c >> 6) & 0x3F));
            out[n++] = (char)(0x80 | (c & 0x3F));
        }
    }
    out[n] = 0;
}

static void Journal(const char* line) {
    const char* path = getenv("YALMO_TEST_JOURNAL");
    FILE* file = path != NULL ? fopen(path, "a") : NULL;
    if (file == NULL) return;
    fprintf(file, "%s\n", line);
    fclose(file);
}

/* The target frame's size and the device pixels per logical pixel, as far as this loader's
   version of the header knows them. */
static int TargetSize(YalmoHostWindow* host, int32_t* width, int32_t* height, int32_t* scale) {
    *scale = 1;
#if YALMO_HOST_VERSION >= 2
    if (YALMO_HOST_HAS(host, getPixelSize) && host->getPixelSize != NULL)
        return host->getPixelSize(host, width, height, scale) && *width > 0 && *height > 0 && *scale > 0;
#endif
    return host->getClientSize != NULL && host->getClientSize(host, width, height) && *width > 0 && *height > 0;
}

static int InTarget(int32_t width, int32_t height, long x, long y) {
    const long left = width * 3L / 4, top = height * 3L / 4, side = height / 8L;
    return x >= left && x < left + side && y >= top && y < top + side;
}

#ifndef JOURNAL_NO_RENDER
static void Present(YalmoHostWindow* host) {
    enum { W = 64, H = 48, MAX = 4096 };
    static uint32_t pixels[W * H];
    const uint32_t colour = 0xFF000000u | (uint32_t)((gRenders * 40) & 0xFF) << 16 | 0x00A000u | 0x30u;
    if (host == NULL || host->structSize < sizeof(YalmoHostWindow) || host->present == NULL) return;
    int32_t width = 0, height = 0, scale = 1;
    if (gTarget && TargetSize(host, &width, &height, &scale) && width <= MAX && height <= MAX) {
        uint32_t* frame = (uint32_t*)malloc((size_t)width * (size_t)height * 4);
        if (frame == NULL) return;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                frame[(size_t)y * width + x] = InTarget(width, height, x, y) ? 0xFFFFFFFFu : colour;
        host->present(host, width, height, width * 4, frame);
        free(frame);
        return;
    }
    for (int i = 0; i < W * H; ++i) pixels[i] = colour;
    host->present(host, W, H, W * 4, pixels);
}

static void Kick(YalmoHostWindow* host) {
    char16_t command[256];
    size_t i = 0;
    for (; gKickName[i] != 0 && i + 1 < sizeof(command) / sizeof(command[0]); ++i) command[i] = (char16_t)gKickName[i];
    command[i] = 0;
    static const char16_t argText[] = {'a', 'r', 'g', 0};
    YalmoInvokeArg args[2];
    args[0].kind = YALMO_ARG_TEXT;
    args[0].text = argText;
    args[0].number = 0;
    args[1].kind = YALMO_ARG_NUMBER;
    args[1].text = NULL;
    args[1].number = 7;
    YalmoInvoke invoke;
    invoke.structSize = sizeof(invoke);
    invoke.count = 2;
    invoke.args = args;
    invoke.result = -1;
    const intptr_t sent = host->sendMessage(host, YALMO_WM_INVOKE, (uintptr_t)command, (intptr_t)&invoke);
    char line[400];
    snprintf(line, sizeof(line), "kick %s sent=%ld result=%d", gKickName, (long)sent, (int)invoke.result);
    Journal(line);
}

#endif

int32_t _YalmoCreate(YalmoHostWindow* host, const char16_t* reserved1, const char16_t* reserved2,
                     const char16_t* reserved3, int32_t one) {
    char a[64], b[64], c[64], line[512];
    ToUtf8(reserved1, a, sizeof(a));
    ToUtf8(reserved2, b, sizeof(b));
    ToUtf8(reserved3, c, sizeof(c));
    const char* marker = getenv("[YALMO-3D]");
    snprintf(line, sizeof(line), "create '%s' '%s' '%s' %d version=%u marker=%s", a, b, c, (int)one,
             host != NULL ? (unsigned)host->version : 0u, marker != NULL ? marker : "(none)");
    Journal(line);
    gHost = host;
    const char* refuse = getenv("YALMO_TEST_JOURNAL_REFUSE");
    return refuse != NULL && strcmp(refuse, "1") == 0 ? 0 : 1;
}

void _YalmoDelete(YalmoHostWindow* host) {
    char line[128];
    snprintf(line, sizeof(line), "delete updates=%ld renders=%ld same-host=%d", gUpdates, gRenders, host == gHost);
    Journal(line);
}

void _YalmoSetup(const char16_t* key, const char16_t* value) {
    char k[256], v[1024], line[1300];
    ToUtf8(key, k, sizeof(k));
    ToUtf8(value, v, sizeof(v));
    snprintf(line, sizeof(line), "setup %s=%s", k, v);
    Journal(line);
    if (strcmp(k, "journal.ready") == 0) gReadyAfter = atol(v);
    if (strcmp(k, "journal.kick") == 0) gKickAfter = atol(v);
    if (strcmp(k, "journal.close") == 0) gCloseAfter = atol(v);
    if (strcmp(k, "journal.target") == 0) gTarget = atol(v);
    if (strcmp(k, "journal.kickname") == 0) {
        strncpy(gKickName, v, sizeof(gKickName) - 1);
        gKickName[sizeof(gKickName) - 1] = 0;
    }
}

int32_t _YalmoUpdate(YalmoHostWindow* host, uint32_t elapsedMs) {
    (void)host;
    (void)elapsedMs;
    ++gUpdates;
    return gUpdates >= gReadyAfter ? 1 : 0;
}

#ifndef JOURNAL_NO_RENDER
void _YalmoRender(YalmoHostWindow* host) {
    ++gRenders;
    Present(host);
    if (gKickAfter > 0 && gRenders == gKickAfter) Kick(host);
    if (gCloseAfter > 0 && gRenders == gCloseAfter) {
        char line[64];
        snprintf(line, sizeof(line), "close posted=%d", (int)host->postMessage(host, YALMO_WM_CLOSEREQUEST, 0, 0));
        Journal(line);
    }
}
#endif

int32_t _YalmoMessage(YalmoHostWindow* host, uint32_t message, uintptr_t first, intptr_t second) {
    char line[700];
    if (message == YALMO_WM_INVOKE) {
        char command[256] = "", arg0[256] = "";
        const YalmoInvoke* invoke = (const YalmoInvoke*)second;
        ToUtf8((const char16_t*)first, command, sizeof(command));
        if (invoke != NULL && invoke->count > 0 && invoke->args[0].kind == YALMO_ARG_TEXT)
            ToUtf8(invoke->args[0].text, arg0, sizeof(arg0));
        snprintf(line, sizeof(line), "message invoke %s count=%d arg0=%s", command,
                 invoke != NULL ? (int)invoke->count : -1, arg0);
        Journal(line);
        if (invoke != NULL) ((YalmoInvoke*)invoke)->result = 1;
        return 5;
    }
    snprintf(line, sizeof(line), "message %u %lu %ld updates=%ld", (unsigned)message, (unsigned long)first,
             (long)second, gUpdates);
    Journal(line);
    int32_t width = 0, height = 0, scale = 1;
    if (message == YALMO_WM_LBUTTONDOWN && gTarget && host != NULL && TargetSize(host, &width, &height, &scale)) {
        /* Positions are logical pixels; the frame has scale device pixels per logical one. */
        const long x = (long)YALMO_PARAM_X(second) * scale, y = (long)YALMO_PARAM_Y(second) * scale;
        snprintf(line, sizeof(line), "click %ld %ld scale=%d hit=%d", x, y, (int)scale, InTarget(width, height, x, y));
        Journal(line);
    }
    return (int32_t)(message + 1);
}

#ifndef JOURNAL_NO_PROGRESS
void _YalmoProgress(void) {
    Journal("progress");
}
#endif

__attribute__((destructor)) static void Unloaded(void) {
    Journal("unload");
}
