#include "player/PlayerSession.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/PlaybackEngine.h"
#include "platform/media/SubtitleLoader.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Device.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/ViewController.h"
#include "player/CaptionMemory.h"
#include "player/PlayTools.h"
#include "player/PlayerLog.h"
#include "player/QvControlView.h"
#include "player/watermark_ctrl.h"
#include "util/HWToolBox.h"

#include <algorithm>
#include <cmath>
#include <utility>

using foundation::LogLevel;
using foundation::Notification;
using foundation::NotificationCenter;
using foundation::RunLoop;

namespace {

constexpr double kKeepEndSeconds = 3; // an embedded lesson left this near its end starts again

const char* const kObserved[] = {
    media::kPlaybackLoadStateDidChangeNotification,
    media::kPlaybackDidFinishNotification,
    media::kPlaybackIsPreparedToPlayDidChangeNotification,
    media::kPlaybackStateDidChangeNotification,
};

} // namespace

std::shared_ptr<PlayerSession> PlayerSession::create(Settings settings, std::weak_ptr<Client> client) {
    RunLoop::assertOnMainThread("PlayerSession");
    return std::shared_ptr<PlayerSession>(new PlayerSession(std::move(settings), std::move(client)));
}

media::PlaybackOptions PlayerSession::engineOptions(Kind kind) {
    auto options = media::PlaybackOptions::defaultOptions();
    if (kind == Kind::Embedded)
        options.setPlayerOptionIntValue(1, "enable-accurate-seek");
    return options;
}

PlayerSession::PlayerSession(Settings settings, std::weak_ptr<Client> client)
    : m_settings(std::move(settings))
    , m_client(std::move(client)) {
    const bool embedded = m_settings.kind == Kind::Embedded;
    media::PlaybackEngine::setLogReport(false);
    media::PlaybackEngine::setLogLevel(8);
    media::PlaybackEngine::checkIfFFmpegVersionMatch(true);
    m_engine = media::PlaybackEngine::create(m_settings.address, engineOptions(m_settings.kind));
    if (m_engine) {
        m_engine->setScalingMode(1);
        m_engine->setShouldAutoplay(true);
    }

    m_waterLabel = ui::Label::create({-100, -100, embedded ? 150.0 : 100.0, 60});
    m_waterLabel->setTextColor(m_settings.waterColor);
    m_waterLabel->setFont(ui::Font::systemFont(m_settings.waterFontSize));

    m_indicator = ui::ActivityIndicatorView::create(ui::Device::currentDevice().systemMajorVersion() >= 13
                                                        ? ui::ActivityIndicatorView::kStyleLarge
                                                        : ui::ActivityIndicatorView::kStyleWhiteLarge);
    m_indicator->startAnimating();
}

PlayerSession::~PlayerSession() {
    if (m_playbackWatch)
        m_playbackWatch->invalidate();
    if (m_captionWatch)
        m_captionWatch->invalidate();
    WatermarkClaims::shared().release(this);
    NotificationCenter::defaultCenter().removeObserver(this);
}

void PlayerSession::begin() {
    RunLoop::assertOnMainThread("PlayerSession::begin");
    observe();
    if (m_engine) {
        // Where the lesson starts is known before it opens: it opens there, exactly.
        m_engine->setStartPosition(startPosition());
        m_engine->prepareToPlay();
    }
    NowPlaying::shared().sessionBegan(shared_from_this());
}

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
    WatermarkClaims::shared().release(this);
    NowPlaying::shared().sessionEnded(this);
}

void PlayerSession::setCaptions(std::vector<Captions::Track> tracks, const std::string& shown, bool withStreams) {
    m_captions.setTracks(std::move(tracks));
    m_captionStreams = withStreams;
    m_captionWish = CaptionMemory(m_nowPlaying.course).chosen().value_or(shown);
    chooseCaptions(m_captions.find(m_captionWish));
    if (m_prepared)
        addCaptionStreams();
}

