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
// picture (the volume). Its engine, resume position, chapters and captions are its
// PlayerSession's, made from its options with it.
//
// Thread: main thread only. Owned by its host (the view component) through shared_ptr;
// the delegate is held weakly. A pending watermark refresh keeps it alive until it ran.

#include "platform/ui/Color.h"
#include "platform/ui/View.h"
#include "player/ControlViewDelegate.h"
#include "player/PlayerOptions.h"
#include "player/PlayerSession.h"
#include "player/PlayerViewDelegate.h"
#include "player/PlayerWaterMark.h"
#include "player/SubtitleView.h"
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
    // Builds everything from `options` (its kind becomes embedded); plays nothing until start().
    static std::shared_ptr<QvPlayerView> create(PlayerOptions options);
    // The same with only these options.
    static std::shared_ptr<QvPlayerView>
    initPalyWithPlayUrl(const std::string& playUrl, const std::string& playTitle, std::int64_t waterType,
                        const std::optional<std::string>& waterString, bool isAudio,
                        std::int64_t waterFontSize, const std::optional<ui::Color>& waterFontColor,
                        bool canShot);
    ~QvPlayerView() override;
    PlayerKeys* keys() const { return m_keys.get(); }
    std::string className() const override { return "QvPlayerView"; }

    void start();
    void stop();
    // Takes the full screen as the overlay's button does (event 10003), unless it has it.
    void enterFullScreen();
    const Captions& captions() const { return m_session->captions(); }
    // The mouse over the player (its bar, where the gesture surface is not): the controls show.
    bool hoverMoved(ui::Point pointInSelf) override;
    const std::shared_ptr<SubtitleView>& subtitleView() const { return m_subtitleView; }
    std::shared_ptr<PlayerViewDelegate> delegatePlayerView() const { return m_delegatePlayerView.lock(); }
    // The delegate hears the captions as they stand at once (the session took them up
    // before it was set), then of every change.
    void setDelegatePlayerView(std::weak_ptr<PlayerViewDelegate> delegate);

    bool canShot() const { return m_options.canShot; }
    bool isFullScreen() const { return m_isFullScreen; }
    bool isAudio() const { return m_isAudio; }
    bool isStopped() const { return m_session->isSettled(); }
    std::shared_ptr<media::PlaybackEngine> player() const { return m_session->engine(); }
    const PlayerOptions& options() const { return m_options; }
    const std::string& playUrl() const { return m_options.address; }
    const std::string& playTitle() const { return m_options.title; }
    std::int64_t waterType() const { return m_options.waterMark.type; }
    const std::optional<std::string>& waterString() const { return m_options.waterMark.text; }
    std::optional<ui::Color> waterFontColor() const { return m_options.waterMark.color; }
    std::int64_t waterFontSize() const { return static_cast<std::int64_t>(m_options.waterMark.fontSize); }
    const std::shared_ptr<ui::Label>& waterLabel() const { return m_waterMark->label(); }
    const std::shared_ptr<ui::ImageView>& audioPicture() const { return m_audioPicture; }
    const std::shared_ptr<QvControlView>& mediaControl() const { return m_mediaControl; }
    const std::shared_ptr<PlayerGestureControl>& gestures() const { return m_gestures; }
    const std::shared_ptr<ZYLButton>& gestureControlView() const;
    const std::shared_ptr<ui::ActivityIndicatorView>& indicator() const { return m_indicator; }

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
    void sessionLoading(bool loading) override;
    void sessionChapterChanged(int index) override;
    void sessionCaptions(const std::string& markup) override;
    void sessionCaptionsFailed(const std::string& why) override;
    void sessionCaptionsChanged() override;
    void sessionCueChanged(int index) override;
    void sessionAudioOnly(bool on) override;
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

    PlayerOptions m_options;
    bool m_isFullScreen = false;
    bool m_isAudio = false; // the options', or sound alone once the media opened
    std::weak_ptr<PlayerViewDelegate> m_delegatePlayerView;
    std::shared_ptr<PlayerSession> m_session; // made with the view, before anything else
    std::shared_ptr<PlayerWaterMark> m_waterMark;
    std::shared_ptr<ui::ActivityIndicatorView> m_indicator;
    std::shared_ptr<ui::ImageView> m_audioPicture;
    std::shared_ptr<QvControlView> m_mediaControl;
    std::shared_ptr<SubtitleView> m_subtitleView = SubtitleView::create();
    std::shared_ptr<PlayerGestureControl> m_gestures;
    std::unique_ptr<PlayerKeys> m_keys; // taken from start() to stop()
};
