/*
 * Reads the captions part of a player's options into tracks, a chosen track and view settings, and
 * turns the caption model back into script values. Text that is missing or of the wrong type
 * becomes an empty string and a list of the wrong type an empty list, so bad input drops out
 * without an error. The options reader asks given() first and only then calls tracks(), shown()
 * and withStreams(). On the way back, toValue() carries the first page of cues, built by the same
 * cuesPage() that makes the later ones.
 */
#include "modules/ScriptCaptions.h"
#include "platform/foundation/Language.h"

#include "platform/foundation/Log.h"
#include "player/SubtitleView.h"

namespace script_captions {

namespace {

// Text holding a NUL is dropped whole, as if it were missing, so callers need to test only for
// empty.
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
        // The number counts the tracks kept so far, not the entries read: if the first entry has
        // no address and the second has neither label nor language, the second becomes number 1.
        if (track.label.empty())
            track.label = !track.language.empty()
                              ? track.language
                              : foundation::fill(foundation::tr("Captions {number}"),
                                                 {{"number", std::to_string(out.size() + 1)}});
        out.push_back(std::move(track));
    }
    return out;
}

std::string shown(const foundation::Value& options) {
    return text(options["subtitle"]);
}

bool withStreams(const foundation::Value& options) {
    return options["embedded_subtitles"].boolValue();
}

bool given(const foundation::Value& options) {
    // An empty array still counts as given, as does one whose entries all get left out.
    return options["subtitles"].isArray() || withStreams(options);
}

void applyStyle(const foundation::Value& options, SubtitleView& view) {
    if (const auto& size = options["subtitle_size"]; !size.isNull()) {
        // A size that is not text gives an empty name here, so it ends in the warning and the view
        // keeps its size.
        const std::string name = text(size);
        if (name == "small")
            view.setSize(SubtitleView::Size::Small);
        else if (name == "medium")
            view.setSize(SubtitleView::Size::Medium);
        else if (name == "large")
            view.setSize(SubtitleView::Size::Large);
        else
            foundation::log(foundation::LogLevel::Warn, "subtitle_size is small, medium or large; not ",
                            size.description());
    }
    if (const auto& box = options["subtitle_background"]; !box.isNull())
        view.setBackground(box.boolValue());
}

foundation::Value toValue(const Captions& captions) {
    foundation::Array tracks;
    for (const auto& track : captions.tracks())
        tracks.push_back(foundation::Value(foundation::Dictionary{
            {"language", foundation::Value(track.language)}, {"label", foundation::Value(track.label)}}));
    // The count covers the whole track, while the cues stop at one page: 4500 cues give a count of
    // 4500 and 2000 cues, and the script can ask for the rest from 2000 and 4000.
    const std::size_t count = captions.isLoaded() ? captions.cues().size() : 0;
    return foundation::Value(foundation::Dictionary{
        {"tracks", foundation::Value(std::move(tracks))},
        {"chosen", foundation::Value(captions.chosen())},
        {"cuesOf", foundation::Value(captions.cuesTrack())},
        {"loaded", foundation::Value(captions.isLoaded())},
        {"count", foundation::Value(static_cast<std::int64_t>(count))},
        {"cues", count ? cuesPage(captions.cues(), 0) : foundation::Value(foundation::Array{})}});
}

foundation::Value cuesPage(const std::vector<media::SubtitleCue>& cues, std::size_t from) {
    foundation::Array page;
    // A start past the end makes `to` smaller than `from`; the test in reserve() keeps that
    // unsigned difference from wrapping, and the page comes out empty.
    const std::size_t to = std::min(cues.size(), from + kCuePage);
    page.reserve(to > from ? to - from : 0);
    for (std::size_t i = from; i < to; ++i)
        page.push_back(foundation::Value(foundation::Dictionary{{"start", foundation::Value(cues[i].start)},
                                                                {"end", foundation::Value(cues[i].end)},
                                                                {"text", foundation::Value(cues[i].text)}}));
    return foundation::Value(std::move(page));
}

} // namespace script_captions
