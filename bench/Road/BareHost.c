/* The peer of the launcher's start-up: a GTK window with one WebKitGTK view that only opens the
 * page given on the command line. Prints "loaded" when the page finished loading and keeps running
 * until it is ended, so its memory can be read in that state. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    (void)view;
    (void)data;
    if (event != WEBKIT_LOAD_FINISHED) return;
    puts("loaded");
    fflush(stdout);
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) {
        fprintf(stderr, "usage: road_bare_host URL\n");
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
