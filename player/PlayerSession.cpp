/*
 * Runs one lesson on one playback engine, from the place it was left to the saving of the place
 * where it stops. create() makes the engine and applies the options, begin() observes it and opens
 * the media, prepared() restores speed and captions and starts the looks, and end() records, saves
 * and shuts down. A repeating half-second timer follows chapters and the stretches played; a
 * one-shot timer that sets itself again follows the captions. News goes to a client held weakly,
 * and timers and callbacks hold the session weakly too.
 */
#include "player/PlayerSession.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/PlaybackEngine.h"
#include "platform/media/SubtitleLoader.h"
#include "player/CaptionMemory.h"
#include "player/PlayerLog.h"

#include <algorithm>
#include <cmath>
#include <utility>

using foundation::LogLevel;
using foundation::Notification;
using foundation::NotificationCenter;
using foundation::RunLoop;

namespace {

constexpr double kKeepEndSeconds = 3; // an embedded lesson left this near its end starts again
constexpr const char* kSkipSilence = "QvSkipSilence";

// stopObserving() removes these names one by one, so each notification that observe() registers
// for has to be listed here.
const char* const kObserved[] = {
    media::kPlaybackLoadStateDidChangeNotification,
    media::kPlaybackDidFinishNotification,
    media::kPlaybackIsPreparedToPlayDidChangeNotification,
    media::kPlaybackStateDidChangeNotification,
};

} // namespace

std::shared_ptr<PlayerSession> PlayerSession::create(const PlayerOptions& options,
                                                     std::weak_ptr<Client> client) {
    RunLoop::assertOnMainThread("PlayerSession");
    // Two steps are needed: takeUp() may choose captions, which takes weak_from_this(), and that
    // is empty until a shared_ptr owns the session.
    std::shared_ptr<PlayerSession> session(new PlayerSession(options, std::move(client)));
    session->takeUp(options);
    return session;
}

// The two kinds differ in one option; a full-screen player opens with the defaults.
media::PlaybackOptions PlayerSession::engineOptions(Kind kind) {
    auto options = media::PlaybackOptions::defaultOptions();
    if (kind == Kind::Embedded)
        options.setPlayerOptionIntValue(1, "enable-accurate-seek");
    return options;
}

// m_watched takes its lesson from m_memory, so m_memory has to be declared before it in the class.
// The engine may come back null, which is why the methods test m_engine before using it.
PlayerSession::PlayerSession(const PlayerOptions& options, std::weak_ptr<Client> client)
    : m_kind(options.kind)
    , m_address(options.address)
    , m_client(std::move(client))
    , m_startAt(options.startAt)
    , m_memory(options.lesson)
    , m_watched(m_memory.lesson())
    , m_nowPlaying(options.nowPlaying) {
    // These three are static calls that concern every engine, and they are made before this one is
    // created.
    media::PlaybackEngine::setLogReport(false);
    media::PlaybackEngine::setLogLevel(8);
    media::PlaybackEngine::checkIfFFmpegVersionMatch(true);
    m_engine = media::PlaybackEngine::create(m_address, engineOptions(m_kind));
    if (m_engine) {
        m_engine->setScalingMode(1);
        m_engine->setShouldAutoplay(true);
    }
}

void PlayerSession::takeUp(const PlayerOptions& options) {
    if (!options.chapters.empty())
        setChapters(options.chapters);
    m_skipSilenceOffered = options.skipSilenceOffered;
    // The stored wish counts only where the lesson offers the switch; otherwise the engine is left
    // as it is.
    if (m_skipSilenceOffered && m_engine &&
        foundation::UserDefaults::standardUserDefaults().boolForKey(kSkipSilence))
        m_engine->setSkipsSilence(true);
    // The option says two things: having a value means the switch is offered, and the value is its
    // first position.
    if (options.audioOnly) {
        m_audioOnlyOffered = true;
        m_audioOnly = *options.audioOnly;
        applyAudioOnly();
    }
    if (options.captions.given)
        setCaptions(options.captions.tracks, options.captions.shown, options.captions.withStreams);
}

