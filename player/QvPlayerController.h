#pragma once
// QvPlayerController: plays one media address on the whole screen, in landscape only.
// Over the engine's picture it stacks the watermark label, a loading spinner, the control
// overlay (full-screen mode, starting hidden), the gesture surface and the seek panel. It
// resumes every address where the learner last left it: whole seconds in the settings,
// keyed by the address without its query. It sends nothing back to its opener. Its
// engine, resume position, chapters and captions are its PlayerSession's, made from its
// options when the view loads.
//
// Thread: main thread only: made, given its options, presented and released there.
// Owned by whoever presents it (and the opener keeps its last one until it opens the next). While shown it
// takes the keys (PlayerKeys: f, q, escape and backspace close it) and the mouse wheel over the picture (the
// volume).

#include "platform/ui/ViewController.h"
#include "player/PlayerOptions.h"
#include "player/PlayerSession.h"
#include "player/PlayerWaterMark.h"
#include "player/SubtitleView.h"
#include "player/ZYLButtonDelegate.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace media {
class PlaybackEngine;
}
namespace ui {
class ImageView;
class ActivityIndicatorView;
class Label;
} // namespace ui

class PlayerGestureControl;
class PlayerKeys;
class QvControlView;

class QvPlayerController : public ui::ViewController, public ZYLButtonDelegate, public PlayerSession::Client {
public:
    static std::shared_ptr<QvPlayerController> create();
    ~QvPlayerController() override;

    // Set by the opener before presentation: the address, the watermark, and the rest of
    // the options (the title is the controller's own).
    const std::string& playUrl() const { return m_options.address; }
    void setPlayUrl(std::string url) { m_options.address = std::move(url); }
    std::int32_t waterType() const { return static_cast<std::int32_t>(m_options.waterMark.type); }
    void setWaterType(std::int32_t type) { m_options.waterMark.type = type; }
    const std::optional<std::string>& waterString() const { return m_options.waterMark.text; }
    void setWaterString(std::optional<std::string> text) { m_options.waterMark.text = std::move(text); }
    const PlayerOptions& options() const { return m_options; }
    // Replaces every option; the kind stays full screen.
    void setOptions(PlayerOptions options);
    const std::shared_ptr<SubtitleView>& subtitleView() const { return m_subtitleView; }
    // The audio picture, shown while listening without the picture; none before the view loads.
    const std::shared_ptr<ui::ImageView>& audioPicture() const { return m_audioPicture; }
    // Told where the lesson was when the player closes (its media opened), before the
    // engine is shut down: the script's report_close.
    void setOnClose(std::function<void(double position, double duration)> onClose) {
        m_onClose = std::move(onClose);
    }
    // Told the chapter being played whenever it changes (also the first, as the media
    // opens; -1 before the first chapter), with the lesson's chapters.
    using ChapterHandler = std::function<void(int index, const std::vector<media::Chapter>& chapters)>;
    void setOnChapter(ChapterHandler onChapter) { m_onChapter = std::move(onChapter); }

    // None before the view loads, or without an address.
    std::shared_ptr<media::PlaybackEngine> player() const;
    std::shared_ptr<ui::Label> waterLabel() const;
    const std::shared_ptr<ui::ActivityIndicatorView>& indicator() const { return m_indicator; }
    const std::shared_ptr<QvControlView>& mediaControl() const { return m_mediaControl; }
    const std::shared_ptr<PlayerGestureControl>& gestures() const { return m_gestures; }

    unsigned supportedInterfaceOrientations() const override { return ui::MaskLandscape; }
    bool shouldAutorotate() const override { return true; }
    bool prefersHomeIndicatorAutoHidden() const override { return true; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    void hideOrShowControl();
    void palyOrPause();
    void touchesBeganWithPoint(ui::Point point) override;
    void touchesMoveWithPoint(ui::Point point) override;
    void touchesEndWithPoint(ui::Point point) override;

    void sessionFailed() override;
    void sessionRestoredSpeed(float rate) override;
    void sessionPrepared() override;
    void sessionLoading(bool loading) override;
    void sessionChapterChanged(int index) override;
    void sessionCaptions(const std::string& markup) override;
    void sessionCaptionsFailed(const std::string& why) override;
    void sessionCaptionsChanged() override;
    void sessionAudioOnly(bool on) override;

    void showWaterMark();
    void showAlertWithMsg(const std::string& message, std::int32_t alertType);
    std::int64_t readProgress() const;
    void saveProgress();
    // The settings key of an address's resume position: the address before its first "?".
    static std::string progressKey(const std::string& playUrl);

private:
    QvPlayerController() = default;
    void initPlayer();
    void initMediaControl();
    void initGestureControl();
    void initKeys();
    // The audio picture over the black: while listening without the picture, or for sound alone.
    void showAudioPicture(bool shown);

    PlayerOptions m_options;
    std::shared_ptr<PlayerSession> m_session; // made when the view loads
    std::shared_ptr<PlayerWaterMark> m_waterMark;
    std::shared_ptr<ui::ActivityIndicatorView> m_indicator;
    std::shared_ptr<QvControlView> m_mediaControl;
    std::shared_ptr<SubtitleView> m_subtitleView = SubtitleView::create();
    std::shared_ptr<PlayerGestureControl> m_gestures;
    std::unique_ptr<PlayerKeys> m_keys; // taken while the player is shown
    std::shared_ptr<ui::ImageView> m_audioPicture;
    bool m_soundAlone = false; // the media has no picture
    std::function<void(double position, double duration)> m_onClose;
    ChapterHandler m_onChapter;
};
