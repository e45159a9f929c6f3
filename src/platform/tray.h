#pragma once
// A status-area icon with a menu. Created on the main thread; callbacks arrive there.
#include <cstdint>
#include <functional>
#include <string>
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

class Tray {
public:
    virtual ~Tray() = default;
    virtual void set_checked(const std::string& item_id, bool checked) = 0;
    // Replace the picture and the hover text; hosts are told to read them again.
    virtual void set_icon(const RgbaImage& icon) = 0;
    virtual void set_tooltip(const std::string& tooltip) = 0;
};

}  // namespace velmora::platform