// Stops the timers and drops the observers even when end() was not called. It neither saves the
// position nor shuts the engine down, so the owner has to call end() for that.
PlayerSession::~PlayerSession() {
    RunLoop::assertOnMainThread("PlayerSession::~PlayerSession");
    if (m_playbackWatch)
        m_playbackWatch->invalidate();
    if (m_captionWatch)
        m_captionWatch->invalidate();
    NotificationCenter::defaultCenter().removeObserver(this);
}

void PlayerSession::begin() {
    RunLoop::assertOnMainThread("PlayerSession::begin");
    // Observing comes before prepareToPlay(), so that news of the opening finds its handlers in
    // place.
    observe();
    if (m_engine) {
        // Where the lesson starts is known before it opens: it opens there, exactly.
        m_engine->setStartPosition(startPosition());
        m_engine->prepareToPlay();
    }
    NowPlaying::shared().sessionBegan(shared_from_this());
}

// The order matters: the last stretch is recorded and the position saved while the engine can
// still tell its time, and only then is it shut down. The timers go first, so no look runs in
// between.
void PlayerSession::end() {
    RunLoop::assertOnMainThread("PlayerSession::end");
    if (auto watch = std::exchange(m_playbackWatch, nullptr))
        watch->invalidate();
    if (auto watch = std::exchange(m_captionWatch, nullptr))
        watch->invalidate();
    // What played since the last look counts (a look at a stopped player writes what is
    // unwritten); once shut down the engine reads 0.
    if (m_engine && m_prepared && !m_engine->isShutDown())
        m_watched.observe(placePlayed(), false, m_engine->seekCount(), m_engine->duration());
    else
        m_watched.flush();
    settlePosition();
    if (m_engine)
        m_engine->shutdown();
    stopObserving();
    NowPlaying::shared().sessionEnded(this);
}

void PlayerSession::setCaptions(std::vector<Captions::Track> tracks, const std::string& shown,
                                bool withStreams) {
    m_captions.setTracks(std::move(tracks));
    m_captionStreams = withStreams;
    // What the learner chose earlier for this course goes before what the script names. The wish
    // is kept, because its track may join the list only later.
    m_captionWish = CaptionMemory(m_nowPlaying.course).chosen().value_or(shown);
    chooseCaptions(m_captions.find(m_captionWish));
    // Once the media is open, prepared() has already run and will not add the streams for these
    // tracks, so it is done here.
    if (m_prepared)
        addCaptionStreams();
}

void PlayerSession::addCaptionStreams() {
    if (!m_captionStreams || !m_engine)
        return;
    // The media's own streams are known at once, the playlist's renditions only later. The client
    // can therefore hear of new tracks twice.
    if (m_captions.addStreams(m_engine->address(), m_engine->subtitleStreams()))
        captionTracksAdded();
    // An HLS lesson's caption renditions are in its master playlist, read off the main thread.
    if (media::HlsCaptions::isPlaylistAddress(m_engine->address()))
        media::SubtitleLoader::listHls(
            m_engine->address(), [weak = weak_from_this()](std::vector<media::HlsCaptions::Rendition> found) {
                auto self = weak.lock();
                if (self && self->m_captions.addRenditions(found))
                    self->captionTracksAdded();
            });
}

void PlayerSession::captionTracksAdded() {
    // The wished-for track may be one of the new ones; with captions off, the first track
    // (for the transcript) may be new too.
    if (m_captions.chosen() < 0)
        chooseCaptions(m_captions.find(m_captionWish));
    else if (auto client = m_client.lock())
        client->sessionCaptionsChanged();
}

PlayerSession::Choices PlayerSession::choices() const {
    Choices choices;
    for (const auto& track : m_captions.tracks())
        choices.captionTracks.push_back(track.label);
    choices.captionChosen = m_captions.chosen();
    choices.skipSilenceOffered = m_skipSilenceOffered;
    // Read from the engine, which holds the real state of the switch; without an engine it counts
    // as off.
    choices.skipsSilence = m_skipSilenceOffered && m_engine && m_engine->skipsSilence();
    choices.audioOnlyOffered = m_audioOnlyOffered;
    choices.audioOnly = m_audioOnly;
    return choices;
}

