// Page load time and memory of a page shown through the windowing layer and through a launcher
// web window, side by side with the same page in a bare GTK + WebKitGTK program. The parent serves the page on the loopback
// interface and runs each kind as a child process several times, alternating; each child reports
// the milliseconds from its start to the page's document-complete and the PSS of its whole
// process tree (the web and network processes included).
//   xvfb-run -a gui_page_bench [rounds]
#include "Common/StringEncoding.h"
#include "Platform/Gui/GtkBackend.h"
#include "Platform/Gui/Gui.h"
#include "Platform/Gui/StagePump.h"
#include "Platform/Web/WebKitPageFactory.h"
#include "core/LauncherState.h"
#include "web/WebWindow.h"

#include <httplib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// One binary plays both roles. Started with a kind and a URL it is a child: it opens one window,
// loads the page, pumps events until the completion asks the pump to quit, prints its two numbers
// and exits. Otherwise it is the parent: it serves the fixed page from a thread, spawns itself
// once per kind and round, and compares the medians. The printed line and the exit status are the
// whole contract between the two, so nothing may reach standard output ahead of that line.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Style and script are inline, so one request brings the whole page and the timing does not hang
// on further fetches.
const char* kPage = "<html><head><title>bench</title><style>body{font:14px sans-serif}</style></head><body>"
                    "<h1>Portal</h1><p>Some text of the portal page.</p><param name=\"libmd5\" value=\"abc\">"
                    "<script>var n = 0; for (var i = 0; i < 1000; ++i) n += i;</script></body></html>";

// PSS in kB of a process and all its descendants.
long TreePss(pid_t root) {
    // The set grows to a fixed point, because /proc may list a child before its parent is known.
    // With 10 as root, 11 its child and 12 the child of 11, listed as 12 then 11, the first pass
    // adds 11, the second adds 12 and the third adds nothing and ends the loop.
    std::set<pid_t> tree = {root};
    bool grew = true;
    while (grew) {
        grew = false;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            // Only all-digit names are processes; the check also keeps std::stoi below from
            // throwing on names such as "self".
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            // A process can exit between the listing and this read; it is then skipped.
            if (!std::getline(stat, line)) continue;
            // The command name may itself hold blanks and parentheses, so parsing starts behind
            // the last ')'. For "12 (a b) S 11" the text from close + 2 is "S 11", which gives
            // state S and parent 11.
            const size_t close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 2));
            char state;
            pid_t parent;
            rest >> state >> parent;
            const pid_t pid = std::stoi(name);
            if (tree.count(parent) != 0 && tree.insert(pid).second) grew = true;
        }
    }
    long total = 0;
    for (pid_t pid : tree) {
        // PSS divides shared pages among their users, so the sum does not count shared libraries
        // once per process. A process whose file cannot be read adds nothing.
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string line;
        while (std::getline(rollup, line)) {
            // The colon keeps out sibling lines such as "Pss_Anon:".
            if (line.rfind("Pss:", 0) == 0) {
                total += std::atol(line.c_str() + 4);
                break;
            }
        }
    }
    return total;
}

int RunLayer(const std::string& url, const std::string& folder, Clock::time_point start) {
    using namespace Yalmo;
    if (!Gui::Start(GtkBackend::Create()) ||
        !WebHost::Start(WebKitPageFactory::Create(StringEncoding::FromUtf8(folder))))
        return 1;
    WindowDesc desc;
    desc.mStyle = WS_POPUP | WS_VISIBLE;
    desc.mRect = Rect::FromSize(0, 0, 800, 600);
    // Completion only posts the quit; the message still goes on to the default procedure like the
    // others.
    desc.mProcedure = [](WindowId window, _dword message, WParam wParam, LParam lParam) -> LResult {
        if (message == _WM_PAGE_DOCUMENT_COMPLETE) Gui::PostQuit();
        return Gui::DefaultProcedure(window, message, wParam, lParam);
    };
    const WindowId window = Gui::CreateWindow(desc);
    auto page = WebHost::CreatePage(window);
    if (!page || !page->Navigate(StringEncoding::FromUtf8(url))) return 1;
    Gui::SetForegroundWindow(window);
    StagePump(window, nullptr, true);
    // The time is taken before TreePss, whose walk through /proc would otherwise be counted. The
    // page is still open at that point, so its processes are part of the sum.
    const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("%.1f %ld\n", elapsed, TreePss(getpid()));
    // Teardown runs against the order of the start: the page, then the web layer, then the
    // windowing layer.
    page.reset();
    WebHost::Stop();
    Gui::Stop();
    return 0;
}

// A launcher web window: created in a parent window, shown once its document has completed.
int RunWebWindow(const std::string& url, const std::string& folder, Clock::time_point start) {
    using namespace Yalmo;
    if (!Gui::Start(GtkBackend::Create()) ||
        !WebHost::Start(WebKitPageFactory::Create(StringEncoding::FromUtf8(folder))))
        return 1;
    LauncherState state;
    WindowDesc desc;
    desc.mStyle = WS_POPUP | WS_VISIBLE;
    desc.mRect = Rect::FromSize(0, 0, 800, 600);
    desc.mProcedure = Gui::DefaultProcedure;
    const WindowId parent = Gui::CreateWindow(desc);
    WebWindow* page = WebWindow::Create(parent, 0, 0, 800, 600, _WEB_CHILD);
    if (page == nullptr) return 1;
    // Set before Navigate, so a quick completion cannot pass unnoticed and leave the pump waiting.
    page->mDocumentComplete = [](WebWindow&) { Gui::PostQuit(); };
    // Zero means success here, while the page in RunLayer reports success with a true result.
    if (page->Navigate(StringEncoding::FromUtf8(url)) != 0) return 1;
    Gui::SetForegroundWindow(parent);
    StagePump(parent, nullptr, true);
    const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("%.1f %ld\n", elapsed, TreePss(getpid()));
    WebWindow::Destroy(page);
    WebHost::Stop();
    Gui::Stop();
    return 0;
}

