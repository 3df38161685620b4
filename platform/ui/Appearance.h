#pragma once
// Appearance: the desktop's wishes for how the interface looks and moves: dark or light,
// high contrast, reduced motion (its scale is Screen's). The desktop's settings say them
// (setFromDesktop, from the settings portal), and the command line may fix any of them
// for a run (fix); what the command line fixed, the desktop does not change. The script
// application reads them (qv.appearance) and hears when they change; with reduced motion,
// the toolkit's animations end at once.
//
// Thread: main thread only. One per process.

#include <functional>
#include <optional>

namespace ui {

struct AppearanceState {
    bool dark = false;
    bool highContrast = false;
    bool reducedMotion = false;
    bool operator==(const AppearanceState&) const = default;
};

class Appearance {
public:
    static Appearance& shared();
    const AppearanceState& current() const { return m_current; }
    void setFromDesktop(const AppearanceState& desktop);
    void fix(std::optional<bool> dark, std::optional<bool> highContrast, std::optional<bool> reducedMotion);
    // Hears each change (one listener: the script application's).
    void setObserver(std::function<void(const AppearanceState&)> observer) {
        m_observer = std::move(observer);
    }

private:
    void update();
    AppearanceState m_desktop, m_current;
    std::optional<bool> m_dark, m_highContrast, m_reducedMotion;
    std::function<void(const AppearanceState&)> m_observer;
};

} // namespace ui
