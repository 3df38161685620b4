/*
 * Opens players for the script: each call hops to the main queue, builds a controller there and
 * ends in present, which keeps it as the latest one and shows it. openPlayer fills the controller
 * from the script's options and hangs the close and chapter events on it before it is shown. The
 * queued blocks and the event hooks hold the module weakly, so a call or an event that arrives
 * after the module has gone does nothing. m_lock guards only the pointer to the latest controller,
 * not the controller itself.
 */
#include "modules/PlayerModules.h"

#include "modules/DemoPlayerController.h"
#include "modules/ScriptCaptions.h"
#include "modules/ScriptChapters.h"
#include "modules/ScriptPlayerOptions.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URLEscaping.h"
#include "platform/ui/Application.h"
#include "platform/ui/ApplicationDelegate.h"
#include "platform/ui/Image.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "player/QvPlayerController.h"

using foundation::Value;

// The methods capture a bare this, so the returned table must not be called after the module has
// gone.
std::vector<std::pair<std::string, script::NativeModule::Method>> PlayerModules::methods() {
    return {{"startPlayerEx", [this](const Value& options) { startPlayerEx(options); }},
            {"startPlayer", [this](const Value&) { startPlayer(); }}};
}

PlayerModules::~PlayerModules() {
    // The last player goes with the module, on the main thread (see ModuleList::add).
    foundation::RunLoop::assertOnMainThread("PlayerModules::~PlayerModules");
}

// Returns a shared pointer copied under the lock, so the caller's controller stays alive even if
// the next call replaces it meanwhile.
std::shared_ptr<ui::ViewController> PlayerModules::playerController() const {
    std::lock_guard guard(m_lock);
    return m_playerController;
}

ui::ViewController* PlayerModules::topMostController() {
    auto delegate = ui::Application::shared().delegate();
    auto window = delegate ? delegate->window() : nullptr;
    return window ? window->topMostController() : nullptr;
}

std::string PlayerModules::sampleLessonPath() {
    return ui::Image::resourceDirectory() + "/sample-lesson.mp4";
}

void PlayerModules::startPlayerEx(const Value& options) {
    // Controllers are made, replaced and released on the main thread only.
    foundation::DispatchQueue::main()->async([weak = weakSelf<PlayerModules>(), options] {
        if (auto self = weak.lock())
            self->openPlayer(options);
    });
}

void PlayerModules::openPlayer(const Value& options) {
    foundation::RunLoop::assertOnMainThread("PlayerModules::openPlayer");
    {
        const Value& url = options["url"];
        const std::string waterMark = options["water_mark"].description();
        // Parsed from the text form, so that a number and a text holding the same number take one
        // path.
        const int waterType = Value(options["water_type"].description()).intValue();
        const Value& name = options["name"];

        auto controller = QvPlayerController::create();
        controller->setWaterType(waterType);
        controller->setWaterString(waterMark);
        if (url.isText()) {
            // The player gets the escaped address, while the events below carry the script's own
            // text. For an address with a space, the player sees %20 and the script gets the space
            // back, so it can match the event to its call.
            controller->setPlayUrl(foundation::stringByAddingPercentEscapes(url.text()));
        } else {
            // No address to play: the player opens without an engine, says "视频错误" and
            // closes; nothing is stored under an empty key.
            foundation::log(foundation::LogLevel::Warn, "startPlayerEx: no \"url\" text in ",
                            options.description());
        }
        controller->setTitle(name.isNull() ? std::string() : name.description());
        // Taken after the setters above and put back whole, so that the further options are added
        // to the address, title and watermark instead of replacing them. Moving this block above
        // the setters would change what read starts from.
        PlayerOptions taken = controller->options();
        script_player_options::read(options, controller->title(), taken);
        controller->setOptions(std::move(taken));
        script_captions::applyStyle(options, *controller->subtitleView());
        // Needs both report_close and an address in text form, since the event names the lesson by
        // its address.
        if (options["report_close"].boolValue() && url.isText())
            controller->setOnClose(
                [weak = weakSelf<PlayerModules>(), address = url.text()](double position, double duration) {
                    if (auto self = weak.lock())
                        self->sendEventWithName("PlayerClosed", {{"url", Value(address)},
                                                                 {"position", Value(position)},
                                                                 {"duration", Value(duration)}});
                });
        // The chapter being played, to a script that listens (the embedded player's onChapter).
        controller->setOnChapter([weak = weakSelf<PlayerModules>(),
                                  address = url.isText() ? url.text() : std::string()](int index,
                                                                                       const auto& chapters) {
            // The listener check comes before the chapters are turned into script values, so that
            // work is spared when nobody listens. Without an address in text form, "url" is empty
            // here.
            auto self = weak.lock();
            if (self && self->hasListeners())
                self->sendEventWithName("PlayerChapter", {{"url", Value(address)},
                                                          {"index", Value(index)},
                                                          {"chapters", script_chapters::toValue(chapters)}});
        });
        present(controller);
    }
}

void PlayerModules::startPlayer() {
    foundation::DispatchQueue::main()->async([weak = weakSelf<PlayerModules>()] {
        if (auto self = weak.lock())
            self->present(DemoPlayerController::create(sampleLessonPath()));
    });
}

void PlayerModules::present(std::shared_ptr<ui::ViewController> controller) {
    foundation::RunLoop::assertOnMainThread("PlayerModules::present");
    // Declared outside the locked block so that the old controller is released after m_lock is let
    // go. Its destructor may run code that calls playerController, and taking this mutex twice on
    // one thread would deadlock.
    std::shared_ptr<ui::ViewController> previous;
    {
        std::lock_guard guard(m_lock);
        previous = std::exchange(m_playerController, controller);
    }
    previous.reset(); // here, on the main thread
    // Looked up only after the old controller was released, so that the top is the one that holds
    // at the moment of presenting.
    ui::ViewController* top = topMostController();
    // The new controller is already stored at this point: without a window it is not shown, but
    // playerController still returns it until the next call.
    if (!top) {
        foundation::log(foundation::LogLevel::Warn, "player: no window to present from");
        return;
    }
    // The style is read when the presentation begins, so it must be set before the call below.
    controller->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
    top->presentViewController(controller, true);
}
