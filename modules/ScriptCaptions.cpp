#include "modules/ScriptCaptions.h"

namespace script_captions {

namespace {

std::string text(const foundation::Value& value) {
    return value.isText() && value.text().find('\0') == std::string::npos ? value.text() : std::string();
}

bool isAddress(const std::string& url) {
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0 || url.rfind("file://", 0) == 0 ||
           (!url.empty() && url.front() == '/');
}

} // namespace

std::vector<Captions::Track> tracks(const foundation::Value& list) {
    std::vector<Captions::Track> out;
    if (!list.isArray())
        return out;
    for (const auto& entry : list.array()) {
        Captions::Track track{text(entry["url"]), text(entry["language"]), text(entry["label"])};
        if (!isAddress(track.url))
            continue;
        if (track.label.empty())
            track.label = !track.language.empty() ? track.language : "字幕 " + std::to_string(out.size() + 1);
        out.push_back(std::move(track));
    }
    return out;
}

std::string shown(const foundation::Value& options) {
    return text(options["subtitle"]);
}

} // namespace script_captions
