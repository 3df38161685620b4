#include "modules/QvNowPlaying.h"

#include "platform/foundation/RunLoop.h"
#include "player/NowPlaying.h"

// The module is whole (owned by a shared pointer) only once made: its handler is set at
// the module's set-up on the main queue.
foundation::Dictionary QvNowPlaying::constantsToExport() {
    foundation::RunLoop::assertOnMainThread("QvNowPlaying::constantsToExport");
    std::weak_ptr<QvNowPlaying> weak = weakSelf<QvNowPlaying>();
    NowPlaying::shared().setStepHandler(shared_from_this(), [weak](bool next, const std::string& lesson,
                                                                   const std::string& url) {
        if (auto self = weak.lock())
            self->sendEventWithName(next ? "Next" : "Previous",
                                    {{"lesson", foundation::Value(lesson)}, {"url", foundation::Value(url)}});
    });
    return {};
}
