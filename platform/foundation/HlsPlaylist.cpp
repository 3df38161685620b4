/*
 * Turns HLS text into a playlist value and writes a media playlist back out. The reader takes one
 * line at a time: tags mostly fill pending state, and the next address line uses it up to become a
 * variant or a segment. Keys and init sections work differently, as each goes into a table and
 * stays in force by index until another tag replaces it. Addresses pass through one resolver,
 * whose empty result means "refused", and numbers pass through bounded parsers or are clamped. The
 * writer walks the segments in order and repeats a key or init section tag only where the index
 * changes, so reading its output rebuilds the same assignments.
 */
#include "platform/foundation/HlsPlaylist.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace foundation {

namespace {

bool isWeb(const std::string& s) {
    auto starts = [&](const char* prefix) {
        const std::size_t n = std::char_traits<char>::length(prefix);
        if (s.size() < n)
            return false;
        for (std::size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i])
                return false;
        return true;
    };
    return starts("http://") || starts("https://");
}

// An attribute of a tag's list: NAME="a, b" or TYPE=SUBTITLES.
std::string attribute(const std::string& line, const std::string& name) {
    // `at` stands on the separator before a name: first the tag's colon, then the comma after each
    // value. An absent name, a missing '=' and an unclosed quote all give "", the same as an
    // attribute present but empty, so callers cannot tell these apart.
    for (std::size_t at = line.find(':'); at != std::string::npos && at < line.size();) {
        const std::size_t key = at + 1;
        const std::size_t equals = line.find('=', key);
        if (equals == std::string::npos)
            return {};
        std::string value;
        std::size_t next;
        if (equals + 1 < line.size() && line[equals + 1] == '"') {
            const std::size_t close = line.find('"', equals + 2);
            if (close == std::string::npos)
                return {};
            value = line.substr(equals + 2, close - equals - 2);
            // The search for the comma starts at the closing quote, so commas inside the quotes do
            // not split the value. In NAME="a, b",URI="c" the next name read is URI.
            next = line.find(',', close);
        } else {
            next = line.find(',', equals);
            value =
                line.substr(equals + 1, next == std::string::npos ? std::string::npos : next - equals - 1);
        }
        // The whole name has to match, not a part of it: asking for BANDWIDTH passes over
        // AVERAGE-BANDWIDTH.
        if (line.compare(key, equals - key, name) == 0)
            return value;
        at = next;
    }
    return {};
}

// Cuts at the first colon only, so later colons stay in the value. A line without one gives "",
// which the number parsers then refuse.
std::string valueOf(const std::string& line) {
    const std::size_t colon = line.find(':');
    return colon == std::string::npos ? std::string() : line.substr(colon + 1);
}

// Searching backwards from position 0 can match only at the start, so a long line is not scanned.
bool starts(const std::string& line, const char* tag) {
    return line.rfind(tag, 0) == 0;
}

// A whole number of at most `most` written in decimal digits alone; false otherwise.
bool wholeNumber(const char* text, const char** end, std::int64_t most, std::int64_t& out) {
    const char* p = text;
    std::int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Tests before multiplying, so that `value` never passes `most` or overflows. With most =
        // 65536 and value = 6553, a digit 6 gives (65536 - 6) / 10 = 6553 and is accepted, while a
        // digit 7 gives 6552 and is refused.
        if (value > (most - (*p - '0')) / 10)
            return false;
        value = value * 10 + (*p - '0');
    }
    // No digit at all is a failure, which also refuses a sign or a leading space. `end` and `out`
    // are written only on success; the caller looks at `end` to decide whether what follows the
    // digits is allowed.
    if (p == text)
        return false;
    *end = p;
    out = value;
    return true;
}