void PlayerSession::choose(const Choice& choice) {
    RunLoop::assertOnMainThread("PlayerSession::choose");
    switch (choice.kind) {
    case Choice::Kind::Captions:
        chooseCaptions(choice.track);
        // Stores the track that m_captions holds as chosen after the call, not the index asked
        // for. A name still fits when streams joining the list change what an index stands for.
        CaptionMemory(m_nowPlaying.course).setChosen(m_captions.nameOf(m_captions.chosen()));
        break;
    case Choice::Kind::SkipSilence:
        setSkipsSilence(choice.on);
        break;
    case Choice::Kind::AudioOnly:
        if (!m_audioOnlyOffered)
            return;
        m_audioOnly = choice.on;
        applyAudioOnly();
        break;
    case Choice::Kind::Speed:
        // Only remembers the speed and does not set the engine's rate. The captions are looked at
        // again because their wait was worked out from the rate.
        m_memory.setSpeed(choice.rate);
        captionsMayHaveMoved();
        break;
    }
}

void PlayerSession::setSkipsSilence(bool on) {
    if (!m_skipSilenceOffered)
        return;
    // One setting under one key, so the next session that offers the switch starts with it too.
    foundation::UserDefaults::standardUserDefaults().setBool(on, kSkipSilence);
    if (m_engine)
        m_engine->setSkipsSilence(on);
}

// Runs again from prepared() when the pictures are off, so the client can be told the same state
// twice and has to bear it.
void PlayerSession::applyAudioOnly() {
    RunLoop::assertOnMainThread("PlayerSession::applyAudioOnly");
    if (m_engine)
        m_engine->setPicturesOn(!m_audioOnly); // before the media opened: again once it has
    if (auto client = m_client.lock())
        client->sessionAudioOnly(m_audioOnly);
}

// A negative choice means captions are off, yet cues may still be held for a transcript. So two
// things are tested apart: chosen() decides whether the text shown is cleared, cuesTrack() whether
// the watch runs.
void PlayerSession::chooseCaptions(int index) {
    RunLoop::assertOnMainThread("PlayerSession::chooseCaptions");
    std::weak_ptr<PlayerSession> weak = weak_from_this();
    m_captions.choose(index, [weak](const std::string& why) {
        auto self = weak.lock();
        auto client = self ? self->m_client.lock() : nullptr;
        if (!client)
            return;
        // A failure is told before the change, so the client hears the reason first and then reads
        // the new state.
        if (!why.empty())
            client->sessionCaptionsFailed(why);
        client->sessionCaptionsChanged();
        if (self->m_captionWatch) // the cues are in: the first one may be under way
            self->lookAtCaptions();
    });
    // Forgets the old track's cue. If both tracks were at their cue 4, the next look would
    // otherwise see no change and the client would not hear of it.
    m_cueShown = -1;
    if (auto client = m_client.lock()) {
        client->sessionCaptionsChanged();
        if (m_captions.chosen() < 0)
            client->sessionCaptions(""); // off: the captions shown go at once
    }
    // The watch follows the cues held, shown or only listed in a transcript.
    if (m_captions.cuesTrack() < 0) {
        stopCaptionWatch();
        return;
    }
    // A watch already set is left to run; only a missing one is started.
    if (!m_captionWatch)
        scheduleCaptionLook(kCaptionLookSeconds);
}

// The timer fires once, and lookAtCaptions() sets the next one. Dropping the one before keeps a
// single look pending, however often this is called.
void PlayerSession::scheduleCaptionLook(double delay) {
    if (m_captionWatch)
        m_captionWatch->invalidate();
    m_captionWatch = foundation::Timer::scheduledTimer(foundation::seconds(delay), false,
                                                       [weak = weak_from_this()](foundation::Timer&) {
                                                           if (auto s = weak.lock())
                                                               s->lookAtCaptions();
                                                       });
}

// Looks at once instead of waiting for a timer set for the old place or rate. Without a watch
// there are no cues to follow.
void PlayerSession::captionsMayHaveMoved() {
    if (m_captionWatch)
        lookAtCaptions();
}

