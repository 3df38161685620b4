#pragma once
// PlayerModules: the script's way to open the full-screen player (startPlayerEx, with an
// address, a title and a watermark) and the demo player on the built-in sample lesson
// (startPlayer). Each call builds a new player controller on the main queue and presents
// it, full screen, above the top-most screen. Nothing goes back to the script unless it
// asks with report_close: then "PlayerClosed" says where the lesson was when it closed.
//
// Thread: methods on the module's queue; controllers are made, presented and released on
// the main queue, and so is the module (ModuleList::add). One per runtime.

#include "platform/script/NativeModule.h"

#include <memory>
#include <mutex>
#include <utility>

namespace ui {
class ViewController;
}

class PlayerModules : public script::NativeModule {
public:
    ~PlayerModules() override;
    std::string className() const override { return "PlayerModules"; }
    std::vector<std::pair<std::string, Method>> methods() override;
    std::vector<std::string> nameFields(const std::string&) const override { return {"url"}; }
    // With report_close, a player tells where the lesson was when it closes; a script that
    // listens hears the chapter being played as it changes ("PlayerChapter").
    std::vector<std::string> supportedEvents() const override { return {"PlayerClosed", "PlayerChapter"}; }

    void startPlayerEx(const foundation::Value& options);
    void startPlayer();

    // The controller of the latest call (kept until the next one replaces it).
    std::shared_ptr<ui::ViewController> playerController() const;
    // The top of the chain of presented controllers from the application's window; a
    // controller on its way out (its dismissal under way) is not counted.
    static ui::ViewController* topMostController();
    // Where the demo player's sample lesson lives.
    static std::string sampleLessonPath();

private:
    void openPlayer(const foundation::Value& options);
    void present(std::shared_ptr<ui::ViewController> controller);
    mutable std::mutex m_lock; // guards m_playerController (read by tests on the main thread)
    std::shared_ptr<ui::ViewController> m_playerController;
};
