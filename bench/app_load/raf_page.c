// The reference for the program's idle cost: a window of the program's size in the same web
// view engine, showing a page whose only work is a requestAnimationFrame loop. Whatever the
// program's idle window costs beyond this is the page's and the program's own doing.
//   raf_page
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char *const kPage =
    "<!doctype html><html><body style='margin:0;background:#070a08'><script>"
    "function frame() { requestAnimationFrame(frame); }"
    "requestAnimationFrame(frame);"
    "</script></body></html>";

int main(int argc, char **argv) {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "raf_page: cannot open display\n");
    return 1;
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 760);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