void PlayerSession::addCaptionStreams() {
    if (!m_captionStreams || !m_engine)
        return;
    if (m_captions.addStreams(m_engine->address(), m_engine->subtitleStreams()))
        captionTracksAdded();
    // An HLS lesson's caption renditions are in its master playlist, read off the main thread.
    if (media::HlsCaptions::isPlaylistAddress(m_engine->address()))
        media::SubtitleLoader::listHls(m_engine->address(),
                                       [weak = weak_from_this()](std::vector<media::HlsCaptions::Rendition> found) {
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

void PlayerSession::learnerChoseCaptions(int index) {
    chooseCaptions(index);
    CaptionMemory(m_nowPlaying.course).setChosen(m_captions.nameOf(m_captions.chosen()));
}

void PlayerSession::offerCaptions(QvControlView& overlay) {
    std::vector<std::string> labels;
    for (const auto& track : m_captions.tracks())
        labels.push_back(track.label);
    overlay.setCaptionChoices(std::move(labels), m_captions.chosen(),
                              [weak = weak_from_this()](int index) {
                                  if (auto self = weak.lock())
                                      self->learnerChoseCaptions(index);
                              });
}

namespace {
constexpr const char* kSkipSilence = "QvSkipSilence";
}

void PlayerSession::setSkipSilenceOffered(bool offered) {
    m_skipSilenceOffered = offered;
    if (offered && m_engine && foundation::UserDefaults::standardUserDefaults().boolForKey(kSkipSilence))
        m_engine->setSkipsSilence(true);
}

void PlayerSession::offerSkipSilence(QvControlView& overlay) {
    overlay.setSwitch(QvControlView::Switch::SkipSilence, m_skipSilenceOffered, m_engine && m_engine->skipsSilence(),
                      [weak = weak_from_this()](bool on) {
                          if (auto self = weak.lock())
                              self->setSkipsSilence(on);
                      });
}

void PlayerSession::setSkipsSilence(bool on) {
    RunLoop::assertOnMainThread("PlayerSession::setSkipsSilence");
    if (!m_skipSilenceOffered)
        return;
    foundation::UserDefaults::standardUserDefaults().setBool(on, kSkipSilence);
    if (m_engine)
        m_engine->setSkipsSilence(on);
}

void PlayerSession::setAudioOnlyOffered(bool offered, bool on) {
    m_audioOnlyOffered = offered;
    m_audioOnly = offered && on;
    if (offered)
        applyAudioOnly();
}

void PlayerSession::offerAudioOnly(QvControlView& overlay) {
    overlay.setSwitch(QvControlView::Switch::AudioOnly, m_audioOnlyOffered, m_audioOnly,
                      [weak = weak_from_this()](bool listen) {
                          if (auto self = weak.lock()) {
                              self->m_audioOnly = listen;
                              self->applyAudioOnly();
                          }
                      });
}

void PlayerSession::applyAudioOnly() {
    RunLoop::assertOnMainThread("PlayerSession::applyAudioOnly");
    if (m_engine) {
        m_engine->setPicturesOn(!m_audioOnly); // before the media opened: again once it has
        m_engine->view()->setHidden(m_audioOnly && !m_engine->picturesOn()); // not the last picture, frozen
    }
    if (auto client = m_client.lock())
        client->sessionAudioOnly(m_audioOnly);
}

void PlayerSession::chooseCaptions(int index) {
    RunLoop::assertOnMainThread("PlayerSession::chooseCaptions");
    std::weak_ptr<PlayerSession> weak = weak_from_this();
    m_captions.choose(index, [weak](const std::string& why) {
        auto self = weak.lock();
        auto client = self ? self->m_client.lock() : nullptr;
        if (!client)
            return;
        if (!why.empty())
            client->sessionCaptionsFailed(why);
        client->sessionCaptionsChanged();
    });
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
    if (!m_captionWatch)
        m_captionWatch = foundation::Timer::scheduledTimer(foundation::seconds(kCaptionLookSeconds), true,
                                                           [weak](foundation::Timer&) {
                                                               if (auto s = weak.lock())
                                                                   s->lookAtCaptions();
                                                           });
}

// The captions shown go with the watch that showed them.
void PlayerSession::stopCaptionWatch() {
    auto watch = std::exchange(m_captionWatch, nullptr);
    if (!watch)
        return;
    watch->invalidate();
    if (auto client = m_client.lock())
        client->sessionCaptions("");
}

void PlayerSession::lookAtCaptions() {
    auto client = m_client.lock();
    if (!client || !m_engine || m_engine->isShutDown())
        return;
    if (m_captions.cuesTrack() < 0) { // the track could not be had
        stopCaptionWatch();
        return;
    }
    const double now = placePlayed();
    if (std::isnan(now))
        return;
    client->sessionCaptions(m_captions.markupAt(now));
    if (const int cue = m_captions.cueAt(now); cue != m_cueShown) {
        m_cueShown = cue;
        client->sessionCueChanged(cue);
    }
}

void PlayerSession::applySpeed(float rate) {
    if (auto client = m_client.lock())
        client->sessionRestoredSpeed(rate);
    else if (m_engine)
        m_engine->setPlaybackRate(rate);
    m_memory.setSpeed(rate);
}

void PlayerSession::settlePosition() {
    if (m_engine && m_prepared && !m_settled) {
        if (m_settings.kind == Kind::Embedded &&
            m_engine->currentPlaybackTime() >= m_engine->duration() - kKeepEndSeconds)
            clearPosition();
        else
            savePosition();
    }
    m_settled = true;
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
                               foundation::log(LogLevel::Debug, player_log::loadStateLine(s->m_engine->loadState()));
                       });
    center.addObserver(shared_from_this(), media::kPlaybackStateDidChangeNotification, sender,
                       [weak](const Notification&) {
                           if (auto s = weak.lock())
                               foundation::log(LogLevel::Debug,
                                               player_log::playbackStateLine(s->m_engine->playbackState()));
                       });
}

void PlayerSession::stopObserving() {
    m_observing = false;
    for (const char* name : kObserved)
        NotificationCenter::defaultCenter().removeObserver(this, name);
}

void PlayerSession::prepared(const Notification&) {
    foundation::log(LogLevel::Debug, "mediaIsPreparedToPlayDidChange");
    m_prepared = true;
    m_indicator->stopAnimating();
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
    std::erase_if(chapters, [](const media::Chapter& c) { return !std::isfinite(c.start) || c.start < 0; });
    std::stable_sort(chapters.begin(), chapters.end(),
                     [](const media::Chapter& a, const media::Chapter& b) { return a.start < b.start; });
    m_scriptChapters = std::move(chapters);
    m_chapter = -2;
    if (m_prepared)
        watchPlayback();
}

const std::vector<media::Chapter>& PlayerSession::chapters() const {
    if (!m_scriptChapters.empty() || !m_engine)
        return m_scriptChapters;
    return m_engine->chapters();
}

int PlayerSession::chapterAt(double seconds) const {
    return media::chapterIndexAt(chapters(), seconds);
}

void PlayerSession::watchPlayback() {
    if (auto old = std::exchange(m_playbackWatch, nullptr))
        old->invalidate();
    if ((chapters().empty() && !m_watched.isActive()) || !m_engine)
        return;
    std::weak_ptr<PlayerSession> weak = weak_from_this();
    lookAtPlayback();
    m_playbackWatch = foundation::Timer::scheduledTimer(foundation::seconds(0.5), true, [weak](foundation::Timer&) {
        if (auto s = weak.lock())
            s->lookAtPlayback();
    });
}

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
    m_watched.observe(now, m_engine->isPlaying(), m_engine->seekCount(), m_engine->duration());
    if (std::isnan(now))
        return;
    const int chapter = chapterAt(now);
    if (chapter == m_chapter)
        return;
    m_chapter = chapter;
    if (auto client = m_client.lock())
        client->sessionChapterChanged(chapter);
}

