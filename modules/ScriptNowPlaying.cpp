#include "modules/ScriptNowPlaying.h"

namespace script_now_playing {

namespace {

std::string text(const foundation::Value& value) {
    // A NUL would cut the text on the bus: the text goes whole or not at all.
    return value.isText() && value.text().find('\0') == std::string::npos ? value.text() : std::string();
}

} // namespace

NowPlayingInfo from(const foundation::Value& options, const std::string& shownTitle) {
    NowPlayingInfo info;
    info.title = text(options["title"]);
    if (info.title.empty() && shownTitle.find('\0') == std::string::npos)
        info.title = shownTitle;
    info.course = text(options["course"]);
    const std::string artwork = text(options["artwork"]);
    if (artwork.rfind("http://", 0) == 0 || artwork.rfind("https://", 0) == 0 ||
        artwork.rfind("file://", 0) == 0 || (!artwork.empty() && artwork.front() == '/'))
        info.artwork = artwork;
    info.hasNext = options["has_next"].boolValue();
    info.hasPrevious = options["has_previous"].boolValue();
    return info;
}

} // namespace script_now_playing
