#pragma once
// Clipboard: the desktop's clipboard for text (what a window host connects, through SDL),
// or the process's own when no window shows (headless runs and tests copy and paste
// within the program).
//
// Thread: main thread only. Owned by the process (shared()).

#include <functional>
#include <string>

namespace ui {

class Clipboard {
public:
    static Clipboard& shared();
    std::string text() const;
    void setText(const std::string& text);
    // The desktop's clipboard (null: the process's own again).
    void setHandlers(std::function<std::string()> get, std::function<void(const std::string&)> set);

private:
    std::string m_own;
    std::function<std::string()> m_get;
    std::function<void(const std::string&)> m_set;
};

} // namespace ui
