#include "platform/gtk/engine_tuning.h"

#include <dlfcn.h>
#include <glob.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace velmora::platform::gtk {
namespace {

// True when nothing but a software rasteriser can draw: no DRM render node we may open,
// or Mesa told to render in software. Checked without making a GL context, which would
// cost start-up time.
bool software_rendering_only() {
    if (const char* sw = std::getenv("LIBGL_ALWAYS_SOFTWARE");
        sw && *sw && std::strcmp(sw, "0") != 0) {
        return true;
    }
    glob_t nodes{};
    bool usable = false;
    if (glob("/dev/dri/renderD*", 0, nullptr, &nodes) == 0) {
        for (size_t i = 0; i < nodes.gl_pathc && !usable; ++i) {
            usable = access(nodes.gl_pathv[i], R_OK | W_OK) == 0;
        }
    }
    globfree(&nodes);
    return !usable;
}

// Decided once: the answer must not change between the environment we set at start and
// the settings of a window made later.
bool software_only() {
    static const bool answer = software_rendering_only();
    return answer;
}

// The variables set below that stay in our environment for WebKit's helper processes.
std::vector<std::string> variables_kept;

// Whether GDK_GL is ours to take back once GDK has read it.
bool gdk_gl_is_ours = false;

// Sets `name` unless the user already chose a value, which then stays theirs. True when
// the value is ours.
bool set_unless_chosen(const char* name, const char* value) {
    return !std::getenv(name) && setenv(name, value, 1) == 0;
}

// Spell checking of the one web context: its languages, how many of its views are shown,
// whether the dictionaries are loaded and whether loading them is waiting for an idle main
// loop.
struct Spelling {
    WebKitWebContext* context = nullptr;  // the platform's, for its whole life
    std::vector<std::string> languages;
    int views_shown = 0;
    bool loaded = false;
    guint load_source = 0;
};
Spelling spelling;

// The engine loads a dictionary for each language it is given and frees those it is no
// longer given; a tag no dictionary is installed for leaves it with none.
void set_dictionaries(WebKitWebContext* context, const std::vector<std::string>& languages) {
    static const std::vector<std::string> none{"und"};
    std::vector<const char*> names;
    for (const auto& language : languages.empty() ? none : languages)
        names.push_back(language.c_str());
    names.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context, names.data());
}

// Loads or drops the dictionaries to match whether a view is shown now.
void follow_views_shown() {
    bool wanted = spelling.views_shown > 0;
    if (wanted == spelling.loaded) return;
    spelling.loaded = wanted;
    set_dictionaries(spelling.context, wanted ? spelling.languages : std::vector<std::string>{});
    // The dictionaries are many small blocks: hand the pages they held back to the system.
    if (!wanted) malloc_trim(0);
}

// glvnd's EGL reads its list of drivers once, at the first call that needs it, and keeps
// it for the process's life. Making that first call with a list naming no driver leaves
// this process without any, while the helper processes started later (the web process
// needs its EGL display) get the environment as it was.
void keep_egl_drivers_out() {
    if (std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES") || std::getenv("__EGL_VENDOR_LIBRARY_DIRS"))
        return;  // the user's choice of drivers
    void* egl = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (!egl) return;
    using QueryString = const char* (*)(void*, int);
    auto query = reinterpret_cast<QueryString>(dlsym(egl, "eglQueryString"));
    if (query && setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null", 1) == 0) {
        constexpr int egl_extensions = 0x3055;  // EGL_EXTENSIONS
        query(nullptr, egl_extensions);         // EGL_NO_DISPLAY: loads the driver list
        unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
    }
    dlclose(egl);
}

}  // namespace

// With nothing but a software rasteriser, GL only costs memory: Mesa's llvmpipe and the
// LLVM it links are mapped and relocated in every process that opens a GL display (about
// 20 MiB each here). WebKit's web process needs an EGL display in any case, but the UI
// process draws the page's shared-memory buffers with cairo just as well. Measured with
// bench/run.sh, two rounds of a minute hidden, the same screenshots, start unchanged:
// - WEBKIT_DISABLE_DMABUF_RENDERER=1: the UI process no longer imports the page's buffers
//   through GL: the UI process 73 instead of 78 MiB after a minute hidden;
// - GDK_GL=disable on top: GDK stops probing GLX visuals when it opens the display, about
//   1 MiB more (the UI process 72 MiB; the whole tree 0.77x of a bare WebKit window
//   instead of 0.79x).
// - no EGL driver in the UI process (keep_egl_drivers_out): WebKit opens an EGL display
//   there too, which maps Mesa's software driver and relocates the LLVM it links (8 MiB of
//   anonymous memory, 20 MiB of PSS in all), though nothing there draws with it once the
//   two settings above are made. One round, 20 s hidden, against the same build with
//   VELMORA_UI_EGL=1 (which keeps the drivers, for such comparisons): the UI process 33
//   instead of 59 MiB, 16 instead of 25 MiB anonymous; the tree's anonymous memory 0.56x
//   of a bare WebKit window instead of 0.65x hidden, 0.57x instead of 0.65x after load;
//   identical screenshots, start no slower. The web process keeps its own EGL display.
void tune_process_before_gtk_init() {
    if (!software_only()) return;
    if (std::getenv("VELMORA_UI_EGL") == nullptr) keep_egl_drivers_out();
    gdk_gl_is_ours = set_unless_chosen("GDK_GL", "disable");
    if (set_unless_chosen("WEBKIT_DISABLE_DMABUF_RENDERER", "1")) {
        variables_kept.emplace_back("WEBKIT_DISABLE_DMABUF_RENDERER");
    }
}

