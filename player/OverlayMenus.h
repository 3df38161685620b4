#pragma once
// OverlayMenus: the lists a player's control overlay opens from its bar, and what they
// offer: the speeds in order of rate with the switches the lesson offers under them (each
// marked while on), and the caption tracks under "关闭 Off". One list is open at a time,
// over the player, above the button that opened it. The overlay keeps the buttons and the
// speed; this keeps the choices and the open list.
//
// Thread: main thread only. Owned by its overlay (QvControlView); an open list's rows
// hold it weakly.

#include "platform/foundation/Language.h"
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ui {
class View;
}
class ChoiceList;

class OverlayMenus : public std::enable_shared_from_this<OverlayMenus> {
public:
    static std::shared_ptr<OverlayMenus> create();

    // Switches offered under the speeds, each marked while on; `changed` hears the
    // learner's switch. Not offered: the list holds the speeds alone.
    enum class Switch { SkipSilence, AudioOnly };
    void setSwitch(Switch which, bool offered, bool on, std::function<void(bool)> changed);
    // The rows' titles in the catalogue, in the order of Switch.
    static constexpr std::array<const char*, 2> kSwitchTitles = {foundation::N_("Skip silence"),
                                                                 foundation::N_("Audio only")};

    // The caption tracks by label, the one shown (-1: none) and who hears the learner's
    // choice (-1: off). New labels close a caption list that is open.
    void setCaptions(std::vector<std::string> labels, int chosen, std::function<void(int)> onChosen);
    bool hasCaptions() const { return !m_captionLabels.empty(); }
    int captionChosen() const { return m_captionChosen; }
    static constexpr const char* kCaptionsOff = foundation::N_("Off"); // in the catalogue

    // Opens the speeds (title and rate, in the overlay's order; `current` marked) over
    // `host` from `anchor`, sorted by rate; `chosen` hears a speed's index in that order.
    void openSpeeds(const std::shared_ptr<ui::View>& host, const ui::View& anchor,
                    const std::vector<std::pair<std::string, float>>& speeds, std::size_t current,
                    std::function<void(std::size_t)> chosen);
    // Opens the caption tracks over `host` from `anchor`; `shown` hears the track chosen
    // after the learner's handler did.
    void openCaptions(const std::shared_ptr<ui::View>& host, const ui::View& anchor,
                      std::function<void(int)> shown);
    // The list open from `anchor`, or none.
    std::shared_ptr<ChoiceList> openFrom(const ui::View& anchor) const;

private:
    OverlayMenus() = default;
    void open(const std::shared_ptr<ChoiceList>& list, const std::shared_ptr<ui::View>& host,
              const ui::View& anchor);
    static constexpr double kSpeedListWidth = 64;
    static constexpr double kSwitchListWidth = 150;
    static constexpr double kCaptionListWidth = 140;
    static constexpr int kSwitchTag = 100; // a switch's row's tag in the speed list: this + its number

    std::weak_ptr<ChoiceList> m_open;
    const ui::View* m_openAnchor = nullptr; // which button opened it; only compared
    bool m_captionsOpen = false;            // the list open (or last opened) is the captions'
    std::vector<std::string> m_captionLabels;
    int m_captionChosen = -1;
    std::function<void(int)> m_onCaptionChosen;
    struct SwitchRow {
        bool offered = false, on = false;
        std::function<void(bool)> changed;
    };
    std::array<SwitchRow, kSwitchTitles.size()> m_switches;
};