// The captions shown go with the watch that showed them.
void PlayerSession::stopCaptionWatch() {
    // Clears the member first, and goes on only if there was a watch, so the empty text is sent
    // once and not at each further call.
    auto watch = std::exchange(m_captionWatch, nullptr);
    if (!watch)
        return;
    watch->invalidate();
    if (auto client = m_client.lock())
        client->sessionCaptions("");
}

void PlayerSession::lookAtCaptions() {
    auto client = m_client.lock();
    // Returns without setting another timer, which ends the chain of looks once the client or the
    // engine is gone.
    if (!client || !m_engine || m_engine->isShutDown())
        return;
    if (m_captions.cuesTrack() < 0) { // the track could not be had
        stopCaptionWatch();
        return;
    }
    const double now = placePlayed();
    if (std::isnan(now)) { // a seek under way: its end is news of its own
        scheduleCaptionLook(kCaptionLongestWait);
        return;
    }
    client->sessionCaptions(m_captions.markupAt(now));
    // The text above is sent at each look, the cue's number only when it differs from the last one
    // told.
    if (const int cue = m_captions.cueAt(now); cue != m_cueShown) {
        m_cueShown = cue;
        client->sessionCueChanged(cue);
    }
    // Next when a cue comes or goes, by the media's clock at its rate, just after it; the
    // longest wait catches what is not news (a jump over silence, a clock that drifts).
    double wait = kCaptionLongestWait;
    const double rate = m_engine->playbackRate();
    // The distance to the next change is in media time, so it is divided by the rate: with the
    // change at 12 s, the place at 10 s and a rate of 2, the wait is 1 s plus kCaptionLateBy. The
    // limits keep it from being too short or too long. A paused player gets the longest wait.
    if (m_engine->isPlaying() && rate > 0)
        wait = std::clamp((m_captions.nextChangeAfter(now) - now) / rate + kCaptionLateBy,
                          kCaptionShortestWait, kCaptionLongestWait);
    scheduleCaptionLook(wait);
}

// With a client, the new rate is handed to it; only without one is the engine set directly. The
// caption look comes last, since it divides by the rate in force.
void PlayerSession::applySpeed(float rate) {
    if (auto client = m_client.lock())
        client->sessionRestoredSpeed(rate);
    else if (m_engine)
        m_engine->setPlaybackRate(rate);
    m_memory.setSpeed(rate);
    captionsMayHaveMoved();
}

void PlayerSession::settlePosition() {
    // Media that did not open leaves the stored position alone, as its time would say nothing
    // about where the learner was.
    if (m_engine && hasOpened() && !m_settled) {
        // An embedded lesson of 600 s left at 598 s is past 597 and starts again from 0; left at
        // 590 s it is saved as 590. A full-screen one is saved wherever it stands.
        if (m_kind == Kind::Embedded &&
            m_engine->currentPlaybackTime() >= m_engine->duration() - kKeepEndSeconds)
            clearPosition();
        else
            savePosition();
    }
    // Set even when nothing was saved, so a second call cannot write a position read from an
    // engine already shut down.
    m_settled = true;
}

bool PlayerSession::hasOpened() const {
    // The engine may be prepared before its notification has reached prepared(), so it is asked
    // directly as well.
    return m_prepared || (m_engine && !m_engine->isShutDown() && m_engine->isPreparedToPlay());
}

void PlayerSession::togglePlayback() {
    if (!m_engine)
        return;
    if (m_engine->isPlaying())
        m_engine->pause();
    else
        m_engine->play();
}

// ---- the engine's news -------------------------------------------------------------------

