#pragma once
// PlayerGestureControl: the touch steering both players share. A horizontal drag on the
// gesture surface seeks; a vertical drag that begins on the left half changes the
// screen's brightness, one on the right half the system volume. While a drag runs, the
// seek panel (centre) or the brightness panel (left, inside the picture) shows what
// changes. The full-screen player and the embedded view differ in a few numbers
// (seconds per point, the time texts, the seek at the end) and in the room left to the
// control overlay; Host picks them.
//
// Thread: main thread only. Owned by its player, which forwards the gesture surface's
// delegate calls here; the engine and the overlay are held weakly.

#include "platform/ui/Geometry.h"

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
class Label;
class Slider;
class View;
class VolumeView;
} // namespace ui

class QvControlView;
class ZYLButton;
class ZYLButtonDelegate;

class PlayerGestureControl : public std::enable_shared_from_this<PlayerGestureControl> {
public:
    enum class Host { FullScreen, Embedded };
    enum Direction : std::uint64_t { Horizontal = 0, Vertical = 1, Undecided = 2 };

    static std::shared_ptr<PlayerGestureControl> create(Host host);

    // Builds the surface (in `container`, its touches reported to `delegate`), the seek
    // panel above it, the brightness panel inside `renderView` (when there is one) and
    // finds the system volume slider.
    void install(const std::shared_ptr<ui::View>& container, const std::shared_ptr<ui::View>& renderView,
                 bool canShot, std::weak_ptr<ZYLButtonDelegate> delegate);
    void setPlayer(std::weak_ptr<media::PlaybackEngine> player) { m_player = std::move(player); }
    void setControl(std::weak_ptr<QvControlView> control) { m_control = std::move(control); }
    // Embedded: the brightness panel shows only while this answers true (its full-screen flag).
    void setBrightnessPanelAllowed(std::function<bool()> allowed) {
        m_brightnessAllowed = std::move(allowed);
    }

    void touchesBeganWithPoint(ui::Point point);
    void touchesMoveWithPoint(ui::Point point);
    void touchesEndWithPoint(ui::Point point);
    void hideBrightnewssView();

    std::uint64_t direction() const { return m_direction; }
    ui::Point startPoint() const { return m_startPoint; }
    double startVB() const { return m_startVB; }
    double currentRate() const { return m_currentRate; }
    const std::shared_ptr<ui::VolumeView>& volumeView() const { return m_volumeView; }
    const std::shared_ptr<ui::Slider>& volumeViewSlider() const { return m_volumeViewSlider; }
    const std::shared_ptr<ZYLButton>& gestureControlView() const { return m_gestureControlView; }
    const std::shared_ptr<ui::View>& centerView() const { return m_centerView; }
    const std::shared_ptr<ui::ImageView>& centerImageView() const { return m_centerImageView; }
    const std::shared_ptr<ui::Label>& forwardTimeLabel() const { return m_forwardTimeLabel; }
    const std::shared_ptr<ui::View>& brigtnessBg() const { return m_brigtnessBg; }
    const std::shared_ptr<ui::View>& volumeBg() const { return m_volumeBg; }
    const std::shared_ptr<ui::Slider>& brightnessSlider() const { return m_brightnessSlider; }
    const std::shared_ptr<ui::View>& volumePanel() const { return m_volumeBg; }
    // The application's dimming belongs to the player that set it: its player gives the
    // brightness back when it closes.
    void restoreBrightness();
    // A key's step of the brightness: as the drag does it (given back when the player
    // closes), the panel shown a moment where the drag shows it. Answers the level now.
    double stepBrightness(double delta);

    // The seek panel's text for a target and a duration, as this host writes it.
    std::string seekText(double target, double duration) const;

    static constexpr double kDecideDistance = 30;
    static constexpr double kHideBrightnessDelay = 1.0;

private:
    explicit PlayerGestureControl(Host host)
        : m_host(host) {}
    bool embedded() const { return m_host == Host::Embedded; }
    bool beganOnLeftHalf() const;
    void toggleControl();

    const Host m_host;
    std::weak_ptr<media::PlaybackEngine> m_player;
    std::weak_ptr<QvControlView> m_control;
    double m_rightMargin = 0;
    // The surface leaves the overlay's header and bar (grown by `scale`) to the overlay.
    void placeSurface(double scale);
    std::function<bool()> m_brightnessAllowed;

    std::uint64_t m_direction = Horizontal;
    ui::Point m_startPoint;
    double m_startVB = 0;
    double m_currentRate = 0;
    std::shared_ptr<ui::VolumeView> m_volumeView;
    std::shared_ptr<ui::Slider> m_volumeViewSlider;
    std::shared_ptr<ZYLButton> m_gestureControlView;
    std::shared_ptr<ui::View> m_centerView;
    std::shared_ptr<ui::ImageView> m_centerImageView;
    std::shared_ptr<ui::Label> m_forwardTimeLabel;
    std::shared_ptr<ui::View> m_brigtnessBg;
    std::shared_ptr<ui::Slider> m_brightnessSlider;
    std::shared_ptr<ui::View> m_volumeBg;
    std::shared_ptr<ui::Slider> m_volumeSlider;
    std::optional<double> m_brightnessBefore; // the brightness before this player's first change
    void showVolume(double level);
};
