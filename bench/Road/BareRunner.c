/* The bare runner: the least a program must do to go from a game page's parameters to the game's
 * first frame on the screen, without any launcher code: curl the packed loader into memory,
 * unpack it (zlib), check its MD5, write it to a file, dlopen it, _YalmoCreate, then
 * _YalmoUpdate until a frame is ready, _YalmoRender, and put the presented frame on its own X
 * window (already shown, as the launcher's window is when the parameters arrive). The peer of the
 * launcher's game road in bench/Road/run.
 *   road_bare_runner URL MD5 FOLDER WIDTH HEIGHT
 * MD5 is the plain MD5 of the unpacked module in hexadecimal. Prints the seconds from the request
 * to the frame on the screen. */
#define _GNU_SOURCE
#include <yalmo/loader.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

typedef struct Buffer {
    unsigned char* data;
    size_t size;
} Buffer;

static Display* sDisplay;
static Window sWindow;
static GC sGc;
static int sWidth, sHeight;

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

static size_t Take(char* data, size_t size, size_t count, void* user) {
    Buffer* buffer = user;
    const size_t length = size * count;
    unsigned char* grown = realloc(buffer->data, buffer->size + length);
    if (grown == NULL) return 0;
    memcpy(grown + buffer->size, data, length);
    buffer->data = grown;
    buffer->size += length;
    return length;
}

static int32_t ClientSize(YalmoHostWindow* host, int32_t* width, int32_t* height) {
    (void)host;
    *width = sWidth;
    *height = sHeight;
    return 1;
}

static int32_t Post(YalmoHostWindow* host, uint32_t message, uintptr_t first, intptr_t second) {
    (void)host, (void)message, (void)first, (void)second;
    return 0;
}

static intptr_t Send(YalmoHostWindow* host, uint32_t message, uintptr_t first, intptr_t second) {
    (void)host, (void)message, (void)first, (void)second;
    return 0;
}

static int32_t Present(YalmoHostWindow* host, int32_t width, int32_t height, int32_t stride, const void* pixels) {
    (void)host;
    XImage* image = XCreateImage(sDisplay, DefaultVisual(sDisplay, DefaultScreen(sDisplay)), 24, ZPixmap, 0,
                                 (char*)pixels, (unsigned)width, (unsigned)height, 32, stride);
    if (image == NULL) return 0;
    XPutImage(sDisplay, sWindow, sGc, image, 0, 0, 0, 0, (unsigned)width, (unsigned)height);
    image->data = NULL; /* the loader's */
    XDestroyImage(image);
    return 1;
}

static int Fail(const char* what) {
    fprintf(stderr, "road_bare_runner: %s\n", what);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: road_bare_runner URL MD5 FOLDER WIDTH HEIGHT\n");
        return 2;
    }
    sWidth = atoi(argv[4]);
    sHeight = atoi(argv[5]);
    sDisplay = XOpenDisplay(NULL);
    if (sDisplay == NULL || sWidth <= 0 || sHeight <= 0) return Fail("no display");
    sWindow =
        XCreateSimpleWindow(sDisplay, DefaultRootWindow(sDisplay), 0, 0, (unsigned)sWidth, (unsigned)sHeight, 0, 0, 0);
    XSelectInput(sDisplay, sWindow, StructureNotifyMask);
    XMapWindow(sDisplay, sWindow);
    for (XEvent event; XNextEvent(sDisplay, &event) == 0 && event.type != MapNotify;) {}
    sGc = XCreateGC(sDisplay, sWindow, 0, NULL);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    const double start = Now();
    Buffer packed = {NULL, 0};
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Take);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &packed);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    if (curl_easy_perform(curl) != CURLE_OK) return Fail("the download failed");
    curl_easy_cleanup(curl);

    static const unsigned char kSignature[8] = {0xF7, 0xF4, 0xE4, 0xC8, 0xCA, 0xD7, 0xD5, 0xC2};
    if (packed.size < 20 || memcmp(packed.data, kSignature, 8) != 0 || packed.data[15] == 0)
        return Fail("not a zlib-packed loader");
    uLongf size = (uLongf)packed.data[16] | (uLongf)packed.data[17] << 8 | (uLongf)packed.data[18] << 16 |
                  (uLongf)packed.data[19] << 24;
    unsigned char* module = malloc(size);
    if (module == NULL || uncompress(module, &size, packed.data + 20, packed.size - 20) != Z_OK)
        return Fail("unpacking failed");

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digestLength = 0;
    char text[2 * EVP_MAX_MD_SIZE + 1] = "";
    EVP_Digest(module, size, digest, &digestLength, EVP_md5(), NULL);
    for (unsigned k = 0; k < digestLength; ++k) sprintf(text + 2 * k, "%02x", digest[k]);
    if (strcasecmp(text, argv[2]) != 0) return Fail("digest mismatch");

    char path[4096];
    snprintf(path, sizeof(path), "%s/yalmo3d.lod", argv[3]);
    FILE* file = fopen(path, "wb");
    if (file == NULL || fwrite(module, 1, size, file) != size || fclose(file) != 0) return Fail("cannot write");
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) return Fail(dlerror());
    YalmoCreateFunction create = (YalmoCreateFunction)dlsym(handle, "_YalmoCreate");
    YalmoUpdateFunction update = (YalmoUpdateFunction)dlsym(handle, "_YalmoUpdate");
    YalmoRenderFunction render = (YalmoRenderFunction)dlsym(handle, "_YalmoRender");
    YalmoDeleteFunction destroy = (YalmoDeleteFunction)dlsym(handle, "_YalmoDelete");
    if (create == NULL || update == NULL || render == NULL || destroy == NULL) return Fail("exports missing");

    YalmoHostWindow host;
    memset(&host, 0, sizeof(host));
    host.structSize = sizeof(host);
    host.version = YALMO_HOST_VERSION;
    host.display = sDisplay;
    host.window = sWindow;
    host.getClientSize = ClientSize;
    host.postMessage = Post;
    host.sendMessage = Send;
    host.present = Present;
    if (create(&host, u"", u"", u"", 1) == 0) return Fail("the loader refused to start");
    double last = Now();
    int shown = 0;
    for (int tick = 0; tick < 100000 && !shown; ++tick) {
        const double now = Now();
        if (update(&host, (uint32_t)((now - last) * 1000)) != 0) {
            render(&host);
            /* Presented or drawn by the loader itself: on the screen once the server has it. */
            XSync(sDisplay, False);
            shown = 1;
        }
        last = now;
    }
    if (!shown) return Fail("no frame");
    printf("%.4f\n", Now() - start);
    destroy(&host);
    free(module);
    free(packed.data);
    curl_global_cleanup();
    XCloseDisplay(sDisplay);
    return shown ? 0 : 1;
}
