/*
 * Keeps the switches and caption tracks between openings and builds a new ChoiceList from them
 * each time a menu opens. A row's tag carries the choice back: a speed's index in the caller's
 * order, kSwitchTag plus a switch's number, or a caption's index with -1 for off. For switches and
 * captions the row's closure updates the state here before it calls the outside handler, so the
 * next list shows the new mark. Both menus go through open(), which closes the list before.
 */
#include "player/OverlayMenus.h"
#include "platform/foundation/Language.h"

#include "platform/foundation/RunLoop.h"
#include "player/ChoiceList.h"

#include <algorithm>

using foundation::RunLoop;

std::shared_ptr<OverlayMenus> OverlayMenus::create() {
    RunLoop::assertOnMainThread("OverlayMenus");
    // The object must be owned by a shared_ptr, because the rows' closures use weak_from_this().
    // std::make_shared cannot reach the private constructor.
    return std::shared_ptr<OverlayMenus>(new OverlayMenus());
}

void OverlayMenus::setSwitch(Switch which, bool offered, bool on, std::function<void(bool)> changed) {
    RunLoop::assertOnMainThread("OverlayMenus::setSwitch");
    auto& row = m_switches[static_cast<std::size_t>(which)];
    row.offered = offered;
    // A switch that is not offered is always stored as off, so `on` implies `offered`.
    row.on = offered && on;
    row.changed = std::move(changed);
}

void OverlayMenus::setCaptions(std::vector<std::string> labels, int chosen,
                               std::function<void(int)> onChosen) {
    RunLoop::assertOnMainThread("OverlayMenus::setCaptions");
    // Compared before the new labels are moved in. The open rows carry indices into the old
    // labels, so they must go when the labels change; a new `chosen` alone leaves the list open.
    if (labels != m_captionLabels && m_captionsOpen)
        if (auto open = m_open.lock())
            open->close();
    m_captionLabels = std::move(labels);
    m_captionChosen = chosen;
    m_onCaptionChosen = std::move(onChosen);
}

void OverlayMenus::openSpeeds(const std::shared_ptr<ui::View>& host, const ui::View& anchor,
                              const std::vector<std::pair<std::string, float>>& speeds, std::size_t current,
                              std::function<void(std::size_t)> chosen) {
    RunLoop::assertOnMainThread("OverlayMenus::openSpeeds");
    std::vector<ChoiceList::Choice> rows;
    for (std::size_t i = 0; i < speeds.size(); ++i)
        rows.emplace_back(speeds[i].first, static_cast<int>(i));
    // Each tag is the speed's index before sorting and moves with its row. Rates 1.0, 1.5 and 0.75
    // give rows tagged 2, 0 and 1, so picking the top row reports 2.
    std::sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
        return speeds[static_cast<std::size_t>(a.second)].second <
               speeds[static_cast<std::size_t>(b.second)].second;
    });
    bool switches = false;
    // Switch rows are added after the sort, both to stay below the speeds and because the
    // comparison uses tags to index `speeds`, where 100 would be out of range.
    for (std::size_t i = 0; i < m_switches.size(); ++i)
        if (m_switches[i].offered) {
            rows.emplace_back(foundation::tr(kSwitchTitles[i]), kSwitchTag + static_cast<int>(i));
            switches = true;
        }
    auto list = ChoiceList::create(
        std::move(rows), static_cast<int>(current),
        [weak = weak_from_this(), chosen = std::move(chosen)](int tag) {
            auto self = weak.lock();
            if (!self)
                return;
            // Tag 101 is switch 1, AudioOnly. This split relies on there being at most 100 speeds.
            if (tag >= kSwitchTag) {
                auto& row = self->m_switches[static_cast<std::size_t>(tag - kSwitchTag)];
                row.on = !row.on;
                if (row.changed)
                    row.changed(row.on);
                return;
            }
            if (chosen)
                chosen(static_cast<std::size_t>(tag));
        },
        switches ? kSwitchListWidth : kSpeedListWidth);
    // create() marks only the current speed, so the switches are marked here. The tag of a switch
    // that is not offered matches no row and changes nothing.
    for (std::size_t i = 0; i < m_switches.size(); ++i)
        list->setMarked(kSwitchTag + static_cast<int>(i), m_switches[i].on);
    m_captionsOpen = false;
    open(list, host, anchor);
}

void OverlayMenus::openCaptions(const std::shared_ptr<ui::View>& host, const ui::View& anchor,
                                std::function<void(int)> shown) {
    RunLoop::assertOnMainThread("OverlayMenus::openCaptions");
    if (!hasCaptions())
        return;
    // The Off row's tag equals the value of m_captionChosen when no track is shown, so it is then
    // the marked one.
    std::vector<ChoiceList::Choice> rows{{foundation::tr(kCaptionsOff), -1}};
    for (std::size_t i = 0; i < m_captionLabels.size(); ++i)
        rows.emplace_back(m_captionLabels[i], static_cast<int>(i));
    auto list = ChoiceList::create(
        std::move(rows), m_captionChosen,
        [weak = weak_from_this(), shown = std::move(shown)](int index) {
            auto self = weak.lock();
            if (!self)
                return;
            self->m_captionChosen = index;
            if (self->m_onCaptionChosen)
                self->m_onCaptionChosen(index);
            if (shown)
                shown(index);
        },
        kCaptionListWidth);
    m_captionsOpen = true;
    open(list, host, anchor);
}

void OverlayMenus::open(const std::shared_ptr<ChoiceList>& list, const std::shared_ptr<ui::View>& host,
                        const ui::View& anchor) {
    // Closing the old list first removes its key handler before the new one's is added.
    if (auto open = m_open.lock())
        open->close();
    list->openOver(host, anchor);
    m_open = list;
    m_openAnchor = &anchor;
}

std::shared_ptr<ChoiceList> OverlayMenus::openFrom(const ui::View& anchor) const {
    // The weak pointer can still yield a list that was closed but is held elsewhere, so its
    // superview decides whether it counts as open.
    auto list = m_open.lock();
    return list && list->superview() && m_openAnchor == &anchor ? list : nullptr;
}
