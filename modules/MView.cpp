/*
 * Turns the element's src dictionary into player options, builds a player view from them and
 * passes what that player reports to the script's event blocks. setSrc swaps players in a fixed
 * order: build the new one, stop and drop the old one, add the new one, start it in a later pass.
 * A long caption track goes out in pieces, with onCaptionsChanged sending the first message and
 * sendCuePage queuing itself again for each further page. An event whose block is not set is
 * dropped.
 */
#include "modules/MView.h"

#include "modules/ScriptCaptions.h"
#include "modules/ScriptChapters.h"
#include "modules/ScriptPlayerOptions.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/media/PlaybackEngine.h"
#include "player/QvPlayerView.h"
#include "util/HexadecimalColor.h"

#include <utility>

using foundation::Value;

std::shared_ptr<MView> MView::create() {
    std::shared_ptr<MView> view(new MView());
    view->setBackgroundColor(ui::Color::black());
    return view;
}

MView::~MView() = default;

void MView::setSrc(const foundation::Dictionary& src) {
    auto get = [&](const char* key) -> Value {
        auto it = src.find(key);
        return it == src.end() ? Value() : it->second;
    };
    const Value url = get("url");
    const Value title = get("title");
    const Value waterMark = get("water_mark");
    const Value waterType = get("water_type");
    const Value isAudio = get("isAudio");
    const Value waterFont = get("water_font");
    const Value waterColor = get("water_color");
    const Value canShot = get("can_shot");
    const Value fullScreen = get("full_screen");

    std::string playUrl;
    if (url.isText() && url.text().find('\0') == std::string::npos)
        playUrl = url.text();
    else // no engine can be made (a NUL would cut the address): "视频错误", nothing stored
        foundation::log(foundation::LogLevel::Warn,
                        "RNPlayerView: src without a \"url\" text that can be opened");
    const std::string playTitle = title.isNull() ? "" : title.description();
    const std::string waterString = waterMark.isNull() ? "" : waterMark.description();
    // Read by way of its text form, so that a number and a text holding the same number take one
    // path. A missing value gives 0.
    const std::int32_t type = waterType.isNull() ? 0 : Value(waterType.description()).intValue();
    const bool audio = !isAudio.isNull() && isAudio.boolValue();
    // Missing, zero and negative sizes all end as 14: -3 becomes 14, while 20 stays 20.
    std::int64_t fontSize = waterFont.isNull() ? 14 : waterFont.integerValue();
    if (fontSize <= 0)
        fontSize = 14;

    PlayerOptions options;
    options.address = playUrl;
    options.title = playTitle;
    options.waterMark.type = type;
    options.waterMark.text = waterString;
    options.waterMark.fontSize = static_cast<double>(fontSize);
    if (waterColor.isText() && !waterColor.text().empty())
        options.waterMark.color = util::colorWithHexString(waterColor.text(), 1.0);
    options.isAudio = audio;
    // Only the integer 1 turns this on; a missing value or a 2 leaves it off.
    options.canShot = !canShot.isNull() && canShot.integerValue() == 1;
    // Reads the whole src on top of the fields set above. It has to come before the options are
    // moved into the new player view below.
    script_player_options::read(Value(src), playTitle, options);

    // A second src replaces the first player: never a hidden second engine with sound. The
    // old one stops once the new one stands (not yet playing), so that a full screen
    // handed from one to the other is never let go in between.
    auto previous = std::exchange(m_playerView, QvPlayerView::create(std::move(options)));
    setAutoresizesSubviews(true);
    m_playerView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    // sharedSelf needs a shared pointer to own this view already, which create sees to; the
    // constructor is private for that reason.
    m_playerView->setDelegatePlayerView(std::static_pointer_cast<MView>(sharedSelf()));
    script_captions::applyStyle(Value(src), *m_playerView->subtitleView());
    if (!fullScreen.isNull() && fullScreen.boolValue())
        m_playerView->enterFullScreen();
    // Null for the first src, when there is nothing to replace.
    if (previous) {
        previous->stop();
        previous->removeFromSuperview();
        previous.reset();
    }
    m_playerView->setFrame(bounds()); // empty when src comes with the element, as it should
    addSubview(m_playerView);
    // The pending start holds the player weakly, so it does not keep alive one that was replaced
    // or released before the pass came.
    std::weak_ptr<QvPlayerView> weak = m_playerView;
    foundation::DispatchQueue::main()->asyncAfter(std::chrono::nanoseconds(2), [weak] {
        if (auto player = weak.lock())
            player->start();
    });
}