int RunBare(const std::string& url, const std::string& folder, Clock::time_point start) {
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", folder.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    // The web context can be given only at construction, hence g_object_new with the property.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    // Connected before the load starts. The earlier load events pass by, and only the finished one
    // ends gtk_main.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_FINISHED) gtk_main_quit();
                     }),
                     nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    gtk_widget_show_all(window);
    gtk_main();
    const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("%.1f %ld\n", elapsed, TreePss(getpid()));
    return 0;
}

// Runs one child and reads its "milliseconds pss" line.
bool RunChild(const char* self, const char* kind, const std::string& url, double& ms, long& pss) {
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child the pipe's write end becomes standard output, where the printf of the Run
    // functions lands.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string urlArg = url;
    // These two arguments make argc 3 in the child, which selects the child branch of main.
    char* argv[] = {const_cast<char*>(self), const_cast<char*>(kind), const_cast<char*>(urlArg.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its own copy of the write end, or the read loop below would never
    // see the end of the file.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return false;
    }
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that died from a signal, returned nonzero or printed fewer than two numbers counts
    // as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::sscanf(text.c_str(), "%lf %ld", &ms, &pss) == 2;
}

// Needs at least one value. For an even count it takes the upper of the middle two: 1, 2, 3, 4
// gives index 2, so 3.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // Taken first, so the toolkit's start is part of a child's time, while process creation and
    // loading before main are not.
    const auto start = Clock::now();
    // Set before a toolkit or thread starts, and for the three kinds alike, so they render in the
    // same mode.
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    if (argc == 3) {
        // mkdtemp writes the name into this array, so it cannot be a literal. Each child gets a
        // new folder for its web data and removes it after the run.
        char folder[] = "/tmp/yalmo-bench-XXXXXX";
        if (mkdtemp(folder) == nullptr) return 1;
        const std::string kind = argv[1];
        const int result = kind == "layer"       ? RunLayer(argv[2], folder, start)
                           : kind == "webwindow" ? RunWebWindow(argv[2], folder, start)
                                                 : RunBare(argv[2], folder, start);
        std::filesystem::remove_all(folder);
        return result;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    httplib::Server server;
    server.Get("/page",
               [](const httplib::Request&, httplib::Response& response) { response.set_content(kPage, "text/html"); });
    // Binding before the thread starts makes the system-chosen port known for the URL below.
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 1;
    // listen_after_bind blocks until stop is called, so it needs its own thread.
    std::thread serving([&] { server.listen_after_bind(); });
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/page";
    std::vector<double> layerMs, bareMs, layerPss, barePss, windowMs, windowPss;
    bool ok = true;
    // The kinds run next to each other in each round, so slow changes in machine load fall on them
    // alike. After a failure the remaining kinds are skipped and stale values may be stored, which
    // is why the medians are reached only when ok holds.
    for (int i = 0; i < rounds && ok; ++i) {
        double ms = 0;
        long pss = 0;
        ok = RunChild("/proc/self/exe", "bare", url, ms, pss);
        bareMs.push_back(ms);
        barePss.push_back(static_cast<double>(pss));
        ok = ok && RunChild("/proc/self/exe", "layer", url, ms, pss);
        layerMs.push_back(ms);
        layerPss.push_back(static_cast<double>(pss));
        ok = ok && RunChild("/proc/self/exe", "webwindow", url, ms, pss);
        windowMs.push_back(ms);
        windowPss.push_back(static_cast<double>(pss));
    }
    // Done before the check of ok, because a thread that is still joinable when it leaves scope
    // terminates the program.
    server.stop();
    serving.join();
    if (!ok) {
        std::fprintf(stderr, "a child run failed\n");
        return 1;
    }
    // Ratios are taken between medians: 120 ms against 100 ms prints 1.200, and a value above 1
    // means more than the bare program.
    const double lm = Median(layerMs), bm = Median(bareMs), lp = Median(layerPss), bp = Median(barePss);
    std::printf("rounds %d (medians)\n", rounds);
    std::printf("document-complete ms: layer %.1f, bare %.1f, ratio %.3f\n", lm, bm, lm / bm);
    std::printf("PSS kB (all processes): layer %.0f, bare %.0f, ratio %.3f\n", lp, bp, lp / bp);
    const double wm = Median(windowMs), wp = Median(windowPss);
    std::printf("document-complete ms: web window %.1f, bare %.1f, ratio %.3f\n", wm, bm, wm / bm);
    std::printf("PSS kB (all processes): web window %.0f, bare %.0f, ratio %.3f\n", wp, bp, wp / bp);
    return 0;
}
