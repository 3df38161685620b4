#pragma once
// DesktopServices: the application on the desktop's session bus while it runs: the player
// in front as an MPRIS player (NowPlaying ↔ MprisService), notifications for the download
// module (DesktopNotifier::shared()), and the screen saver held off only while a lesson
// plays (ScreenSaverInhibitor), and the views for screen readers on the accessibility bus
// (AccessibilityBridge), and the desktop's look preferences followed (DesktopAppearance).
// Without a session bus there is one information line in
// the debug log, and the screen saver is held off through the window's own way.
//
// Thread: main thread. Made by the session after the launch; ends before the host.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sys {
class AccessibilityBridge;
class DesktopAppearance;
class InstanceService;
class MprisService;
class ScreenSaverInhibitor;
class SessionBus;
} // namespace sys

class DesktopServices {
public:
    // `quit` ends the application (the desktop's Quit); `open` plays what a later start on
    // the same home was given (SingleInstance), nothing: the window only comes to the front.
    explicit DesktopServices(std::function<void()> quit,
                             std::function<void(const std::vector<std::string>&)> open = {});
    ~DesktopServices();
    DesktopServices(const DesktopServices&) = delete;
    DesktopServices& operator=(const DesktopServices&) = delete;

    bool onBus() const { return m_bus != nullptr; }

private:
    std::shared_ptr<bool> m_alive =
        std::make_shared<bool>(true); // commands queued for after the end check it
    std::shared_ptr<sys::SessionBus> m_bus;
    std::shared_ptr<sys::MprisService> m_mpris;
    std::shared_ptr<sys::ScreenSaverInhibitor> m_inhibitor;
    std::shared_ptr<sys::AccessibilityBridge> m_accessibility;
    std::shared_ptr<sys::DesktopAppearance> m_appearance;
    std::shared_ptr<sys::InstanceService> m_instance;
};
