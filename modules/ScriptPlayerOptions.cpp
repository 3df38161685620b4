/*
 * Copies the options both players share into a PlayerOptions, leaving chapters, now-playing fields
 * and captions to their own readers.
 */
#include "modules/ScriptPlayerOptions.h"

#include "modules/ScriptCaptions.h"
#include "modules/ScriptChapters.h"
#include "modules/ScriptNowPlaying.h"

using foundation::Value;

namespace script_player_options {

void read(const Value& given, const std::string& shownTitle, PlayerOptions& options) {
    // A missing, negative or NaN start leaves the caller's value alone; lesson, chapters and
    // audio_only likewise change only when given, while the now-playing fields and skip_silence
    // are overwritten on each call.
    if (const Value& at = given["start_at"]; at.isNumber() && at.doubleValue() >= 0)
        options.startAt = at.doubleValue();
    if (const Value& lesson = given["lesson"]; lesson.isText())
        options.lesson = lesson.text();
    if (const Value& chapters = given["chapters"]; chapters.isArray())
        options.chapters = script_chapters::from(chapters);
    options.nowPlaying = script_now_playing::from(given, shownTitle);
    options.skipSilenceOffered = given["skip_silence"].boolValue();
    if (const Value& audioOnly = given["audio_only"]; !audioOnly.isNull())
        options.audioOnly = audioOnly.boolValue();
    // Without captions in the options the whole group stays as the caller set it.
    if (script_captions::given(given)) {
        options.captions.given = true;
        options.captions.tracks = script_captions::tracks(given["subtitles"]);
        options.captions.shown = script_captions::shown(given);
        options.captions.withStreams = script_captions::withStreams(given);
    }
}

} // namespace script_player_options
