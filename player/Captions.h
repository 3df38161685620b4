#pragma once
// Captions: a lesson's caption tracks (caption files beside it, given by the script) and
// the one chosen: it loads that track (SubtitleLoader) and tells which cues show at a
// time of the media. With captions off it still holds the first track's cues, for a
// transcript of the lesson, and shows none of them.
//
// Thread: main thread only. Owned by its PlayerSession.

#include "platform/foundation/MainThreadLifetime.h"
#include "platform/media/HlsCaptions.h"
#include "platform/media/SubtitleCue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Captions {
public:
    struct Track {
        std::string url, language, label;
        int stream = -1; // a caption stream inside the media at `url`, kHlsRendition, else a file
        bool operator==(const Track&) const = default;
    };
    void setTracks(std::vector<Track> tracks);
    // Adds the media's own caption streams (once it opened) after the tracks there are,
    // keeping the choice; answers whether any was added.
    bool addStreams(const std::string& address, const std::vector<media::SubtitleStream>& streams);
    // The same for an HLS lesson's WebVTT renditions.
    bool addRenditions(const std::vector<media::HlsCaptions::Rendition>& renditions);
    static constexpr int kHlsRendition = -2; // a Track's `stream`: `url` is a rendition's playlist
    const std::vector<Track>& tracks() const { return m_tracks; }
    // The track whose language or label is `name`; -1 for none.
    int find(const std::string& name) const;
    // Shows track `index` (-1: none). `settled` hears once the track's cues are in ("")
    // or why it could not be had (the lesson plays on without captions); not for a
    // choice made over it meanwhile. The cues held are the chosen track's, else the first
    // track's (loaded even with captions off).
    void choose(int index, std::function<void(const std::string& why)> settled);
    // Whose cues cues() holds (or is loading): the chosen track, else the first; -1 when
    // there is no track.
    int cuesTrack() const { return m_cuesTrack; }
    // The name a choice is remembered by: the track's language, else its label; "" for none.
    std::string nameOf(int index) const;
    // The first time after `seconds` at which a held cue starts or ends (what shows
    // changes); infinity when none does.
    double nextChangeAfter(double seconds) const;
    // The first of the held cues (see cuesTrack) showing at `seconds`, -1 for none.
    int cueAt(double seconds) const;
    int chosen() const { return m_chosen; }
    bool isLoaded() const { return m_loaded; }
    const std::vector<media::SubtitleCue>& cues() const { return *m_cues; }
    // The same cues, shared: they stay as they are (a newer load replaces the pointer), so
    // they can be handed to the script a page at a time over several turns.
    const std::shared_ptr<const std::vector<media::SubtitleCue>>& sharedCues() const { return m_cues; }
    // The Pango markup of the chosen track's cues showing at `seconds` (one a paragraph);
    // "" for none, and with captions off.
    std::string markupAt(double seconds) const;

private:
    std::vector<std::size_t> showingAt(double seconds) const;
    // A track found once the media opened, unless it is there already.
    bool addTrack(Track track);
    std::vector<Track> m_tracks;
    int m_chosen = -1;
    int m_cuesTrack = -1;
    bool m_loaded = false;
    std::shared_ptr<const std::vector<media::SubtitleCue>> m_cues =
        std::make_shared<std::vector<media::SubtitleCue>>();
    double m_longestCue = 0;                   // seconds: how far back a cue showing now may have started
    std::uint64_t m_loads = 0;                 // a reply for an earlier choice is dropped
    foundation::MainThreadLifetime m_lifetime; // a load's answer finds whether these captions still exist
};