// "length[@offset]"; the offset, when absent, follows the previous range of the same
// resource. Both within kMaxRangeBytes, so that offset + length can never overflow.
bool parseRange(const std::string& text, HlsPlaylist::Range& range, std::int64_t follows) {
    const char* end = nullptr;
    std::int64_t length = 0;
    if (!wholeNumber(text.c_str(), &end, HlsPlaylist::kMaxRangeBytes, length))
        return false;
    range.length = length;
    // The caller chooses what a missing offset means: "1000@500" gives offset 500 whatever
    // `follows` is, while "1000" gives `follows` itself. A negative `follows` can serve as a
    // marker, since a written offset is never negative.
    range.offset = follows;
    if (*end == '@') {
        std::int64_t offset = 0;
        if (!wholeNumber(end + 1, &end, HlsPlaylist::kMaxRangeBytes, offset))
            return false;
        range.offset = offset;
    }
    // Anything left after the numbers refuses the range. `range` may already be changed by then,
    // so it must not be used after a false.
    return *end == '\0';
}

// A duration in seconds as a playlist writes one (the part before a comma); false for
// anything not a finite number from 0 to kMaxSeconds.
bool parseSeconds(const std::string& text, double& out) {
    const std::string number = text.substr(0, text.find(','));
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    // strtod also reads "inf" and "nan". NaN would slip through both comparisons, as each is false
    // for it, so the finite test is needed beside them. An `end` that has not moved means there
    // was no number.
    if (end == number.c_str() || !std::isfinite(value) || value < 0 || value > HlsPlaylist::kMaxSeconds)
        return false;
    out = value;
    return true;
}

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

} // namespace

bool HlsPlaylist::isPlaylistAddress(const std::string& address) {
    if (!isWeb(address))
        return false;
    // The query and fragment are cut off first, so "list.m3u8?t=1" still counts, while a ".m3u8"
    // that appears only in the query does not. The ending is compared with case.
    const std::string path = address.substr(0, address.find_first_of("?#"));
    return path.size() > 5 && path.compare(path.size() - 5, 5, ".m3u8") == 0;
}

std::string HlsPlaylist::resolve(const std::string& reference, const std::string& base) {
    if (reference.empty())
        return {};
    // A colon before the first slash marks a scheme, as in "data:x"; in "a/b:c" the slash comes
    // first, so it is a relative path.
    const std::size_t colon = reference.find(':');
    const std::size_t slash = reference.find('/');
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash))
        return isWeb(reference) ? reference : std::string(); // a scheme of its own
    if (!isWeb(base))
        return {};
    // `isWeb` has just proved that "://" is there, so adding 3 lands on the first character of the
    // host. Without a slash after the host, the whole base is the origin.
    const std::size_t hostEnd = base.find('/', base.find("://") + 3);
    const std::string origin = hostEnd == std::string::npos ? base : base.substr(0, hostEnd);
    // Must come before the test for a single slash, which would also match and append the other
    // host's name to this origin as a path. Only the scheme and its colon are taken from the base.
    if (reference.rfind("//", 0) == 0)
        return base.substr(0, base.find(':') + 1) + reference;
    if (reference.front() == '/')
        return origin + reference;
    // The query goes before the last slash is looked for, because a query may hold slashes too.
    // With a base path of /v/list.m3u8, "seg1.ts" becomes /v/seg1.ts.
    const std::string path = base.substr(0, base.find_first_of("?#"));
    const std::size_t last = path.rfind('/');
    // A last slash that lies within the origin is one of the two in "://", so the base has no path
    // and the reference goes right under the host.
    return (last == std::string::npos || last < origin.size() ? origin + "/" : path.substr(0, last + 1)) +
           reference;
}

