/*
 * Finds the caption renditions of an HLS master playlist and reads one rendition's cues over the
 * network. Playlist parsing and address resolution are left to HlsPlaylist, fetching to
 * SubtitleLoader and cue parsing to SubtitleReader. list() gives the renditions; the address of
 * one of them goes to read(), which fetches its playlist and then the segments in order. Errors of
 * read() come back in SubtitleFile::error, while list() answers a failure with an empty list.
 */
#include "platform/media/HlsCaptions.h"

#include "platform/foundation/HlsPlaylist.h"
#include "platform/media/SubtitleLoader.h"

#include <algorithm>

namespace media {

bool HlsCaptions::isPlaylistAddress(const std::string& address) {
    return foundation::HlsPlaylist::isPlaylistAddress(address);
}

std::string HlsCaptions::resolve(const std::string& reference, const std::string& base) {
    return foundation::HlsPlaylist::resolve(reference, base);
}

std::vector<HlsCaptions::Rendition> HlsCaptions::renditions(const std::string& master,
                                                            const std::string& masterAddress) {
    std::vector<Rendition> out;
    std::string error;
    const auto playlist = foundation::HlsPlaylist::parse(master, masterAddress, error);
    if (!playlist)
        return out;
    for (const auto& r : playlist->renditions()) {
        // Equality covers address, language and name together, so only an entry repeated in all
        // three is dropped; the playlist's order is kept.
        Rendition found{r.url, r.language, r.name};
        if (r.type == "SUBTITLES" && !r.url.empty() && std::find(out.begin(), out.end(), found) == out.end())
            out.push_back(std::move(found));
    }
    return out;
}

std::vector<std::string> HlsCaptions::segments(const std::string& playlist,
                                               const std::string& playlistAddress) {
    std::string error;
    const auto parsed = foundation::HlsPlaylist::parse(playlist, playlistAddress, error);
    std::vector<std::string> out;
    if (!parsed)
        return out; // a segment we will not fetch leaves the track without its cues
    for (const auto& s : parsed->segments())
        out.push_back(s.url);
    return out;
}

std::vector<HlsCaptions::Rendition> HlsCaptions::list(const std::string& masterAddress) {
    if (!isPlaylistAddress(masterAddress))
        return {};
    std::string error;
    // The master playlist may take up to 1 << 20 = 1048576 bytes.
    const std::string master = SubtitleLoader::fetch(masterAddress, 1 << 20, error);
    return error.empty() ? renditions(master, masterAddress) : std::vector<Rendition>{};
}

SubtitleFile HlsCaptions::read(const std::string& playlistAddress) {
    SubtitleFile file;
    const std::string playlist = SubtitleLoader::fetch(playlistAddress, 4 << 20, file.error);
    if (!file.error.empty())
        return file;
    const auto parts = segments(playlist, playlistAddress);
    if (parts.empty()) {
        file.error = "a caption playlist without segments that can be fetched";
        return file;
    }
    std::size_t bytes = 0;
    std::vector<SubtitleCue> before; // the previous segment's: a cue at a segment's edge is in both
    for (const auto& part : parts) {
        std::string error;
        // Each segment may use only what the earlier ones left of the limit. The subtraction
        // cannot wrap, since the loop returns as soon as `bytes` reaches the limit.
        const std::string text = SubtitleLoader::fetch(part, SubtitleReader::kMaxBytes - bytes, error);
        bytes += text.size();
        if (!error.empty() || bytes >= SubtitleReader::kMaxBytes) {
            // One failed segment discards the cues gathered so far: the caller gets a whole track
            // or an error.
            file = {};
            file.error = error.empty() ? "captions over 10 MB" : part + ": " + error;
            return file;
        }
        SubtitleFile segment = SubtitleReader::read(text);
        file.skipped += segment.skipped;
        file.cut += segment.cut;
        // With cues A, B in one segment and B, C in the next, the result is A, B, C. `before`
        // keeps the segment's full list, repeats included, so a cue spanning three segments is
        // still added once.
        for (const auto& cue : segment.cues)
            if (std::find(before.begin(), before.end(), cue) == before.end())
                file.cues.push_back(cue);
        before = std::move(segment.cues);
    }
    SubtitleReader::finish(file);
    return file;
}

} // namespace media
