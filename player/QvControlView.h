#pragma once
// QvControlView: the playback controls drawn over a player: a header (back, title) and a
// bottom bar (play/pause, elapsed time, progress slider, total time, captions for a
// lesson that has some, speed, snapshot, full screen). It reads time from the engine and
// plays, pauses, seeks and sets the rate itself; it tells an embedded host about
// full-screen requests through its delegate.
// Portrait and landscape layouts follow the interface orientation; while visible it
// refreshes twice a second, and it hides itself 10 s after it was last shown. Its shades
// span it whatever its size; sideways on a large screen (a monitor in full screen) its
// header and bar grow with it (barScale), so that times and titles stay readable there.
//
// Thread: main thread only. Owned by its player's view tree; the engine and the delegate
// are held weakly. Delayed refreshes and hides keep it alive until they have run.

#include "platform/foundation/Language.h"
#include "platform/media/Chapter.h"
#include "platform/ui/View.h"
#include "player/ControlViewDelegate.h"
#include "player/OverlayMenus.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace media {
class PlaybackEngine;
}
namespace ui {
class Button;
class GradientLayer;
class Image;
class Label;
} // namespace ui

class QvSlider;
class ChapterTip;
class ChoiceList;
namespace foundation {
class Timer;
}

class QvControlView : public ui::View {
public:
    // The duration is not used (both hosts pass 0).
    static std::shared_ptr<QvControlView>
    initControlWithTitle(const std::string& title, std::int64_t videoDuration,
                         const std::shared_ptr<media::PlaybackEngine>& player, bool isPlayerView,
                         bool canShot);
    ~QvControlView() override;
    std::string className() const override { return "QvControlView"; }

    void showControlPannel();
    void hideControlPannel();
    // Hears the panel show and hide (what keeps clear of the bar looks again).
    void setOnShownChanged(std::function<void()> changed) { m_onShownChanged = std::move(changed); }
    // Shows the panel when hidden, else hides it (a tap on the picture).
    void toggleControlPannel();
    // The learner is around (the mouse moved over the picture or the controls): shows the
    // panel, or keeps it kAutoHideDelay longer.
    void keepControlsShown();
    bool hoverMoved(ui::Point pointInSelf) override;
    bool keyFocusEntered() override;
    void refreshMediaControl();

    // Layouts (the interface orientation picks one).
    void updatePortraitFrame();
    void updateLandScapeFrame();
    void deviceOrientationDidChanged();

    // Actions of its controls.
    void goBackPage();
    void playOrPause();
    void changePlaySpeed();
    // One step down (-1) or up (+1) through the seven speeds in order of rate, staying at
    // the ends; answers the speed's title ("1.5x").
    std::string stepPlaySpeed(int direction);
    // Marks the chapters' starts on the progress bar of a lesson this long; their titles
    // show over the thumb while it is dragged.
    void setChapterMarks(const std::vector<media::Chapter>& chapters, double duration);
    // Shows and applies `rate` when it is one of the seven speeds (a remembered speed).
    void setPlaySpeed(float rate);
    // Hears the speeds the learner chooses (the button, the keys); not setPlaySpeed's.
    void setOnSpeedChosen(std::function<void(float)> onChosen) { m_onSpeedChosen = std::move(onChosen); }
    // Holding the speed button opens the speeds as a list in order of rate (a tap still
    // steps to the next, as it always did). The list open, or none.
    std::shared_ptr<ChoiceList> speedList() const;
    static constexpr double kSpeedHoldSeconds = 0.5;
    // The lesson's caption tracks by label, the one shown (-1: none) and who hears the
    // learner's choice (-1: off). With tracks, a "字幕 CC" button beside the speed button
    // opens them as a list under "关闭 Off"; without, the button takes no room.
    void setCaptionChoices(std::vector<std::string> labels, int chosen, std::function<void(int)> onChosen);
    bool hasCaptionChoices() const;
    int captionChosen() const;
    // The caption list open, or none.
    std::shared_ptr<ChoiceList> captionList() const;
    const std::shared_ptr<ui::Button>& captionsButton() const { return m_captionsButton; }
    // Switches offered under the speeds in the speed list, each marked while on; `changed`
    // hears the learner's switch. Not offered: the list holds the speeds alone.
    using Switch = OverlayMenus::Switch;
    void setSwitch(Switch which, bool offered, bool on, std::function<void(bool)> changed);
    static constexpr const char* kCaptionsTitle = foundation::N_("CC"); // in the catalogue
    // What screen readers call the controls drawn as pictures.
    static constexpr const char* kBackLabel = foundation::N_("Back");
    static constexpr const char* kPlayLabel = foundation::N_("Play");
    static constexpr const char* kPauseLabel = foundation::N_("Pause");
    static constexpr const char* kSpeedHint = foundation::N_("Playback speed");
    static constexpr const char* kFullScreenLabel = foundation::N_("Full screen");
    static constexpr const char* kPositionLabel = foundation::N_("Playback position");
    static constexpr const char* kSnapshotLabel = foundation::N_("Snapshot");
    void changdeFullScreenIconBtn();
    void beginDragMediaSlider();
    void endDragMediaSlider();
    // Takes a snapshot (SnapshotTaker) and tells the learner how it went.
    void captureButtonPressed();
    // A toast with the snapshot's file, after the saved one.
    void showSavedPath(const std::string& path);
    // The photo library's answer to a snapshot save.
    void image(const std::shared_ptr<ui::Image>& image, const std::optional<std::string>& error);