// Goes through the text once. A refusal sets `error` and returns nothing, so no half-read playlist
// gets out; an entry that is merely left out does not touch `error`.
std::optional<HlsPlaylist> HlsPlaylist::parse(const std::string& text, const std::string& address,
                                              std::string& error) {
    HlsPlaylist p;
    std::istringstream in(text);
    bool first = true;
    // The pending values belong to the next address line alone; -1 stands for no duration given.
    double pendingDuration = -1;
    bool pendingDiscontinuity = false;
    std::optional<Range> pendingRange;
    std::string pendingVariant;
    // Indexes into the key and init section tables, in force for each following segment until a
    // tag changes them. -1 means none.
    int key = -1, map = -1;
    std::int64_t sequence = 0;
    // The address and end of the last segment that had a byte range, from which a range without an
    // offset continues.
    std::string lastRangeUrl;
    std::int64_t lastRangeEnd = 0;
    // For entries the playlist cannot do without: segments, keys and init sections. Variants and
    // renditions call `resolve` directly, so that a refused one can be dropped without an error.
    auto place = [&](const std::string& reference, std::string& out) {
        out = resolve(reference, address);
        if (out.empty())
            error = "an entry that is no web address was refused: " + reference;
        return !out.empty();
    };
    for (std::string line; std::getline(in, line);) {
        // getline stops at '\n' alone, so text with CRLF line ends leaves a '\r' that would
        // otherwise become part of an address or make a number fail.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (line.empty())
            continue;
        if (first) {
            // The first line that is not blank has to be the signature, with or without a UTF-8
            // byte order mark before it.
            if (line.rfind("#EXTM3U", 0) != 0 && line.rfind("\xEF\xBB\xBF#EXTM3U", 0) != 0) {
                error = "not an HLS playlist";
                return std::nullopt;
            }
            first = false;
            continue;
        }
        if (line.front() == '#') {
            if (starts(line, "#EXT-X-STREAM-INF:")) {
                p.m_master = true;
                // The whole tag line is kept and its attributes are read only when the address
                // line arrives. A non-empty `pendingVariant` is also what marks that next address
                // as a variant.
                pendingVariant = line;
            } else if (starts(line, "#EXT-X-MEDIA:")) {
                Rendition r{attribute(line, "TYPE"),
                            {},
                            attribute(line, "LANGUAGE"),
                            attribute(line, "NAME"),
                            attribute(line, "GROUP-ID")};
                // Kept apart from the resolved address because both a missing URI and a refused
                // one leave `r.url` empty. A rendition without a URI is valid and stays in the
                // list.
                const std::string uri = attribute(line, "URI");
                r.url = resolve(uri, address);
                p.m_master = true;
                if (uri.empty() || !r.url.empty()) // one that leads elsewhere is left out
                    p.m_renditions.push_back(std::move(r));
            } else if (starts(line, "#EXT-X-TARGETDURATION:")) {
                if (!parseSeconds(valueOf(line), p.m_targetDuration)) {
                    error = "a target duration out of range: " + line;
                    return std::nullopt;
                }
            } else if (starts(line, "#EXT-X-MEDIA-SEQUENCE:")) {
                // It numbers the first segment: one after a segment would number the rest
                // twice over, and the local copy (which states it once) could not agree.
                if (!p.m_segments.empty())
                    continue;
                // Low enough that numbering every segment after it stays within 64 bits.
                const std::string value = valueOf(line);
                const char* end = nullptr;
                if (!wholeNumber(value.c_str(), &end, INT64_MAX - static_cast<std::int64_t>(kMaxSegments),
                                 p.m_mediaSequence) ||
                    *end) {
                    error = "a media sequence number out of range: " + line;
                    return std::nullopt;
                }
                // The running number restarts from here, and the next segment takes this value.
                // Without the tag, numbering starts at 0.
                sequence = p.m_mediaSequence;
            } else if (starts(line, "#EXT-X-VERSION:")) {
                // A version that is not a number becomes 0 rather than refusing the playlist;
                // `write` raises low versions to what its own tags need.
                p.m_version = std::clamp(std::atoi(valueOf(line).c_str()), 0, 12);
            } else if (starts(line, "#EXTINF:")) {
                if (!parseSeconds(valueOf(line), pendingDuration)) {
                    error = "a segment duration out of range: " + line;
                    return std::nullopt;
                }
            } else if (starts(line, "#EXT-X-BYTERANGE:")) {
                Range r;
                // -1 marks an absent offset. It can only be settled at the address line, where it
                // is known which resource the range belongs to.
                if (!parseRange(valueOf(line), r, -1)) {
                    error = "a byte range that cannot be read or is out of range: " + line;
                    return std::nullopt;
                }
                pendingRange = r;
            } else if (starts(line, "#EXT-X-DISCONTINUITY") && !starts(line, "#EXT-X-DISCONTINUITY-")) {
                // The second test keeps out #EXT-X-DISCONTINUITY-SEQUENCE, which shares the prefix
                // and would otherwise mark a break before the next segment.
                pendingDiscontinuity = true;
            } else if (starts(line, "#EXT-X-ENDLIST")) {
                p.m_ended = true;
            } else if (starts(line, "#EXT-X-KEY:")) {
                Key k{attribute(line, "METHOD"), {}, attribute(line, "IV"), attribute(line, "KEYFORMAT")};
                // Ends encryption for the segments that follow; those already read keep their
                // index. No entry is stored, so the key table never holds a NONE.
                if (k.method == "NONE" || k.method.empty()) {
                    key = -1;
                } else {
                    // A key without a URI is refused here as well, since an empty reference
                    // resolves to "".
                    if (!place(attribute(line, "URI"), k.url))
                        return std::nullopt;
                    p.m_keys.push_back(std::move(k));
                    key = static_cast<int>(p.m_keys.size()) - 1;
                }
            } else if (starts(line, "#EXT-X-MAP:")) {
                Map m;
                if (!place(attribute(line, "URI"), m.url))
                    return std::nullopt;
                if (const std::string range = attribute(line, "BYTERANGE"); !range.empty()) {
                    // An init section's range without an offset starts at 0; unlike a segment's,
                    // it does not continue from an earlier range.
                    if (!parseRange(range, m.range, 0)) {
                        error = "a byte range that cannot be read: " + line;
                        return std::nullopt;
                    }
                }
                p.m_maps.push_back(std::move(m));
                map = static_cast<int>(p.m_maps.size()) - 1;
            }
            continue;
        }
        // An address line: a variant's playlist after STREAM-INF, else a segment.
        if (!pendingVariant.empty()) {
            Variant v;
            v.url = resolve(line, address);
            if (v.url.empty()) { // a rendition that leads elsewhere is left out, the others stay
                // The tag must be used up even though its variant is dropped, or the next address
                // would be paired with the wrong attributes.
                pendingVariant.clear();
                continue;
            }
            // A missing or unreadable figure comes out of atoll as 0, and a negative one is raised
            // to 0.
            v.bandwidth = std::max(0LL, std::atoll(attribute(pendingVariant, "BANDWIDTH").c_str()));
            v.averageBandwidth =
                std::max(0LL, std::atoll(attribute(pendingVariant, "AVERAGE-BANDWIDTH").c_str()));
            const std::string resolution = attribute(pendingVariant, "RESOLUTION");
            std::int64_t width = 0, height = 0;
            const char* end = nullptr;
            // "1280x720" is read as 1280, then 'x', then 720 with nothing after it. Each side may
            // be at most 65536. Both are assigned together or not at all, so a variant never has a
            // width without a height.
            if (wholeNumber(resolution.c_str(), &end, 1 << 16, width) && *end == 'x' &&
                wholeNumber(end + 1, &end, 1 << 16, height) && !*end) {
                v.width = static_cast<int>(width);
                v.height = static_cast<int>(height);
            }
            v.codecs = attribute(pendingVariant, "CODECS");
            p.m_variants.push_back(std::move(v));
            pendingVariant.clear();
            continue;
        }
        if (p.m_master)
            continue; // a stray address in a master playlist
        // Checked before adding, so exactly kMaxSegments are allowed. The upper limit on the media
        // sequence number relies on this count to keep `sequence` from overflowing.
        if (p.m_segments.size() == kMaxSegments) {
            error = "a playlist of more than " + std::to_string(kMaxSegments) + " segments was refused";
            return std::nullopt;
        }
        Segment s;
        if (!place(line, s.url))
            return std::nullopt;
        s.sequence = sequence++;
        // A segment without #EXTINF still has -1 pending, which becomes a duration of 0.
        s.duration = std::max(0.0, pendingDuration);
        s.key = key;
        s.map = map;
        s.discontinuity = pendingDiscontinuity;
        if (pendingRange) {
            s.range = *pendingRange;
            if (s.range.offset < 0) {
                // A continued range makes sense only within the same resource. After "1000@500"
                // the end is 1500, so a following "200" of the same address starts at 1500 and
                // moves the end to 1700.
                if (lastRangeUrl != s.url) {
                    error = "a byte range without an offset that follows no range of its segment";
                    return std::nullopt;
                }
                s.range.offset = lastRangeEnd;
            }
            // parseRange bounded only a written offset. A chain of continued ranges can add up
            // past the limit, so the inherited one is checked here before the length is added to
            // it.
            if (s.range.offset > kMaxRangeBytes) {
                error = "a byte range out of range at segment " + std::to_string(s.sequence);
                return std::nullopt;
            }
            lastRangeUrl = s.url;
            lastRangeEnd = s.range.offset + s.range.length;
        }
        p.m_segments.push_back(std::move(s));
        // Cleared so that the next segment does not inherit them; `key` and `map` are deliberately
        // not reset.
        pendingDuration = -1;
        pendingDiscontinuity = false;
        pendingRange.reset();
    }
    // Still true only when the text was empty or blank throughout, so that the signature test
    // never ran.
    if (first) {
        error = "not an HLS playlist";
        return std::nullopt;
    }
    return p;
}