void PlayerSession::finished(const Notification& notification) {
    m_indicator->stopAnimating();
    const int reason = player_log::finishReason(notification);
    auto client = m_client.lock();
    switch (reason) {
    case media::FinishReasonPlaybackEnded:
        // Played to the end: the last look was up to half a second before it.
        m_watched.observe(m_engine->duration(), false, m_engine->seekCount(), m_engine->duration());
        if (m_settings.kind == Kind::Embedded)
            clearPosition();
        if (client)
            client->sessionEnded();
        foundation::log(LogLevel::Debug, player_log::finishReasonName(reason));
        break;
    case media::FinishReasonPlaybackError:
        foundation::log(LogLevel::Warn, "playbackPlayBackDidFinish: playback error for ", m_settings.address);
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
    const std::string path = address.substr(0, address.find('?'));
    if (kind == Kind::FullScreen)
        return path;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::int64_t PlayerSession::readPosition() const {
    if (auto kept = m_memory.position())
        return *kept;
    return storedPosition(m_settings.address, m_settings.kind);
}

std::int64_t PlayerSession::storedPosition(const std::string& address, Kind kind) {
    return foundation::UserDefaults::standardUserDefaults().integerForKey(resumeKey(address, kind));
}

double PlayerSession::startPosition() const {
    return m_startAt ? std::max(0.0, *m_startAt) : static_cast<double>(readPosition());
}

void PlayerSession::savePosition() {
    const std::string key = resumeKey(m_settings.address, m_settings.kind);
    if (key.empty() || !m_engine)
        return;
    const auto seconds = static_cast<std::int64_t>(std::trunc(m_engine->currentPlaybackTime()));
    foundation::UserDefaults::standardUserDefaults().setInteger(seconds, key);
    m_memory.setPosition(seconds);
}

void PlayerSession::clearPosition() {
    if (!m_engine)
        return;
    foundation::UserDefaults::standardUserDefaults().setInteger(0, resumeKey(m_settings.address, m_settings.kind));
    m_memory.setPosition(0);
}

// ---- the watermark ------------------------------------------------------------------------------

bool PlayerSession::hasWaterMark() const {
    return m_settings.waterType != 0 && m_settings.waterString && *m_settings.waterString != "undefined";
}

void PlayerSession::showWaterMark(const std::shared_ptr<ui::View>& area, ui::EdgeInsets clear) {
    if (!hasWaterMark())
        return;
    m_waterArea = area;
    m_waterClear = clear;
    m_waterLabel->setText(*m_settings.waterString);
    // The full-screen watermark is one line; the embedded one wraps at its width.
    m_waterLabel->setNumberOfLines(m_settings.kind == Kind::Embedded ? 0 : 1);
    m_waterLabel->sizeToFit();
    std::weak_ptr<PlayerSession> weak = weak_from_this();
    WatermarkClaims::shared().claim({this,
                                     m_settings.kind == Kind::FullScreen ? WatermarkClaims::Layer::FullScreen
                                                                         : WatermarkClaims::Layer::Embedded,
                                     [weak] {
                                         if (auto s = weak.lock())
                                             s->moveWaterMark();
                                     }});
}

void PlayerSession::moveWaterMark() {
    auto area = m_waterArea.lock();
    if (!area || !hasWaterMark())
        return;
    const ui::Font font = ui::Font::systemFont(m_settings.waterFontSize);
    ui::Size size;
    if (m_settings.kind == Kind::Embedded)
        size = {150, HWToolBox::getHeightByWidth(100, *m_settings.waterString, font)};
    else
        size = ui::TextLayout::measure(*m_settings.waterString, font, 0, 1);
    ui::Rect band = area->bounds();
    // Off the controls when there is room for the label between them (margins included).
    const double height = band.height() - m_waterClear.top - m_waterClear.bottom;
    if (height >= size.height + 2 * watermark_ctrl::kMargin)
        band = {m_waterClear.left, m_waterClear.top, band.width() - m_waterClear.left - m_waterClear.right, height};
    PlayTools::initWaterMark(static_cast<int>(m_settings.waterType), band.width(), band.height(), size.width,
                             size.height, &PlayTools::labelCallback, m_waterLabel, band.origin);
}

// ---- the error alert --------------------------------------------------------------------------------

void PlayerSession::showAlert(std::function<std::shared_ptr<ui::ViewController>()> presenter, const std::string& message,
                              std::function<void()> accepted) {
    foundation::DispatchQueue::main()->async(
        [weak = weak_from_this(), presenter = std::move(presenter), message, accepted = std::move(accepted)] {
            if (!weak.lock())
                return;
            auto owner = presenter();
            if (!owner) {
                foundation::log(LogLevel::Warn, "player: no controller to show \"", message, "\"");
                return;
            }
            auto alert = ui::AlertController::create("提示", message, ui::AlertControllerStyle::Alert);
            alert->addAction({"确定", ui::AlertActionStyle::Cancel, [accepted](const ui::AlertAction&) {
                                  if (accepted)
                                      accepted();
                              }});
            owner->presentViewController(alert, true);
        });
}
