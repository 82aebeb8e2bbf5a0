/* The baseline of the start-up benchmark: a bare GTK 3 + WebKitGTK window of the same size showing
 * a static page, with nothing else (no assets scheme, no bridge, no core). It paints as Brindlex
 * does on this machine (on the CPU where GL is only Mesa's software rasterizer), so the two compare
 * like with like. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/painting.h"

static const char PAGE[] =
    "<!doctype html><html><head><meta charset='utf-8'><title>Bare</title>"
    "<style>body{margin:0;font:14px sans-serif}header{height:36px;background:#5ab8f0;color:#fff;"
    "display:flex;align-items:center;padding:0 12px}</style></head>"
    "<body><header>Bare window</header><main><h1>A static page</h1><p>Nothing else runs here.</p></main>"
    "</body></html>";

int main(int argc, char** argv) {
  brindlex::choose_painting();
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), PAGE, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
