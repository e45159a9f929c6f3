#include "platform/gtk/document_origin.h"

#include "platform/gtk/gobject_ptr.h"

namespace velmora::platform::gtk {

namespace {

constexpr const char* kHandlerName = "velmoraDocument";

// Runs at document start in the program's private world, before any page script: what it
// reads of location and origin there is the engine's, whatever page code does later.
constexpr const char* kReportScript = R"JS((function () {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.velmoraDocument;
  if (handler) handler.postMessage({href: String(location.href), origin: String(self.origin)});
})();)JS";

std::string string_property(JSCValue* object, const char* name) {
    GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_string(value.get())) return {};
    GCharPtr text(jsc_value_to_string(value.get()));
    return text ? text.get() : "";
}

}  // namespace

DocumentOriginWatch::DocumentOriginWatch(WebKitUserContentManager* content, const char* world,
                                         const char* const* documents)
    : content_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content))), world_(world) {
    WebKitUserScript* script = webkit_user_script_new_for_world(
        kReportScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, documents, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
    // Connected before the name is registered, so no report is missed.
    g_signal_connect(content_, "script-message-with-reply-received::velmoraDocument",
                     G_CALLBACK(on_report), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName,
                                                                            world);
}

DocumentOriginWatch::~DocumentOriginWatch() {
    g_signal_handlers_disconnect_by_data(content_, this);
    webkit_user_content_manager_unregister_script_message_handler_in_world(content_, kHandlerName,
                                                                           world_.c_str());
    g_object_unref(content_);
}

void DocumentOriginWatch::committed(const std::string& url) {
    committed_url_ = url;
    origin_.clear();
}

void DocumentOriginWatch::forget() {
    committed_url_.clear();
    origin_.clear();
}

// The report is left unanswered: the engine answers it with undefined.
gboolean DocumentOriginWatch::on_report(WebKitUserContentManager*, JSCValue* value,
                                        WebKitScriptMessageReply*, gpointer self) {
    auto* watch = static_cast<DocumentOriginWatch*>(self);
    if (!jsc_value_is_object(value)) return TRUE;
    // Only the committed document's first report counts, matched to the commit by its
    // address: a late report of an earlier document elsewhere is never taken for this one.
    std::string href = string_property(value, "href");
    if (href.empty() || href != watch->committed_url_ || !watch->origin_.empty()) return TRUE;
    watch->origin_ = string_property(value, "origin");
    return TRUE;
}

}  // namespace velmora::platform::gtk
