#pragma once
// QvNowPlaying: the desktop's next and previous (media keys, the now-playing panel) for
// the script, which knows the course's order: the event "Next" or "Previous" with the
// player in front's {lesson, url}, sent only for a player whose options said there is
// one (has_next / has_previous).
//
// Thread: set up on the main queue, where its step handler runs. One per runtime; the
// handler lives as long as the module.

#include "platform/script/NativeModule.h"

#include <memory>

class QvNowPlaying : public script::NativeModule {
public:
    std::string className() const override { return "QvNowPlaying"; }
    foundation::Dictionary constantsToExport() override;
    std::vector<std::string> supportedEvents() const override { return {"Next", "Previous"}; }
    std::vector<std::pair<std::string, Method>> methods() override { return {}; }
};
