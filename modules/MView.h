#pragma once
// MView: the host view of one RNPlayerView element. Its `src` dictionary becomes an
// embedded player view (started in a later pass of the main queue) that follows the
// element's size; `stop` ends playback for good; the player's numbered events go to the
// element's onPlayBackEvent handler as {"event_type", "event_msg"}. Additions: `seek`
// ({to: seconds}) moves the player; onChapter hears {index, chapters} when the chapter
// being played changes; onCaptions hears the caption tracks, the one chosen and its cues
// (see script_captions::toValue) when they change, onCue {index} the cue showing, and
// onCues {of, from, cues} the cues of a long track past onCaptions' first page.
//
// Thread: main thread only. Owned by the script element; it owns its player view.

#include "platform/script/ViewManager.h"
#include "platform/ui/View.h"
#include "player/PlayerViewDelegate.h"

class QvPlayerView;

class MView : public ui::View, public PlayerViewDelegate {
public:
    static std::shared_ptr<MView> create();
    ~MView() override;
    std::string className() const override { return "MView"; }

    void setSrc(const foundation::Dictionary& src);
    void setStop(std::int64_t value);
    void setOnPlayBackEvent(script::ViewManager::EventBlock block) { m_onPlayBackEvent = std::move(block); }
    void onPlayBackEvent(std::int32_t type, const std::string& msg) override;
    void setSeek(const foundation::Dictionary& seek);
    void setOnChapter(script::ViewManager::EventBlock block) { m_onChapter = std::move(block); }
    void onChapterChanged(int index, const std::vector<media::Chapter>& chapters) override;
    void setOnCaptions(script::ViewManager::EventBlock block) { m_onCaptions = std::move(block); }
    void onCaptionsChanged(const Captions& captions) override;
    void setOnCue(script::ViewManager::EventBlock block) { m_onCue = std::move(block); }
    void onCueChanged(int index) override;
    // The cues past onCaptions' first page, {of, from, cues}, a page a pass.
    void setOnCues(script::ViewManager::EventBlock block) { m_onCues = std::move(block); }

    const std::shared_ptr<QvPlayerView>& playerView() const { return m_playerView; }

private:
    MView() = default;
    std::shared_ptr<QvPlayerView> m_playerView;
    script::ViewManager::EventBlock m_onPlayBackEvent;
    script::ViewManager::EventBlock m_onChapter;
    script::ViewManager::EventBlock m_onCaptions;
    script::ViewManager::EventBlock m_onCue;
    script::ViewManager::EventBlock m_onCues;
    std::weak_ptr<const std::vector<media::SubtitleCue>> m_cuesPaged; // the set whose pages went out
    std::uint64_t m_cuePaging = 0; // a newer set stops an older set's pages
    void sendCuePage(std::shared_ptr<const std::vector<media::SubtitleCue>> cues, int of, std::size_t from,
                     std::uint64_t paging);
};