// The value is not looked at: every call stops the player, 0 as well as 1. Before the first src
// there is none to stop.
void MView::setStop(std::int64_t) {
    if (m_playerView)
        m_playerView->stop();
}

void MView::setSeek(const foundation::Dictionary& seek) {
    auto to = seek.find("to");
    auto engine = m_playerView ? m_playerView->player() : nullptr;
    // Without an engine, or with a "to" that is missing or not a number, the position stays as it
    // is. The range is not checked here.
    if (engine && to != seek.end() && to->second.isNumber())
        engine->setCurrentPlaybackTime(to->second.doubleValue());
}

void MView::onChapterChanged(int index, const std::vector<media::Chapter>& chapters) {
    if (m_onChapter)
        m_onChapter({{"index", Value(index)}, {"chapters", script_chapters::toValue(chapters)}});
}

void MView::onCaptionsChanged(const Captions& captions) {
    if (!m_onCaptions)
        return;
    m_onCaptions(script_captions::toValue(captions).dictionary());
    // The rest of a long track, a page a pass of the main loop, once for each set of cues.
    const auto& cues = captions.sharedCues();
    // Sets are compared by pointer, not by content: the same set reported again, say because
    // another detail of the captions changed, does not send its pages twice. The weak pointer
    // remembers the set without keeping it in memory.
    if (!captions.isLoaded() || cues->size() <= script_captions::kCuePage || cues == m_cuesPaged.lock())
        return;
    m_cuesPaged = cues;
    // The raised number marks this run of pages. If run 3 still has a page queued when run 4
    // begins, that page finds 4 in m_cuePaging and ends run 3.
    sendCuePage(cues, captions.cuesTrack(), script_captions::kCuePage, ++m_cuePaging);
}

void MView::sendCuePage(std::shared_ptr<const std::vector<media::SubtitleCue>> cues, int of, std::size_t from,
                        std::uint64_t paging) {
    std::weak_ptr<MView> weak = std::static_pointer_cast<MView>(sharedSelf());
    // The block shares ownership of the cues, so the set outlives a change of captions until its
    // last page is sent or dropped. The view is held weakly and may go in between.
    foundation::DispatchQueue::main()->async([weak, cues = std::move(cues), of, from, paging] {
        auto self = weak.lock();
        if (!self || paging != self->m_cuePaging || !self->m_onCues)
            return; // another set of cues came, or nobody listens
        self->m_onCues({{"of", Value(of)},
                        {"from", Value(static_cast<std::int64_t>(from))},
                        {"cues", script_captions::cuesPage(*cues, from)}});
        // With a page size of P and 2P + 1 cues, pages go out from P and from 2P, then 3P is past
        // the end. With exactly 2P cues the page from P is the last, so no empty page follows.
        if (from + script_captions::kCuePage < cues->size())
            self->sendCuePage(cues, of, from + script_captions::kCuePage, paging);
    });
}

void MView::onCueChanged(int index) {
    if (m_onCue)
        m_onCue({{"index", Value(index)}});
}

void MView::onPlayBackEvent(std::int32_t type, const std::string& msg) {
    if (!m_onPlayBackEvent)
        return;
    m_onPlayBackEvent({{"event_type", Value(type)}, {"event_msg", Value(msg)}});
}
