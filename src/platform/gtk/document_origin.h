#pragma once
// The origin of the document in the main frame, as the program's private script world read
// it when the document started (`self.origin`, which no page script can change there).
// An address is not an origin: a document served at the app's address with
// `Content-Security-Policy: sandbox` has an opaque one ("null"), and the engine's
// notifications do not say which document raised them. Main thread only.
#include <webkit2/webkit2.h>

#include <string>

namespace velmora::platform::gtk {

class DocumentOriginWatch {
  public:
    // Puts the reporting script into the top frame of `documents` (URL patterns, ending in
    // nullptr) in the script world `world`, and listens for its reports there. Documents
    // that are not listed report nothing, so their origin stays unknown.
    DocumentOriginWatch(WebKitUserContentManager* content, const char* world,
                        const char* const* documents);
    ~DocumentOriginWatch();
    DocumentOriginWatch(const DocumentOriginWatch&) = delete;
    DocumentOriginWatch& operator=(const DocumentOriginWatch&) = delete;

    // The main frame committed a document at `url`: its origin is unknown until that
    // document reports it.
    void committed(const std::string& url);
    // The page's web process went away, and its document with it.
    void forget();
    // What the committed document reported: "https://app.example.org", "null" for an opaque
    // origin; "" while it has not (or cannot: it is not one of the listed documents).
    const std::string& origin() const { return origin_; }

  private:
    static gboolean on_report(WebKitUserContentManager*, JSCValue* value,
                              WebKitScriptMessageReply*, gpointer self);

    WebKitUserContentManager* content_;  // one reference of ours
    std::string world_;
    std::string committed_url_;
    std::string origin_;
};

}  // namespace velmora::platform::gtk
