// qvplayer: the application. It runs the launch sequence, loads the script application
// (its bundle) and shows its root view, in a window when there is a display and
// off-screen otherwise.

#include "platform/media/RenderView.h"
#include "platform/system/CrashReporter.h"
#include "platform/ui/HeadlessHost.h"
#include "platform/ui/WindowHost.h"
#include "shell/CommandLine.h"
#include "shell/EndSignals.h"
#include "shell/LaunchTrace.h"
#include "shell/Session.h"

#include <cstdio>
#include <cstdlib>

namespace {

std::unique_ptr<ui::Host> makeHost(const CommandLine& line) {
    const ui::Size size{line.width, line.height};
    if (!line.wantsWindow())
        return std::make_unique<ui::HeadlessHost>(size);
    auto window = std::make_unique<ui::WindowHost>("qvplayer", size);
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
    std::string automationSource, error;
    auto launch = line.prepareLaunch(automationSource, error);
    if (!launch)
        return failWith(error);
    auto host = makeHost(line);
    if (!host)
        return 1;
    ui::Host::catchEndSignals();
    interruptScriptsOnEndSignals();

    const int exitCode = Session(*host, line, std::move(*launch), std::move(automationSource)).run();
    sys::CrashReporter::shared().finish();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exitCode);
}
