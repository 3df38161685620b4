// qvplayer: the application. It runs the launch sequence, loads the script application
// (its bundle) and shows its root view, in a window when there is a display and
// off-screen otherwise.

#include "platform/media/RenderView.h"
#include "platform/system/CrashReporter.h"
#include "platform/ui/HeadlessHost.h"
#include "platform/ui/Screen.h"
#include "platform/ui/WindowHost.h"
#include "shell/CommandLine.h"
#include "shell/EndSignals.h"
#include "shell/LaunchTrace.h"
#include "shell/SampleCourse.h"
#include "shell/Session.h"
#include "shell/SingleInstance.h"
#include "shell/WindowMemory.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Without a display, screenshots show what a desktop user would see: a landscape window.
constexpr ui::Size kHeadlessSize{1280, 800};

std::unique_ptr<ui::WindowHost> makeWindow(const CommandLine& line) {
    // --size is in points; the window is placed in the desktop's pixels.
    const double scale = ui::Screen::mainScreen().scale();
    const ui::Size size{line.width * scale, line.height * scale};
    auto window = std::make_unique<ui::WindowHost>(
        "qvplayer", size.width > 0 ? ui::WindowPlacement{size, {}, false} : WindowMemory::recall());
    if (!window->isOpen()) {
        std::fprintf(stderr, "qvplayer: no window (%s); use --headless\n", window->error().c_str());
        return nullptr;
    }
    window->setVideoPainter(media::RenderView::sdlPainter());
    return window;
}

} // namespace

int main(int argc, char** argv) {
    launchTrace("main");
    CommandLine line;
    if (auto early = line.parse(argc, argv))
        return *early;
    std::vector<AutomationScript> automation;
    std::string error;
    auto launch = line.prepareLaunch(automation, error);
    if (!launch)
        return failWith(error);
    // One run per home: a later start gives what it was given to the first and ends.
    foundation::FileDescriptor instance;
    switch (SingleInstance::claim(line.openAddress, line.newInstance, instance)) {
    case SingleInstance::Outcome::HandedOver:
        sys::CrashReporter::shared().finish();
        return 0;
    case SingleInstance::Outcome::Refused:
        sys::CrashReporter::shared().finish();
        return 1;
    case SingleInstance::Outcome::First:
        break;
    }
    ui::Screen::mainScreen().setScale(line.scale);
    Session::openAhead(line.openAddress);
    const auto sample = SampleCourse::start(launch->launchArguments);
    std::unique_ptr<ui::WindowHost> window;
    std::unique_ptr<ui::HeadlessHost> headless;
    if (line.wantsWindow()) {
        window = makeWindow(line);
        if (!window)
            return 1;
    } else {
        headless = std::make_unique<ui::HeadlessHost>(line.width > 0 ? ui::Size{line.width, line.height}
                                                                     : kHeadlessSize);
    }
    ui::Host& host = window ? static_cast<ui::Host&>(*window) : *headless;
    ui::Host::catchEndSignals();
    interruptScriptsOnEndSignals();

    const int exitCode = Session(host, line, std::move(*launch), std::move(automation)).run();
    // A size forced on the command line is a check's, not the user's choice.
    if (window && line.width <= 0)
        WindowMemory::keep(window->placement());
    sys::CrashReporter::shared().finish();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exitCode);
}
