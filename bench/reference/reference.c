/* The yardstick for start-up, memory and ticking: the least a WebKitGTK window can be. One
 * undecorated 400 × 720 window with a web view in the same set-up as the product's (sandboxed web
 * process, the document viewer's cache model, software drawing when there is no GPU render node), loading an empty page from memory,
 * or the page in the file given as its argument (tick.html, the floor for ticking). It prints
 * "loaded MS" (wall-clock milliseconds since the epoch) when the load has finished, and runs until
 * it is killed; "startup STEP MS" as its own steps end (main, display, web-view, navigation). */

#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char EMPTY_PAGE[] =
    "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"UTF-8\"><title>Zefko reference</title>"
    "</head><body></body></html>";

static gboolean has_render_node(void) {
  GDir *dir = g_dir_open("/dev/dri", 0, NULL);
  gboolean found = FALSE;
  if (dir == NULL) return FALSE;
  for (const char *name; !found && (name = g_dir_read_name(dir)) != NULL;) found = g_str_has_prefix(name, "renderD");
  g_dir_close(dir);
  return found;
}

/* "startup STEP MS", as the product prints with ZEFKO_STARTUP_MARKS: the same steps, side by side. */
static void mark(const char *step) {
  printf("startup %s %.3f\n", step, g_get_real_time() / 1000.0);
  fflush(stdout);
}

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  printf("loaded %.3f\n", g_get_real_time() / 1000.0);
  fflush(stdout);
}

int main(int argc, char **argv) {
  g_set_prgname("zefko-reference");
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);  /* as the product does */
  gdk_set_allowed_backends("x11");
  mark("main");
  gtk_init(&argc, &argv);
  mark("display");

  WebKitWebContext *context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);  /* as the product does */
  WebKitSettings *settings = webkit_settings_new();
  if (!has_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, NULL));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  mark("web-view");

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Zefko reference");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 720);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);

  gchar *page = NULL;
  if (argc > 1 && !g_file_get_contents(argv[1], &page, NULL, NULL)) {
    fprintf(stderr, "reference: cannot read %s\n", argv[1]);
    return 1;
  }
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page != NULL ? page : EMPTY_PAGE, "about:blank");
  g_free(page);
  mark("navigation");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