void PlayerSession::observe() {
    // A second registration would run each handler twice. As nothing is registered without an
    // engine, the handlers use m_engine with no test.
    if (!m_engine || m_observing)
        return;
    m_observing = true;
    std::weak_ptr<PlayerSession> weak = weak_from_this();
    auto& center = NotificationCenter::defaultCenter();
    const foundation::Value sender(m_engine);
    center.addObserver(shared_from_this(), media::kPlaybackIsPreparedToPlayDidChangeNotification, sender,
                       [weak](const Notification& n) {
                           if (auto s = weak.lock())
                               s->prepared(n);
                       });
    center.addObserver(shared_from_this(), media::kPlaybackDidFinishNotification, sender,
                       [weak](const Notification& n) {
                           if (auto s = weak.lock())
                               s->finished(n);
                       });
    center.addObserver(shared_from_this(), media::kPlaybackLoadStateDidChangeNotification, sender,
                       [weak](const Notification&) {
                           if (auto s = weak.lock())
                               foundation::log(LogLevel::Debug,
                                               player_log::loadStateLine(s->m_engine->loadState()));
                       });
    center.addObserver(
        shared_from_this(), media::kPlaybackStateDidChangeNotification, sender, [weak](const Notification&) {
            auto s = weak.lock();
            if (!s)
                return;
            foundation::log(LogLevel::Debug, player_log::playbackStateLine(s->m_engine->playbackState()));
            s->captionsMayHaveMoved(); // played, paused, or landed after a seek
        });
}

void PlayerSession::stopObserving() {
    m_observing = false;
    for (const char* name : kObserved)
        NotificationCenter::defaultCenter().removeObserver(this, name);
}

// m_prepared is set first, because captions or chapters given by the client during the calls below
// depend on it. The speed is restored before sessionPrepared(). The client is locked anew for each
// call, since it may go away during one of them.
void PlayerSession::prepared(const Notification&) {
    foundation::log(LogLevel::Debug, "mediaIsPreparedToPlayDidChange");
    m_prepared = true;
    if (auto client = m_client.lock())
        client->sessionLoading(false);
    m_engine->setStartPosition(startPosition()); // an engine opened ahead may have opened elsewhere
    if (auto rate = m_memory.speed())
        if (auto client = m_client.lock())
            client->sessionRestoredSpeed(*rate);
    if (auto client = m_client.lock())
        client->sessionPrepared();
    if (m_audioOnly)
        applyAudioOnly();
    addCaptionStreams();
    watchPlayback();
}

// ---- chapters ------------------------------------------------------------------------------

void PlayerSession::setChapters(std::vector<media::Chapter> chapters) {
    // Besides having no place in the lesson, a start that is not a number would break the ordering
    // the sort relies on.
    std::erase_if(chapters, [](const media::Chapter& c) { return !std::isfinite(c.start) || c.start < 0; });
    // A stable sort keeps chapters with the same start in the order they were given.
    std::stable_sort(chapters.begin(), chapters.end(),
                     [](const media::Chapter& a, const media::Chapter& b) { return a.start < b.start; });
    m_scriptChapters = std::move(chapters);
    // No chapter has this index, so the next look tells the client its chapter even if the number
    // is the same as in the old list.
    m_chapter = -2;
    if (m_prepared)
        watchPlayback();
}

// The script's chapters replace the media's as a whole; the two are not mixed. With no engine the
// member's empty list is returned, so the reference is valid in each case. Do not keep it across
// setChapters().
const std::vector<media::Chapter>& PlayerSession::chapters() const {
    if (!m_scriptChapters.empty() || !m_engine)
        return m_scriptChapters;
    return m_engine->chapters();
}

int PlayerSession::chapterAt(double seconds) const {
    return media::chapterIndexAt(chapters(), seconds);
}

void PlayerSession::watchPlayback() {
    // The old timer stops before the test below, so a lesson whose chapters were taken away is not
    // looked at any longer.
    if (auto old = std::exchange(m_playbackWatch, nullptr))
        old->invalidate();
    if ((chapters().empty() && !m_watched.isActive()) || !m_engine)
        return;
    std::weak_ptr<PlayerSession> weak = weak_from_this();
    // A first look now spares the client half a second without its chapter.
    lookAtPlayback();
    m_playbackWatch =
        foundation::Timer::scheduledTimer(foundation::seconds(0.5), true, [weak](foundation::Timer&) {
            if (auto s = weak.lock())
                s->lookAtPlayback();
        });
}

// Answers not-a-number during a seek, which callers test for before they use the place. The engine
// must be there: it is used without a test.
double PlayerSession::placePlayed() const {
    const int state = m_engine->playbackState();
    // While a seek is under way the place read is the one being left.
    if (state == media::PlaybackStateSeekingForward || state == media::PlaybackStateSeekingBackward)
        return std::nan("");
    return m_engine->currentPlaybackTime();
}

