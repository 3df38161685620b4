// HLS playlists from course servers: any bytes either are refused or give segments whose
// local copy (what a downloaded lesson plays) reads back as the same segments.

#include "platform/foundation/HlsPlaylist.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cmath>
#include <string>

using foundation::HlsPlaylist;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    const auto playlist =
        HlsPlaylist::parse(std::string(fuzzing::textOf(data, size)), "http://h/c/v.m3u8", error);
    if (!playlist) {
        fuzzing::require(!error.empty(), "a playlist refused without a reason");
        return 0;
    }
    // A master playlist names other playlists and has no segments to keep locally, so the round
    // trip below does not apply to it.
    if (playlist->isMaster())
        return 0;
    // The places run parallel to the playlist's lists: entry i is the local path of segment, key
    // or map i.
    HlsPlaylist::Places places;
    for (const auto& s : playlist->segments()) {
        fuzzing::require(std::isfinite(s.duration) && s.duration >= 0, "a duration out of range");
        places.segments.push_back("d/seg-" + std::to_string(s.sequence) + ".ts");
    }
    for (std::size_t i = 0; i < playlist->keys().size(); ++i)
        places.keys.push_back("d/key-" + std::to_string(i) + ".key.ts");
    for (std::size_t i = 0; i < playlist->maps().size(); ++i)
        places.maps.push_back("d/init-" + std::to_string(i) + ".mp4");
    const std::string local = playlist->write(places);
    const auto again = HlsPlaylist::parse(local, "http://local/v.m3u8", error);
    fuzzing::require(again.has_value(), "the local playlist does not read back");
    // This has to hold before the loop, which uses one index for both segment lists.
    fuzzing::require(again->segments().size() == playlist->segments().size(),
                     "segments lost on the way back");
    for (std::size_t i = 0; i < again->segments().size(); ++i) {
        const auto& a = playlist->segments()[i];
        const auto& b = again->segments()[i];
        fuzzing::require(a.sequence == b.sequence, "a segment renumbered");
        // Durations pass through decimal text, so a tiny difference is allowed.
        fuzzing::require(std::fabs(a.duration - b.duration) <= 1e-6, "a duration changed");
        fuzzing::require(b.url == "http://local/" + places.segments[i], "a segment at another place");
        // A negative index means no key. Only its presence is compared, so the keys may be
        // numbered differently after the trip.
        fuzzing::require((a.key < 0) == (b.key < 0), "a segment's key lost or gained");
        fuzzing::require((a.map < 0) == (b.map < 0), "a segment's init section lost or gained");
    }
    return 0;
}
