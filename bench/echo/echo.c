/* The bridge benchmark's baseline: a bare WebKitGTK window whose page can call
 * one native message handler, "echo", that answers with the value it was
 * given. This is the least any page bridge over WebKit's script messages can
 * cost; the real bridge adds its checks and dispatch on top. URL in argv[1]. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static gboolean on_echo(WebKitUserContentManager *manager, JSCValue *value,
                        WebKitScriptMessageReply *reply, gpointer data) {
    (void)manager;
    (void)data;
    webkit_script_message_reply_return_value(reply, value);
    return TRUE;
}

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    if (argc < 2) {
        g_printerr("usage: %s URL\n", argv[0]);
        return 2;
    }

    WebKitUserContentManager *content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", NULL);
    g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), NULL);

    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    GtkWidget *view = webkit_web_view_new_with_user_content_manager(content);
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);

    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
