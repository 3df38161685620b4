#pragma once
// QvPlayerView: a player inside an area of a script screen. It stacks the engine's
// picture, the watermark label, an animated picture for audio-only media, the control
// overlay (embedded mode, with the snapshot button when asked), the gesture surface and
// a spinner. It never resizes itself or turns the screen: a full-screen request from the
// overlay and every orientation change flip its full-screen flag and are reported to its
// delegate as numbered events; the host decides the layout. It remembers where the
// learner stopped, keyed by the media file's name. From start() to stop() it takes the
// keys when no player above it does (PlayerKeys: f and, in full screen, escape toggle
// the full-screen state as the overlay's button does) and the mouse wheel over the
// picture (the volume). Its engine, resume position,
// watermark movement and error alert are its PlayerSession's.
//
// Thread: main thread only. Owned by its host (the view component) through shared_ptr;
// the delegate is held weakly. A pending watermark refresh keeps it alive until it ran.

#include "platform/ui/Color.h"
#include "platform/ui/View.h"
#include "player/ControlViewDelegate.h"
#include "player/PlayerSession.h"
#include "player/SubtitleView.h"
#include "player/PlayerViewDelegate.h"
#include "player/ZYLButtonDelegate.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace foundation {
struct Notification;
}
namespace media {
class PlaybackEngine;
}
namespace ui {
class ActivityIndicatorView;
class Image;
class ImageView;
class Label;
} // namespace ui

class PlayerGestureControl;
class PlayerKeys;
class QvControlView;
class ZYLButton;

