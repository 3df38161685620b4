#pragma once
// HlsPlaylist: an HLS playlist read from its text: a master playlist's variants and
// renditions, or a media playlist's segments with their byte ranges, keys, init sections
// and media sequence numbers. Every address in it is resolved against the playlist's own
// and kept only when it leads to http(s). A segment, key or init section that leads
// elsewhere (file:, data:, any other scheme) makes the whole playlist refused, since a
// download or a player that skipped it would go on with a hole in the lesson; a master
// playlist's variant or rendition that does is left out, the others stay. Numbers out of
// their sane ranges refuse the playlist too. A media playlist also writes itself back with
// other addresses (a downloaded lesson's local copy), which reads back as the same segments.
//
// Thread: none of its own; a value.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace foundation {

class HlsPlaylist {
public:
    struct Variant {
        std::string url;
        std::int64_t bandwidth = 0;        // the peak
        std::int64_t averageBandwidth = 0; // 0 when not given
        int width = 0, height = 0;
        std::string codecs;
    };
    struct Rendition {
        std::string type, url, language, name, group;
    };
    struct Key {
        std::string method; // "NONE", "AES-128", ...
        std::string url;
        std::string iv; // as written ("0x…"), or empty
        std::string keyFormat;
    };
    struct Range {
        std::int64_t length = -1; // -1: the whole resource
        std::int64_t offset = 0;
    };
    struct Map {
        std::string url;
        Range range;
    };
    struct Segment {
        std::int64_t sequence = 0;
        double duration = 0;
        std::string url;
        Range range;
        int key = -1; // index into keys(), -1: none
        int map = -1; // index into maps(), -1: none
        bool discontinuity = false;
    };

    static constexpr std::size_t kMaxSegments = 20000;
    // Numbers outside these make a playlist refused (a duration of 1e300 or inf, a byte
    // range past any file): a day a segment or a target, a petabyte a range.
    static constexpr double kMaxSeconds = 86400;
    static constexpr std::int64_t kMaxRangeBytes = std::int64_t(1) << 50;

    // Nothing (and why) for text that is no playlist, or one with an entry refused.
    static std::optional<HlsPlaylist> parse(const std::string& text, const std::string& address,
                                            std::string& error);
    // `reference` resolved against `base` (an http(s) address); "" when it leads elsewhere.
    static std::string resolve(const std::string& reference, const std::string& base);
    // An http(s) address whose path ends in ".m3u8".
    static bool isPlaylistAddress(const std::string& address);

    bool isMaster() const { return m_master; }
    const std::vector<Variant>& variants() const { return m_variants; }
    const std::vector<Rendition>& renditions() const { return m_renditions; }

    const std::vector<Segment>& segments() const { return m_segments; }
    const std::vector<Key>& keys() const { return m_keys; }
    const std::vector<Map>& maps() const { return m_maps; }
    std::int64_t mediaSequence() const { return m_mediaSequence; }
    double targetDuration() const { return m_targetDuration; }
    double duration() const;
    bool ended() const { return m_ended; }

    // The media playlist again, each segment, key and init section at the address `place`
    // gives it (byte ranges dropped: each range is its own file there), for a VOD copy.
    struct Places {
        std::vector<std::string> segments, keys, maps;
    };
    std::string write(const Places& places) const;

private:
    bool m_master = false;
    std::vector<Variant> m_variants;
    std::vector<Rendition> m_renditions;
    std::vector<Segment> m_segments;
    std::vector<Key> m_keys;
    std::vector<Map> m_maps;
    std::int64_t m_mediaSequence = 0;
    double m_targetDuration = 0;
    int m_version = 0;
    bool m_ended = false;
};

} // namespace foundation
