// Leak reports the sanitizer must not raise for the GUI test binaries: caches that system
// libraries keep for the life of the process (fonts, the accessibility bridge, D-Bus). The
// system libraries have no frame pointers, so allocation stacks are taken the slow way, or the
// library frames these suppressions match would be missing.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:libpangocairo-1.0.so\n"
           // cairo keeps freed patterns in its own pool for reuse.
           "leak:libcairo.so\n"
           "leak:atk_bridge_adaptor_init\n"
           "leak:libdbus-1.so\n"
           // The JavaScript engine's garbage-collected heap of the page results.
           "leak:libjavascriptcoregtk-4.1.so\n";
}
