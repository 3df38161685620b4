/*
 * Holds a list of caption tracks and the cues of one of them, loaded asynchronously. Every choice
 * goes through choose(), which settles whose cues to hold and starts a numbered load; the answer
 * fills in the cues unless a later load has begun. The time queries all rest on showingAt(), which
 * needs the cues sorted by start and the longest cue's length measured when they arrived. The
 * chosen track and the track whose cues are held are separate, and differ while captions are off.
 */
#include "player/Captions.h"
#include "platform/foundation/Language.h"

#include "platform/foundation/RunLoop.h"
#include "platform/media/SubtitleLoader.h"

#include <algorithm>
#include <limits>

void Captions::setTracks(std::vector<Track> tracks) {
    foundation::RunLoop::assertOnMainThread("Captions::setTracks");
    m_tracks = std::move(tracks);
    choose(-1, nullptr);
}

bool Captions::addStreams(const std::string& address, const std::vector<media::SubtitleStream>& streams) {
    bool added = false;
    for (const auto& stream : streams)
        added |= addTrack({address, stream.language,
                           !stream.title.empty() ? stream.title
                           : !stream.language.empty()
                               ? stream.language
                               : foundation::fill(foundation::tr("Embedded captions {number}"),
                                                  {{"number", std::to_string(stream.index)}}),
                           stream.index});
    return added;
}

bool Captions::addRenditions(const std::vector<media::HlsCaptions::Rendition>& renditions) {
    bool added = false;
    for (const auto& r : renditions)
        added |= addTrack({r.url, r.language,
                           !r.name.empty()       ? r.name
                           : !r.language.empty() ? r.language
                                                 : foundation::tr("Captions"),
                           kHlsRendition});
    return added;
}

bool Captions::addTrack(Track track) {
    foundation::RunLoop::assertOnMainThread("Captions::addTrack");
    // Compares all four fields: two streams at one address stay separate tracks, while offering
    // the same stream again adds nothing.
    if (std::find(m_tracks.begin(), m_tracks.end(), track) != m_tracks.end())
        return false;
    m_tracks.push_back(std::move(track));
    return true;
}

int Captions::find(const std::string& name) const {
    // Without this an empty name would match a track that has no language.
    if (name.empty())
        return -1;
    // The first match wins: with two "en" tracks, "en" finds the earlier.
    for (std::size_t i = 0; i < m_tracks.size(); ++i)
        if (m_tracks[i].language == name || m_tracks[i].label == name)
            return static_cast<int>(i);
    return -1;
}

void Captions::choose(int index, std::function<void(const std::string& why)> settled) {
    foundation::RunLoop::assertOnMainThread("Captions::choose");
    if (index < 0 || index >= static_cast<int>(m_tracks.size()))
        index = -1;
    m_chosen = index;
    // With three tracks, index 2 wants track 2 and index -1 wants track 0, though m_chosen stays
    // -1; with no tracks it wants -1.
    const int wanted = index >= 0 ? index : m_tracks.empty() ? -1 : 0;
    // Captions turned off over the first track keep its cues, as do the first track chosen
    // over captions off: nothing to load again.
    if (wanted == m_cuesTrack && wanted >= 0 && m_loaded) {
        if (settled)
            settled("");
        return;
    }
    // Makes any answer still on its way stale, also when nothing new is loaded below.
    ++m_loads;
    m_cuesTrack = wanted;
    m_loaded = false;
    // A fresh vector, not a cleared one: holders of sharedCues() keep the old cues intact.
    m_cues = std::make_shared<std::vector<media::SubtitleCue>>();
    m_longestCue = 0;
    if (wanted < 0)
        return;
    auto answer = [this, load = m_loads, lifetime = m_lifetime.watcher(),
                   settled = std::move(settled)](media::SubtitleFile file) {
        // The lifetime is tested first, since m_loads may not be read once this object is gone.
        if (!lifetime.alive() || load != m_loads)
            return;
        if (!file.error.empty()) {
            // A failed chosen track turns captions off. Forgetting whose cues are held leaves a
            // later choose() free to try the load again.
            if (m_chosen == m_cuesTrack)
                m_chosen = -1;
            m_cuesTrack = -1;
        } else {
            m_longestCue = 0;
            for (const auto& cue : file.cues)
                m_longestCue = std::max(m_longestCue, cue.end - cue.start);
            m_cues = std::make_shared<const std::vector<media::SubtitleCue>>(std::move(file.cues));
            m_loaded = true;
        }
        // Called last, so the callback already sees the new state.
        if (settled)
            settled(file.error);
    };
    const Track& track = m_tracks[static_cast<std::size_t>(wanted)];
    // The stream number selects the loader: -2 is a rendition's playlist, 0 and up a stream inside
    // the media, -1 a caption file.
    if (track.stream == kHlsRendition)
        media::SubtitleLoader::loadHls(track.url, std::move(answer));
    else if (track.stream >= 0)
        media::SubtitleLoader::loadStream(track.url, track.stream, std::move(answer));
    else
        media::SubtitleLoader::load(track.url, std::move(answer));
}

std::string Captions::nameOf(int index) const {
    if (index < 0 || index >= static_cast<int>(m_tracks.size()))
        return {};
    const Track& track = m_tracks[static_cast<std::size_t>(index)];
    return track.language.empty() ? track.label : track.language;
}

// The cues showing at `seconds`: by start, so a binary search finds the last that began,
// and no cue that began more than the longest cue's length ago can still show.
std::vector<std::size_t> Captions::showingAt(double seconds) const {
    const auto& cues = *m_cues;
    // A cue shows from its start inclusive to its end exclusive. For cues 0-10, 2-4 and 5-6 at
    // second 5, all three have begun; walking back keeps the third and the first, and the reversal
    // gives 0, 2.
    const auto began = std::upper_bound(cues.begin(), cues.end(), seconds,
                                        [](double t, const media::SubtitleCue& c) { return t < c.start; });
    std::vector<std::size_t> at;
    for (auto it = began; it != cues.begin();) {
        --it;
        if (it->start < seconds - m_longestCue)
            break;
        if (seconds < it->end)
            at.push_back(static_cast<std::size_t>(it - cues.begin()));
    }
    std::reverse(at.begin(), at.end());
    return at;
}

double Captions::nextChangeAfter(double seconds) const {
    const auto& cues = *m_cues;
    const auto next = std::upper_bound(cues.begin(), cues.end(), seconds,
                                       [](double t, const media::SubtitleCue& c) { return t < c.start; });
    // Takes the earlier of the next start and the ends of the cues showing. With cues 0-10, 2-4
    // and 5-6 at second 3, the next start is 5 and the ends are 10 and 4, so the answer is 4.
    double at = next == cues.end() ? std::numeric_limits<double>::infinity() : next->start;
    for (std::size_t i : showingAt(seconds))
        at = std::min(at, cues[i].end);
    return at;
}

int Captions::cueAt(double seconds) const {
    auto at = showingAt(seconds);
    return at.empty() ? -1 : static_cast<int>(at.front());
}

std::string Captions::markupAt(double seconds) const {
    std::string markup;
    // Needed because the first track's cues may be held while captions are off.
    if (m_chosen < 0)
        return markup;
    for (std::size_t i : showingAt(seconds)) {
        if (!markup.empty())
            markup += '\n';
        markup += (*m_cues)[i].markup;
    }
    return markup;
}