void tune_process_after_gtk_init() {
    // GDK read it with its options, and keeps what it read; nothing else of ours needs it.
    if (gdk_gl_is_ours) unsetenv("GDK_GL");
}

const std::vector<std::string>& tuning_variables() { return variables_kept; }

// The spelling dictionaries live in this process (enchant and hunspell) and only a shown
// window can be typed into, so they are loaded when a window is first shown and dropped
// when the last one is hidden; a start with the window hidden never loads them. Measured
// with bench/run.sh, LANG=en_US.UTF-8 (hunspell en_US) against the C locale, one round:
// shown, the UI process holds 8 MiB more anonymous memory with the dictionary (38 against
// 30 MiB); after 30 s hidden both hold 26 MiB, so the whole of it goes back (dictionaries
// of larger languages cost more). What stays is the enchant and hunspell code, about
// 3 MiB of shared file pages. Showing the window again loads the dictionary anew.
void tune_spell_checking(WebKitWebContext* context, const std::vector<std::string>& languages) {
    if (spelling.load_source) g_source_remove(spelling.load_source);
    spelling = Spelling{context, languages, 0, false, 0};
    if (languages.empty()) return;
    // A load still waiting when the context goes must not reach it.
    g_object_weak_ref(
        G_OBJECT(context),
        +[](gpointer, GObject* gone) {
            if (G_OBJECT(spelling.context) != gone) return;
            if (spelling.load_source) g_source_remove(spelling.load_source);
            spelling = Spelling{};
        },
        nullptr);
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

// Loading a dictionary holds the main thread for a while. The first window is shown before
// its page is asked for, so the load waits for a main loop with nothing else to do: by then
// the page's load has started and the web process is starting on another core. With
// hunspell's en_US against the C locale (bench/run.sh, same run, median): the start to the
// load beacon 36 ms later when loaded at once (6 rounds), 22 ms later when it waits (8
// rounds). Dropping them on hide needs no wait.
void view_shown(WebKitWebContext* context, bool shown) {
    if (context != spelling.context || spelling.languages.empty()) return;
    spelling.views_shown += shown ? 1 : -1;
    if (!shown || spelling.loaded) {
        follow_views_shown();
        return;
    }
    if (spelling.load_source) return;
    spelling.load_source = g_idle_add_full(
        G_PRIORITY_LOW,
        +[](gpointer) -> gboolean {
            spelling.load_source = 0;
            follow_views_shown();
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

// Measured with bench/run.sh on the stand-in page and not kept, because they bought nothing
// measurable here (December 2026, WebKitGTK 2.50):
// - the document-viewer cache model and turning the page cache off: the program never
//   navigates back and forth, and the tree's memory did not move;
// - memory-pressure settings with a low limit (80 MiB web, 32 MiB network): at the default
//   poll interval no change; at a 5 s poll about 7 MiB less in the network process for two
//   to three times the idle CPU of the whole tree; at a 30 s poll (60 MiB web, 32 MiB
//   network) no change after a minute hidden;
// - glibc malloc tuning for every process (MALLOC_ARENA_MAX=2, a 128 KiB trim threshold
//   with no top pad, a 64 KiB mmap threshold): within 1 MiB either way;
// - releasing the memory cache and trimming our heap when the window is hidden: no change.
void tune_web_settings(WebKitSettings* settings) {
    // Composited with a software GL the web process held about 65 MiB more than drawing
    // without compositing (the whole tree 0.76x of a bare WebKit window instead of 0.99x,
    // screenshots differing only in glyph anti-aliasing), and started no slower. With a GPU,
    // compositing stays the engine's choice.
    if (software_only()) {
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
}

}  // namespace velmora::platform::gtk