class QvPlayerView : public ui::View,
                     public ZYLButtonDelegate,
                     public ControlViewDelegate,
                     public PlayerSession::Client {
public:
    // Builds everything; plays nothing until start().
    static std::shared_ptr<QvPlayerView> initPalyWithPlayUrl(const std::string& playUrl, const std::string& playTitle,
                                                             std::int64_t waterType,
                                                             const std::optional<std::string>& waterString,
                                                             bool isAudio, std::int64_t waterFontSize,
                                                             const std::optional<ui::Color>& waterFontColor,
                                                             bool canShot);
    ~QvPlayerView() override;
    PlayerKeys* keys() const { return m_keys.get(); }
    std::string className() const override { return "QvPlayerView"; }

    void start();
    void stop();
    // Takes the full screen as the overlay's button does (event 10003), unless it has it.
    void enterFullScreen();
    // Where the lesson starts instead of its stored position (the script's start_at).
    void setStartAt(std::optional<double> seconds) { m_session->setStartAt(seconds); }
    // The lesson's identity (the script's "lesson"), under which its place and speed are kept.
    void setLesson(const std::string& lesson) { m_session->setLesson(lesson); }
    // What the desktop's now-playing panel shows of the lesson (see NowPlaying).
    void setNowPlaying(NowPlayingInfo info) { m_session->setNowPlaying(std::move(info)); }
    // The lesson's caption files and the one shown (see PlayerSession::setCaptions).
    void setCaptions(std::vector<Captions::Track> tracks, const std::string& shown, bool withStreams = false) {
        m_session->setCaptions(std::move(tracks), shown, withStreams);
    }
    const Captions& captions() const { return m_session->captions(); }
    // The mouse over the player (its bar, where the gesture surface is not): the controls show.
    bool hoverMoved(ui::Point pointInSelf) override;
    const std::shared_ptr<SubtitleView>& subtitleView() const { return m_subtitleView; }
    // The script offers skipping silence (see PlayerSession::setSkipSilenceOffered).
    void setSkipSilenceOffered(bool offered);
    // The script offers listening without the picture ("仅听声音 Audio only" under the
    // speeds), on from the start when `on`: the engine stops the video and the audio
    // picture takes its place.
    void setAudioOnlyOffered(bool offered, bool on);

    std::shared_ptr<PlayerViewDelegate> delegatePlayerView() const { return m_delegatePlayerView.lock(); }
    void setDelegatePlayerView(std::weak_ptr<PlayerViewDelegate> delegate) {
        m_delegatePlayerView = std::move(delegate);
    }

    bool canShot() const { return m_canShot; }
    bool isFullScreen() const { return m_isFullScreen; }
    bool isAudio() const { return m_isAudio; }
    bool isStopped() const { return m_session->isSettled(); }
    std::shared_ptr<media::PlaybackEngine> player() const { return m_session->engine(); }
    const std::string& playUrl() const { return m_playUrl; }
    const std::string& playTitle() const { return m_playTitle; }
    std::int64_t waterType() const { return m_waterType; }
    const std::optional<std::string>& waterString() const { return m_waterString; }
    const std::optional<ui::Color>& waterFontColor() const { return m_waterFontColor; }
    std::int64_t waterFontSize() const { return m_waterFontSize; }
    const std::shared_ptr<ui::Label>& waterLabel() const { return m_session->waterLabel(); }
    const std::shared_ptr<ui::ImageView>& audioPicture() const { return m_audioPicture; }
    const std::shared_ptr<QvControlView>& mediaControl() const { return m_mediaControl; }
    const std::shared_ptr<PlayerGestureControl>& gestures() const { return m_gestures; }
    const std::shared_ptr<ZYLButton>& gestureControlView() const;
    const std::shared_ptr<ui::ActivityIndicatorView>& indicator() const { return m_session->indicator(); }

    void hideOrShowControl();
    void palyOrPause();
    void onChangeScreen(bool fullScreen) override;
    void onClickBack() override {}
    void touchesBeganWithPoint(ui::Point point) override;
    void touchesMoveWithPoint(ui::Point point) override;
    void touchesEndWithPoint(ui::Point point) override;

    void deviceOrientationDidChange(const foundation::Notification& notification);
    void sessionEnded() override;
    void sessionFailed() override;
    void sessionRestoredSpeed(float rate) override;
    void sessionPrepared() override;
    void sessionChapterChanged(int index) override;
    void sessionCaptions(const std::string& markup) override;
    void sessionCaptionsFailed(const std::string& why) override;
    void sessionCaptionsChanged() override;
    void sessionCueChanged(int index) override;
    void sessionAudioOnly(bool on) override;
    // The script's chapters for this lesson (in place of the media's own).
    void setChapters(std::vector<media::Chapter> chapters) { m_session->setChapters(std::move(chapters)); }
    std::vector<media::Chapter> chapters() const { return m_session->chapters(); }

    void showWaterMark();
    void showAlertWithMsg(const std::string& message, std::int32_t alertType);
    std::int64_t readProgress() const;
    void saveProgress();
    void clearProgress();
    // The settings key of an address's resume position: the last "/" piece before the query.
    static std::string progressKey(const std::string& playUrl);
    static std::shared_ptr<ui::Image> imageViewLocalGif();

    static constexpr double kWaterMarkRefreshDelay = 1.5;

private:
    QvPlayerView() = default;
    void initPlayer();
    void initMediaControl();
    void initGestureControl();
    void initKeys();
    void sendEvent(std::int32_t type);
    void scheduleWaterMark();

    bool m_canShot = false;
    bool m_isFullScreen = false;
    bool m_isAudio = false;
    std::weak_ptr<PlayerViewDelegate> m_delegatePlayerView;
    std::shared_ptr<PlayerSession> m_session; // made with the view, before anything else
    std::string m_playUrl;
    std::string m_playTitle;
    std::int64_t m_waterType = 0;
    std::optional<std::string> m_waterString;
    std::optional<ui::Color> m_waterFontColor;
    std::int64_t m_waterFontSize = 0;
    std::shared_ptr<ui::ImageView> m_audioPicture;
    std::shared_ptr<QvControlView> m_mediaControl;
    std::shared_ptr<SubtitleView> m_subtitleView = SubtitleView::create();
    std::shared_ptr<PlayerGestureControl> m_gestures;
    std::unique_ptr<PlayerKeys> m_keys; // taken from start() to stop()
};
