#pragma once
// QvPlayerController: plays one media address on the whole screen, in landscape only.
// Over the engine's picture it stacks the watermark label, a loading spinner, the control
// overlay (full-screen mode, starting hidden), the gesture surface and the seek panel. It
// resumes every address where the learner last left it: whole seconds in the settings,
// keyed by the address without its query. It sends nothing back to its opener. Its
// engine, resume position, watermark movement and error alert are its PlayerSession's.
//
// Thread: main thread only: made, given its options, presented and released there.
// Owned by whoever presents it (and the opener keeps its last one until it opens the next). While shown it takes the keys (PlayerKeys: f, q,
// escape and backspace close it) and the mouse wheel over the picture (the volume).

#include "platform/ui/ViewController.h"
#include "player/PlayerSession.h"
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

    // Set by the opener before presentation.
    const std::string& playUrl() const { return m_playUrl; }
    void setPlayUrl(std::string url) { m_playUrl = std::move(url); }
    std::int32_t waterType() const { return m_waterType; }
    void setWaterType(std::int32_t type) { m_waterType = type; }
    const std::optional<std::string>& waterString() const { return m_waterString; }
    void setWaterString(std::optional<std::string> text) { m_waterString = std::move(text); }
    // Where the lesson starts instead of its stored position (the script's start_at).
    void setStartAt(std::optional<double> seconds);
    // The lesson's identity (the script's "lesson"), under which its place and speed are kept.
    void setLesson(std::string lesson) { m_lesson = std::move(lesson); }
    // What the desktop's now-playing panel shows of the lesson (see NowPlaying).
    void setNowPlaying(NowPlayingInfo info) { m_nowPlaying = std::move(info); }
    // The lesson's caption files and the one shown (see PlayerSession::setCaptions).
    void setCaptions(std::vector<Captions::Track> tracks, std::string shown, bool withStreams = false) {
        m_captionTracks = std::move(tracks);
        m_captionShown = std::move(shown);
        m_captionStreams = withStreams;
    }
    const std::shared_ptr<SubtitleView>& subtitleView() const { return m_subtitleView; }
    // The script offers skipping silence (see PlayerSession::setSkipSilenceOffered).
    void setSkipSilenceOffered(bool offered) { m_skipSilenceOffered = offered; }
    // The script offers listening without the picture, on from the start when `on` (see
    // QvPlayerView::setAudioOnlyOffered).
    void setAudioOnlyOffered(bool offered, bool on) {
        m_audioOnlyOffered = offered;
        m_audioOnlyAtStart = offered && on;
    }
    // The audio picture, shown while listening without the picture; none before the view loads.
    const std::shared_ptr<ui::ImageView>& audioPicture() const { return m_audioPicture; }
    // The script's chapters for this lesson (in place of the media's own).
    void setChapters(std::vector<media::Chapter> chapters) { m_chapters = std::move(chapters); }
    // Told where the lesson was when the player closes (its media opened), before the
    // engine is shut down: the script's report_close.
    void setOnClose(std::function<void(double position, double duration)> onClose) { m_onClose = std::move(onClose); }
    // Told the chapter being played whenever it changes (also the first, as the media
    // opens; -1 before the first chapter), with the lesson's chapters.
    using ChapterHandler = std::function<void(int index, const std::vector<media::Chapter>& chapters)>;
    void setOnChapter(ChapterHandler onChapter) { m_onChapter = std::move(onChapter); }

    // None before the view loads, or without an address.
    std::shared_ptr<media::PlaybackEngine> player() const;
    std::shared_ptr<ui::Label> waterLabel() const;
    std::shared_ptr<ui::ActivityIndicatorView> indicator() const;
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

    std::string m_playUrl;
    std::int32_t m_waterType = 0;
    std::optional<std::string> m_waterString;

    std::shared_ptr<PlayerSession> m_session; // made when the view loads
    std::shared_ptr<QvControlView> m_mediaControl;
    std::shared_ptr<SubtitleView> m_subtitleView = SubtitleView::create();
    std::shared_ptr<PlayerGestureControl> m_gestures;
    std::unique_ptr<PlayerKeys> m_keys; // taken while the player is shown
    std::optional<double> m_startAt;
    std::string m_lesson;
    NowPlayingInfo m_nowPlaying;
    std::vector<Captions::Track> m_captionTracks;
    bool m_captionStreams = false;
    bool m_skipSilenceOffered = false;
    bool m_audioOnlyOffered = false;
    bool m_audioOnlyAtStart = false;
    std::shared_ptr<ui::ImageView> m_audioPicture;
    bool m_soundAlone = false; // the media has no picture
    std::string m_captionShown;
    std::vector<media::Chapter> m_chapters;
    std::function<void(double position, double duration)> m_onClose;
    ChapterHandler m_onChapter;
};
