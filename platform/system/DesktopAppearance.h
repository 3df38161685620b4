#pragma once
// DesktopAppearance: the desktop's look preferences, read from the settings portal
// (org.freedesktop.portal.Settings: "org.freedesktop.appearance" color-scheme and contrast,
// and GNOME's "enable-animations" for reduced motion) when the session bus has one, and
// followed as they change (SettingChanged). What it reads goes to ui::Appearance on the
// main thread. Without a portal nothing changes (a light, normal-contrast, moving look).
//
// Thread: made and ended on the main thread; the calls and signals on the bus thread.
// Owned by the application's desktop services.

#include <memory>

namespace sys {

class SessionBus;

class DesktopAppearance {
public:
    static std::shared_ptr<DesktopAppearance> start(std::shared_ptr<SessionBus> bus);
    ~DesktopAppearance();
    DesktopAppearance(const DesktopAppearance&) = delete;
    DesktopAppearance& operator=(const DesktopAppearance&) = delete;

    struct Reader; // the bus side (DesktopAppearance.cpp)

private:
    DesktopAppearance() = default;
    std::shared_ptr<SessionBus> m_bus;
    std::shared_ptr<Reader> m_reader;
};

} // namespace sys
