// The references for the program's idle cost: a window of the program's size in the same web
// view engine, showing a page whose only work is a requestAnimationFrame loop. Whatever the
// program's idle window costs beyond this is the page's and the program's own doing.
// With "roundtrip", each frame also makes one script-message round trip to this process that
// answers an idle snapshot's JSON, which the page parses: the least that one poll per display
// frame can cost in this engine, whatever the page and the program do around it.
//   raf_page [roundtrip]
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char *const kRafScript =
    "function frame() { requestAnimationFrame(frame); }"
    "requestAnimationFrame(frame);";

static const char *const kRoundTripScript =
    "const handler = window.webkit.messageHandlers.bench;"
    "async function frame() {"
    "  JSON.parse(await handler.postMessage('get_capture_snapshot'));"
    "  requestAnimationFrame(frame);"
    "}"
    "requestAnimationFrame(frame);";

// An idle snapshot as the program answers it.
static const char *const kSnapshot =
    "{\"ok\":true,\"value\":{\"points\":[],\"polling_rate\":0,\"observed_rate\":0,\"stability\":0.0,"
    "\"active\":false,\"window_x\":160,\"window_y\":120,\"scale_factor\":1.0,\"metrics\":{\"buttons\":"
    "{\"left\":false,\"middle\":false,\"right\":false,\"x1\":false,\"x2\":false},\"button_counts\":"
    "{\"left_down\":0,\"left_up\":0,\"middle_down\":0,\"middle_up\":0,\"right_down\":0,\"right_up\":0,"
    "\"x1_down\":0,\"x1_up\":0,\"x2_down\":0,\"x2_up\":0},\"position\":[800,500],\"max_x\":800,"
    "\"max_y\":500,\"wheel_delta\":0,\"wheel_up_count\":0,\"wheel_down_count\":0,"
    "\"side_wheel_delta\":0,\"side_wheel_left_count\":0,\"side_wheel_right_count\":0},"
    "\"clear_signal\":0,\"dpi\":null,\"dpi_connected\":false,\"capture_permission\":\"granted\","
    "\"coordinate_space\":\"quartz\"}}";

static gboolean on_message(WebKitUserContentManager *manager, JSCValue *message,
                           WebKitScriptMessageReply *reply, gpointer data) {
  (void)manager;
  (void)data;
  JSCValue *answer = jsc_value_new_string(jsc_value_get_context(message), kSnapshot);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

int main(int argc, char **argv) {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "raf_page: cannot open display\n");
    return 1;
  }
  const gboolean round_trip = argc > 1 && strcmp(argv[1], "roundtrip") == 0;
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  if (round_trip) {
    g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message),
                     NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", NULL);
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 760);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget *view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL));
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  char *page = g_strdup_printf(
      "<!doctype html><html><body style='margin:0;background:#070a08'><script>%s</script></body></html>",
      round_trip ? kRoundTripScript : kRafScript);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
  g_free(page);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