    const std::string& title() const { return m_title; }
    const std::shared_ptr<ui::Label>& currentTimeLab() const { return m_currentTimeLab; }
    const std::shared_ptr<ui::Label>& durationTimeLab() const { return m_durationTimeLab; }
    const std::shared_ptr<ui::Label>& titleLabel() const { return m_titleLabel; }
    const std::shared_ptr<ui::Button>& play() const { return m_play; }
    const std::shared_ptr<ui::Button>& pause() const { return m_pause; }
    const std::shared_ptr<ui::Button>& switchFullScreenIconBtn() const { return m_switchFullScreenIconBtn; }
    const std::shared_ptr<ui::Button>& changeSpeed() const { return m_changeSpeed; }
    const std::shared_ptr<ui::Button>& back() const { return m_back; }
    const std::shared_ptr<ui::View>& bottomView() const { return m_bottomView; }
    const std::shared_ptr<ui::View>& headerView() const { return m_headerView; }
    const std::shared_ptr<ui::GradientLayer>& gradientLayer() const { return m_gradientLayer; }
    const std::shared_ptr<QvSlider>& progressSlider();
    const std::shared_ptr<ui::Button>& captureButton();
    const std::shared_ptr<ui::Button>& captureButtonInBottom();
    std::int64_t speedIndex() const { return m_speedIndex; }
    const std::array<std::string, 7>& speedArr() const { return m_speedArr; }
    bool isMediaSliderBeingDragged() const { return m_isMediaSliderBeingDragged; }
    // None before the lesson's chapters are marked.
    const ChapterTip* chapterTip() const { return m_chapterTip.get(); }
    bool isPlayerView() const { return m_isPlayerView; }
    bool canShot() const { return m_canShot; }
    // Offers the snapshot button, or takes it away (a lesson without a picture, or one
    // listened to without it, has nothing to take).
    void setCanShot(bool canShot);

    std::shared_ptr<media::PlaybackEngine> delegatePlayer() const { return m_delegatePlayer.lock(); }
    void setDelegatePlayer(const std::shared_ptr<media::PlaybackEngine>& player) {
        m_delegatePlayer = player;
    }
    std::shared_ptr<ControlViewDelegate> controlViewDelegate() const { return m_controlViewDelegate.lock(); }
    void setControlViewDelegate(std::weak_ptr<ControlViewDelegate> delegate) {
        m_controlViewDelegate = std::move(delegate);
    }

    // How much the sideways header and bar grow on an overlay `width` points wide: 1 up to
    // kLargeWidth (a phone, a window), then with the width, to at most kMaxBarScale.
    static double barScale(double width);
    double currentBarScale() const { return m_barScale; }
    // Hears the scale whenever it changes (the gesture surface keeps clear of the bar).
    void setOnBarScaleChanged(std::function<void(double)> changed) {
        m_onBarScaleChanged = std::move(changed);
    }
    static constexpr double kLargeWidth = 1100;
    static constexpr double kMaxBarScale = 1.6;
    void layoutSubviews() override;

    static constexpr std::array<float, 7> kSpeedRates = {1.0f, 1.25f, 1.5f, 2.0f, 3.0f, 0.5f, 0.75f};
    static constexpr double kRefreshInterval = 0.5;
    static constexpr double kAutoHideDelay = 10.0;
    static constexpr double kFadeDuration = 0.5;

private:
    QvControlView() = default;
    void buildChildren();
    void applyLayoutForInterfaceOrientation(bool construction);
    void layoutHeader(double scale);
    void applyFonts(double scale);
    std::shared_ptr<ui::Button> makeCaptureButton();
    void showToast(const std::string& message);
    void speedPressed();
    void speedReleased(bool inside);
    void openSpeedList();
    void openCaptionList();
    std::shared_ptr<ui::View> listHost();
    static constexpr ui::Size kCaptionsButtonSize{50, 25};

    std::string m_title;
    std::shared_ptr<ui::Label> m_currentTimeLab;
    std::shared_ptr<ui::Label> m_durationTimeLab;
    std::shared_ptr<ui::Label> m_titleLabel;
    std::shared_ptr<ui::Button> m_play;
    std::shared_ptr<ui::Button> m_pause;
    std::shared_ptr<ui::Button> m_switchFullScreenIconBtn;
    std::int64_t m_speedIndex = 0;
    std::function<void(float)> m_onSpeedChosen;
    std::array<std::string, 7> m_speedArr;
    bool m_isMediaSliderBeingDragged = false;
    std::shared_ptr<ui::GradientLayer> m_gradientLayer;
    std::shared_ptr<ui::GradientLayer> m_headerShade;
    double m_barScale = 1;
    std::function<void(double)> m_onBarScaleChanged;
    std::function<void()> m_onShownChanged;
    bool m_isPlayerView = false;
    bool m_canShot = false;
    std::shared_ptr<ui::Button> m_back;
    std::shared_ptr<ui::View> m_bottomView;
    std::shared_ptr<ui::View> m_headerView;
    std::shared_ptr<QvSlider> m_progressSlider;
    std::unique_ptr<ChapterTip> m_chapterTip;       // the chapter's title over the thumb while dragging
    std::shared_ptr<foundation::Timer> m_speedHold; // a press of the speed button, until it is a hold
    bool m_speedHeld = false;                       // this press opened the list: its release steps nothing
    std::shared_ptr<OverlayMenus> m_menus;          // the speed and caption lists
    std::shared_ptr<ui::Button> m_captionsButton;
    std::weak_ptr<media::PlaybackEngine> m_delegatePlayer;
    std::weak_ptr<ControlViewDelegate> m_controlViewDelegate;
    std::shared_ptr<ui::Button> m_changeSpeed;
    std::shared_ptr<ui::Button> m_captureButton;
    std::shared_ptr<ui::Button> m_captureButtonInBottom;
};