double HlsPlaylist::duration() const {
    double total = 0;
    for (const auto& s : m_segments)
        total += s.duration;
    return total;
}

// `places` is matched by index: an address for each segment, and one for each key and init section
// that a segment uses. One too few throws std::out_of_range from `at`. Places are written as
// given, without resolving.
std::string HlsPlaylist::write(const Places& places) const {
    std::string out = "#EXTM3U\n";
    // Fractional durations need protocol version 3 and the init section tag needs 6, so a lower
    // version read from the source is raised.
    out += "#EXT-X-VERSION:" + std::to_string(std::max(m_version, m_maps.empty() ? 3 : 6)) + "\n";
    // The target must cover the longest segment and is a whole number in the format: a stated 6
    // with a segment of 6.4 seconds gives 7.
    double target = m_targetDuration;
    for (const auto& s : m_segments)
        target = std::max(target, s.duration);
    out += "#EXT-X-TARGETDURATION:" + std::to_string(static_cast<long long>(std::ceil(target))) + "\n";
    // Kept from the source because an AES-128 segment without a written IV takes its sequence
    // number as the IV; renumbering would break its decryption.
    out += "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(m_mediaSequence) + "\n";
    out += "#EXT-X-PLAYLIST-TYPE:VOD\n";
    int key = -1, map = -1;
    for (std::size_t i = 0; i < m_segments.size(); ++i) {
        const Segment& s = m_segments[i];
        if (s.discontinuity)
            out += "#EXT-X-DISCONTINUITY\n";
        // A key tag holds until the next one, so it is written only on a change. Going back to
        // clear segments needs an explicit NONE, or a player would go on decrypting.
        if (s.key != key) {
            if (s.key < 0) {
                out += "#EXT-X-KEY:METHOD=NONE\n";
            } else {
                const Key& k = m_keys[static_cast<std::size_t>(s.key)];
                out += "#EXT-X-KEY:METHOD=" + k.method +
                       ",URI=" + quoted(places.keys.at(static_cast<std::size_t>(s.key)));
                // The IV is a hexadecimal number and goes unquoted, while the key format is a
                // quoted string. Each is left out when the source had none.
                if (!k.iv.empty())
                    out += ",IV=" + k.iv;
                if (!k.keyFormat.empty())
                    out += ",KEYFORMAT=" + quoted(k.keyFormat);
                out += "\n";
            }
            key = s.key;
        }
        // No tag takes an init section away again, and `parse` never returns to -1 after the first
        // one, so only a change to a real index is written.
        if (s.map != map && s.map >= 0) {
            out += "#EXT-X-MAP:URI=" + quoted(places.maps.at(static_cast<std::size_t>(s.map))) + "\n";
            map = s.map;
        }
        char extinf[64]; // a duration is at most kMaxSeconds: it fits
        std::snprintf(extinf, sizeof extinf, "#EXTINF:%.6f,\n", s.duration);
        out += extinf;
        out += places.segments.at(i) + "\n";
    }
    // Written whatever `ended` says, so the copy reads back as complete and a player does not poll
    // it for more segments.
    out += "#EXT-X-ENDLIST\n";
    return out;
}

} // namespace foundation
