/* A loader module that does no work of its own: every tick reports a frame and renders
 * nothing. The background benchmark measures what the launcher alone costs around it. */
#define YALMO_LOADER_MODULE
#include <yalmo/loader.h>

int32_t _YalmoCreate(YalmoHostWindow* host, const char16_t* a, const char16_t* b, const char16_t* c, int32_t one) {
    (void)host;
    (void)a;
    (void)b;
    (void)c;
    (void)one;
    return 1;
}
void _YalmoDelete(YalmoHostWindow* host) {
    (void)host;
}
void _YalmoSetup(const char16_t* key, const char16_t* value) {
    (void)key;
    (void)value;
}
int32_t _YalmoUpdate(YalmoHostWindow* host, uint32_t elapsedMs) {
    (void)host;
    (void)elapsedMs;
    return 1;
}
void _YalmoRender(YalmoHostWindow* host) {
    (void)host;
}
int32_t _YalmoMessage(YalmoHostWindow* host, uint32_t message, uintptr_t first, intptr_t second) {
    (void)host;
    (void)message;
    (void)first;
    (void)second;
    return 0;
}
void _YalmoProgress(void) {}
