#include "modules/PlayerModules.h"

#include "modules/DemoPlayerController.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/URLEscaping.h"
#include "platform/ui/Application.h"
#include "platform/ui/ApplicationDelegate.h"
#include "platform/ui/Image.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "player/QvPlayerController.h"

using foundation::Value;

QV_EXPORT_MODULE(PlayerModules)

std::vector<std::pair<std::string, script::NativeModule::Method>> PlayerModules::methods() {
    return {{"startPlayerEx", [this](const Value& options) { startPlayerEx(options); }},
            {"startPlayer", [this](const Value&) { startPlayer(); }}};
}

std::shared_ptr<ui::ViewController> PlayerModules::playerController() const {
    std::lock_guard guard(m_lock);
    return m_playerController;
}

ui::ViewController* PlayerModules::topMostController() {
    auto delegate = ui::Application::shared().delegate();
    auto window = delegate ? delegate->window() : nullptr;
    ui::ViewController* top = window ? window->rootViewController().get() : nullptr;
    while (top && top->presentedViewController())
        top = top->presentedViewController();
    return top;
}

std::string PlayerModules::sampleLessonPath() {
    return ui::Image::resourceDirectory() + "/sample-lesson.mp4";
}

void PlayerModules::startPlayerEx(const Value& options) {
    const Value& url = options["url"];
    const std::string waterMark = options["water_mark"].description();
    const int waterType = Value(options["water_type"].description()).intValue();
    const Value& name = options["name"];

    auto controller = QvPlayerController::create();
    controller->setWaterType(waterType);
    controller->setWaterString(waterMark);
    if (url.isText()) {
        controller->setPlayUrl(foundation::stringByAddingPercentEscapes(url.text()));
    } else {
        // No address to play: the player opens without an engine, says "视频错误" and
        // closes; nothing is stored under an empty key.
        foundation::log(foundation::LogLevel::Warn, "startPlayerEx: no \"url\" text in ", options.description());
    }
    controller->setTitle(name.isNull() ? std::string() : name.description());
    present(controller);
}

void PlayerModules::startPlayer() {
    present(DemoPlayerController::create(sampleLessonPath()));
}

void PlayerModules::present(std::shared_ptr<ui::ViewController> controller) {
    {
        std::lock_guard guard(m_lock);
        m_playerController = controller;
    }
    foundation::DispatchQueue::main()->async([controller] {
        ui::ViewController* top = topMostController();
        if (!top) {
            foundation::log(foundation::LogLevel::Warn, "player: no window to present from");
            return;
        }
        controller->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
        top->presentViewController(controller, true);
    });
}
