/*
 * Connects the player's state to the desktop for as long as the object lives. NowPlaying reports
 * status and playing changes through two handlers, which feed the window title, the media controls
 * and the screen saver; commands from the desktop come back through callbacks to NowPlaying, the
 * application or the given functions. Without a session bus only the title and keeping the screen
 * awake remain. The destructor undoes this in order: handlers first, bus last.
 */
#include "shell/DesktopServices.h"
#include "platform/foundation/Language.h"

#include "platform/foundation/RunLoop.h"
#include "platform/system/AccessibilityBridge.h"
#include "platform/system/DesktopAppearance.h"
#include "platform/system/DesktopNotifier.h"
#include "platform/system/InstanceService.h"
#include "platform/system/MprisService.h"
#include "platform/system/ScreenSaverInhibitor.h"
#include "platform/system/SessionBus.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "player/NowPlaying.h"
#include "shell/SingleInstance.h"

#include <filesystem>

namespace {

// Only marked for translation here; tr() looks it up on each playing change, so it follows the
// language in force then.
constexpr const char* kInhibitReason = foundation::N_("A lesson is playing"); // in the catalogue

// The icon beside the program's images when it runs from its build; installed, the
// icon theme's "qvplayer".
std::string iconName() {
    // A full path or a bare theme name. The resource directory has to be set before this is
    // called, or the build's icon is not found.
    const std::string beside = ui::Image::resourceDirectory() + "/qvplayer-icon.png";
    std::error_code error;
    return std::filesystem::is_regular_file(beside, error) ? beside : "qvplayer";
}

// The window's title names what plays ("第一课 测试图 — qvplayer"), as desktop players do.
void showInTitle(const sys::MediaStatus& status) {
    ui::Application::shared().setWindowTitle(status.present && !status.title.empty()
                                                 ? status.title + " \u2014 qvplayer"
                                                 : std::string("qvplayer"));
}

} // namespace

DesktopServices::DesktopServices(std::function<void()> quit,
                                 std::function<void(const std::vector<std::string>&)> open) {
    foundation::RunLoop::assertOnMainThread("DesktopServices");
    auto& now = NowPlaying::shared();
    m_bus = sys::SessionBus::connect();
    // Neither quit nor open is used on this path, since both are reached only through the bus.
    if (!m_bus) {
        now.setPlayingHandler([](bool playing) { ui::Application::shared().keepScreenAwake(playing); });
        now.setStatusHandler([](const sys::MediaStatus& status) { showInTitle(status); });
        return;
    }
    m_mpris = sys::MprisService::create(
        m_bus, {},
        [alive = std::weak_ptr<bool>(m_alive), quit = std::move(quit)](const sys::MediaCommand& command) {
            // The weak pointer does not keep m_alive in being: once that is released, a late
            // command is dropped instead of reaching a quit function whose surroundings may be
            // gone.
            if (!alive.lock())
                return;
            if (command.kind == sys::MediaCommand::Kind::Raise)
                ui::Application::shared().raise();
            else if (command.kind == sys::MediaCommand::Kind::Quit)
                quit();
            else
                NowPlaying::shared().perform(command);
        });
    sys::DesktopNotifier::setShared(
        sys::DesktopNotifier::create(m_bus, {"qvplayer", iconName(), "qvplayer"}));
    m_inhibitor = sys::ScreenSaverInhibitor::create(m_bus, "qvplayer");
    m_accessibility = sys::AccessibilityBridge::start(m_bus, {"qvplayer", QV_VERSION});
    m_appearance = sys::DesktopAppearance::start(m_bus);
    // With an empty open function no instance service is created, so this run does not offer to
    // take addresses from others.
    if (open)
        m_instance =
            sys::InstanceService::create(m_bus, SingleInstance::busName(),
                                         [alive = std::weak_ptr<bool>(m_alive),
                                          open = std::move(open)](const std::vector<std::string>& addresses) {
                                             if (!alive.lock())
                                                 return;
                                             open(addresses);
                                             ui::Application::shared().raise();
                                         });
    // This handler and the next hold their own shared references to the services, so resetting the
    // members alone would not release them.
    now.setStatusHandler([mpris = m_mpris](const sys::MediaStatus& status) {
        showInTitle(status);
        mpris->update(status);
    });
    now.setPlayingHandler([inhibitor = m_inhibitor](bool playing) {
        inhibitor->setInhibited(playing, foundation::tr(kInhibitReason));
    });
}

DesktopServices::~DesktopServices() {
    auto& now = NowPlaying::shared();
    // Cleared first: this drops the handlers' references, and no status or playing change can
    // arrive while the services are taken down.
    now.setStatusHandler(nullptr);
    now.setPlayingHandler(nullptr);
    if (!m_bus) {
        // Without a bus the application itself was keeping the screen awake, so a lesson still
        // playing must not leave that on.
        ui::Application::shared().keepScreenAwake(false);
        return;
    }
    // The notifier is shared across the program and was made from this bus, so it is withdrawn
    // before the bus goes.
    sys::DesktopNotifier::setShared(nullptr);
    m_instance.reset();
    m_appearance.reset();
    m_accessibility.reset(); // off the accessibility bus before the views go
    m_inhibitor.reset();     // gives a held screen saver back
    m_mpris.reset();
    m_bus.reset(); // the bus sends what is queued and closes
}