void PlayerSession::lookAtPlayback() {
    if (!m_engine || m_engine->isShutDown())
        return;
    const double now = placePlayed();
    // The recorder gets each look, also one in the middle of a seek, while the chapter below needs
    // a real place.
    m_watched.observe(now, m_engine->isPlaying(), m_engine->seekCount(), m_engine->duration());
    if (std::isnan(now))
        return;
    const int chapter = chapterAt(now);
    if (chapter == m_chapter)
        return;
    // Kept before the client is told, so a look started from its handler does not report the same
    // chapter again.
    m_chapter = chapter;
    if (auto client = m_client.lock())
        client->sessionChapterChanged(chapter);
}

void PlayerSession::finished(const Notification& notification) {
    const int reason = player_log::finishReason(notification);
    auto client = m_client.lock();
    // However playback finished, the loading sign has to go.
    if (client)
        client->sessionLoading(false);
    switch (reason) {
    case media::FinishReasonPlaybackEnded:
        // Played to the end: the last look was up to half a second before it.
        m_watched.observe(m_engine->duration(), false, m_engine->seekCount(), m_engine->duration());
        // The next opening then starts from the beginning. It is done before sessionEnded(), so a
        // client that closes or reopens the lesson there finds the position cleared.
        if (m_kind == Kind::Embedded)
            clearPosition();
        if (client)
            client->sessionEnded();
        foundation::log(LogLevel::Debug, player_log::finishReasonName(reason));
        break;
    case media::FinishReasonPlaybackError:
        // An error leaves the stored position as it was, so the lesson can be tried again from
        // there.
        foundation::log(LogLevel::Warn, "playbackPlayBackDidFinish: playback error for ", m_address);
        if (client)
            client->sessionFailed();
        break;
    default:
        foundation::log(LogLevel::Debug, player_log::finishReasonName(reason));
        break;
    }
}

// ---- the resume position --------------------------------------------------------------------

std::string PlayerSession::resumeKey(const std::string& address, Kind kind) {
    // What follows "?" may differ from one opening to the next, so it is no part of the key. From
    // "media/a/one.mp4?t=5" a full-screen player keeps "media/a/one.mp4" and an embedded one
    // "one.mp4".
    const std::string path = address.substr(0, address.find('?'));
    if (kind == Kind::FullScreen)
        return path;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::int64_t PlayerSession::readPosition() const {
    // The lesson's own memory goes before the one kept by address, and a position of 0 there
    // counts as an answer.
    if (auto kept = m_memory.position())
        return *kept;
    return storedPosition(m_address, m_kind);
}

std::int64_t PlayerSession::storedPosition(const std::string& address, Kind kind) {
    return foundation::UserDefaults::standardUserDefaults().integerForKey(resumeKey(address, kind));
}

double PlayerSession::startPosition() const {
    // The script's start wins over the stored position, and a negative one becomes 0. Both begin()
    // and prepared() ask here, so they agree on the place.
    return m_startAt ? std::max(0.0, *m_startAt) : static_cast<double>(readPosition());
}

void PlayerSession::savePosition() {
    const std::string key = resumeKey(m_address, m_kind);
    if (key.empty() || !m_engine)
        return;
    // The fraction is dropped, so 83.9 s is kept as 83 and the lesson resumes a moment before
    // where it stopped, not after.
    const auto seconds = static_cast<std::int64_t>(std::trunc(m_engine->currentPlaybackTime()));
    foundation::UserDefaults::standardUserDefaults().setInteger(seconds, key);
    // Both places are written; readPosition() asks this one first, and an old value left here
    // would hide the new one.
    m_memory.setPosition(seconds);
}

// Writes 0 in both places, for the same reason as in savePosition(): a position left in the
// lesson's memory would still be used.
void PlayerSession::clearPosition() {
    if (!m_engine)
        return;
    foundation::UserDefaults::standardUserDefaults().setInteger(0, resumeKey(m_address, m_kind));
    m_memory.setPosition(0);
}
