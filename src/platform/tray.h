#pragma once
// A status-area icon with a menu. Created on the main thread; callbacks arrive there.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes, row-major, not premultiplied
};

struct MenuItem {
    enum class Kind { normal, check, separator };
    Kind kind = Kind::normal;
    std::string id;  // empty for separators
    std::string label;
    bool enabled = true;
    bool checked = false;
};

struct TrayEvent {
    enum class Kind { click, double_click, enter, move, leave };
    enum class Button { left, right, middle };
    enum class State { pressed, released };
    Kind kind = Kind::click;
    Button button = Button::left;
    State state = State::released;
    // What the tray host handed over to let the application take the focus for this click
    // (an xdg-activation token); empty when it gave none. Never log it.
    std::string activation_token;
};

struct TrayOptions {
    std::string id;
    std::string tooltip;
    RgbaImage icon;
    std::vector<MenuItem> menu;
    bool menu_on_left_click = false;
    std::function<void(const std::string& item_id)> on_menu_item;
    std::function<void(const TrayEvent&)> on_event;
};

// Hosts show a line of hover text and short menu labels; longer text only costs bus traffic.
inline constexpr std::size_t kMaxTrayTextBytes = 512;

// Text as the tray hands it to hosts: valid UTF-8 (the bus refuses anything else), at most
// kMaxTrayTextBytes, cut on a character boundary.
std::string tray_text(std::string_view text);
// `options` with its hover text and menu labels made tray text.
TrayOptions tray_options_as_shown(TrayOptions options);

class Tray {
public:
    virtual ~Tray() = default;
    virtual void set_checked(const std::string& item_id, bool checked) = 0;
    // Replace the picture and the hover text; hosts are told to read them again.
    virtual void set_icon(const RgbaImage& icon) = 0;
    // Any text: it is made tray text here, once, for every toolkit.
    void set_tooltip(std::string_view tooltip) { set_tooltip_impl(tray_text(tooltip)); }

protected:
    // The toolkit's part; `tooltip` is tray text already.
    virtual void set_tooltip_impl(const std::string& tooltip) = 0;
};

}  // namespace velmora::platform
