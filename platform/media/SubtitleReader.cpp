/*
 * Turns the bytes of a caption file into sorted cues, each with its text as plain text and as
 * markup, and writes cues back out as WebVTT. read() repairs the encoding, splits the text at
 * blank lines into blocks, sends a block's timing to parseTime() and its body to styled(), then
 * hands the cues to finish() for order and number. styled() scans the text with styledUpTo(), a
 * second time when it is too long. No state is kept between calls.
 */
#include "platform/media/SubtitleReader.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Utf8.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace media {

namespace {

// Invalid UTF-8 (a file in another encoding, a cut file) and NUL characters become U+FFFD,
// so that the markup stays readable and the rest of the text shows.
std::string validUtf8(std::string_view in) {
    std::string out = foundation::wellFormedUtf8(in);
    for (std::size_t at = 0; (at = out.find('\0', at)) != std::string::npos;)
        out.replace(at, 1, "\xEF\xBF\xBD");
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

void escapeInto(std::string& markup, char c) {
    switch (c) {
    case '&':
        markup += "&amp;";
        break;
    case '<':
        markup += "&lt;";
        break;
    case '>':
        markup += "&gt;";
        break;
    default:
        markup += c;
    }
}

} // namespace

// Collects the numbers before the fraction in `parts`: "01:02.500" gives {1, 2} and fraction 500
// with 3 digits, so 62.5 seconds. A `value` of -1 means no digit since the last separator, which
// makes "1::2" and "1:02." fail.
double SubtitleReader::parseTime(std::string_view text) {
    text = trim(text);
    // [hours:]minutes:seconds[.,]fraction
    std::vector<long> parts;
    long fraction = -1;
    int fractionDigits = 0;
    long value = -1;
    // Goes one step past the end, with '\0' as a separator, so that the last number is stored as
    // well.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '\0';
        if (c >= '0' && c <= '9') {
            // Tested before the multiplication: the largest value that can result is 1000000009,
            // which fits a 32-bit long.
            if (value > 100000000)
                return -1;
            value = (value < 0 ? 0 : value * 10) + (c - '0');
            if (fraction >= 0)
                ++fractionDigits;
            continue;
        }
        if (value < 0)
            return -1;
        if (c == ':' && fraction < 0) {
            parts.push_back(value);
        } else if ((c == '.' || c == ',') && fraction < 0) {
            parts.push_back(value);
            fraction = 0;
        } else if (c == '\0') {
            if (fraction >= 0)
                fraction = value;
            else
                parts.push_back(value);
        } else {
            return -1;
        }
        value = -1;
    }
    if (parts.size() < 2 || parts.size() > 3 || fractionDigits > 9)
        return -1;
    const long seconds = parts.back(), minutes = parts[parts.size() - 2];
    const long hours = parts.size() == 3 ? parts[0] : 0;
    if (seconds >= 60 || minutes >= 60)
        return -1;
    double total = hours * 3600.0 + minutes * 60.0 + seconds;
    // Leading zeros count as digits: ".05" is fraction 5 with 2 digits, so 5 / 100.
    if (fraction > 0) {
        double scale = 1;
        for (int k = 0; k < fractionDigits; ++k)
            scale *= 10;
        total += fraction / scale;
    }
    return total;
}

std::pair<std::string, std::string> SubtitleReader::styled(std::string_view text, bool* cut) {
    bool more = false;
    // A text of exactly 500 characters passes whole; one of 501 is scanned again for 499, and the
    // ellipsis makes 500.
    auto result = styledUpTo(text, kMaxCueCharacters, more);
    if (more) {
        // The ellipsis takes the last character's place, so a cut text read again is whole.
        result = styledUpTo(text, kMaxCueCharacters - 1, more);
        result.first += "\u2026";
        result.second += "\u2026";
    }
    if (cut)
        *cut = more;
    return result;
}

std::pair<std::string, std::string> SubtitleReader::styledUpTo(std::string_view text, std::size_t limit,
                                                               bool& more) {
    std::string plain, markup;
    std::size_t characters = 0;
    more = false;
    std::vector<char> open; // the styles open, innermost last: 'i', 'b', 'u'
    // In "<b><i>x</b></i>" the "</b>" writes "</i></b>", and the "</i>" after it finds nothing
    // open and is ignored.
    auto close = [&](char style) {
        auto found = std::find(open.rbegin(), open.rend(), style);
        if (found == open.rend())
            return; // a stray end tag
        // Styles opened inside it end with it (markup must nest).
        while (!open.empty()) {
            const char last = open.back();
            open.pop_back();
            markup += std::string("</") + last + ">";
            if (last == style)
                break;
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An entity counts as one character, since the index jumps past the rest of it, and a tag
        // as none. The limit is tested before a character is added, so tags right after the last
        // one allowed are still handled.
        const char c = text[i];
        // A character starts at every byte that does not continue one (the text is UTF-8).
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && c != '<' && c != '{' && characters++ == limit) {
            more = true;
            break;
        }
        if (c == '<') {
            // Without a '>' the '<' is text, as in "a < b": it falls through to the end of the
            // loop and is escaped.
            const std::size_t end = text.find('>', i);
            if (end != std::string_view::npos) {
                std::string_view tag = text.substr(i + 1, end - i - 1);
                const bool closing = !tag.empty() && tag.front() == '/';
                if (closing)
                    tag.remove_prefix(1);
                // The name ends at a space, a dot or a tab, so "<i.loud>" counts as "i", while
                // "<c.yellow>" gives "c" and is dropped.
                const std::size_t nameEnd = tag.find_first_of(" .\t");
                std::string name(tag.substr(0, nameEnd));
                for (auto& ch : name)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                if (name == "i" || name == "b" || name == "u") {
                    if (closing) {
                        close(name[0]);
                    } else if (std::find(open.begin(), open.end(), name[0]) == open.end()) {
                        open.push_back(name[0]);
                        markup += "<" + name + ">";
                    }
                }
                i = end;
                continue;
            }
        } else if (c == '{' && i + 1 < text.size() && text[i + 1] == '\\') {
            // An override block some SubRip files carry ({\an8}, {\i1}): not text.
            const std::size_t end = text.find('}', i);
            if (end != std::string_view::npos) {
                i = end;
                continue;
            }
        } else if (c == '&') {
            // Plain text gets the decoded character and the markup its escaped form: "&lt;" gives
            // "<" and "&lt;". A name not in this table stays as written, so "&copy;" becomes
            // "&amp;copy;" in the markup.
            static const std::pair<std::string_view, std::string_view> entities[] = {
                {"&amp;", "&"},
                {"&lt;", "<"},
                {"&gt;", ">"},
                {"&quot;", "\""},
                {"&apos;", "'"},
                {"&nbsp;", "\xC2\xA0"},
                {"&lrm;", "\xE2\x80\x8E"},
                {"&rlm;", "\xE2\x80\x8F"}};
            bool matched = false;
            for (const auto& [name, value] : entities)
                if (text.substr(i, name.size()) == name) {
                    plain += value;
                    for (char v : value)
                        escapeInto(markup, v);
                    i += name.size() - 1;
                    matched = true;
                    break;
                }
            if (matched)
                continue;
        }
        plain += c;
        escapeInto(markup, c);
    }
    // Styles still open at the end of the text, or where it was cut, are closed from the innermost
    // out, so the markup stays balanced.
    while (!open.empty()) {
        markup += std::string("</") + open.back() + ">";
        open.pop_back();
    }
    return {plain, markup};
}

SubtitleFile SubtitleReader::read(std::string_view bytes) {
    SubtitleFile file;
    if (bytes.size() > kMaxBytes) {
        file.error = "the file is larger than 10 MB";
        return file;
    }
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    // `lines` and `block` hold views into this string, so it must outlive them and stay unchanged.
    const std::string text = validUtf8(bytes);
    std::vector<std::string_view> lines;
    // The `<=` gives an empty text one empty line. A line of blanks, or the '\r' of a CRLF blank
    // line, is stored as empty and so separates blocks.
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(trim(std::string_view(text).substr(at, end - at)).empty()
                            ? std::string_view()
                            : std::string_view(text).substr(at, end - at));
        at = end + 1;
    }
    const bool vtt =
        !lines.empty() && lines[0].substr(0, 6) == "WEBVTT" &&
        (lines[0].size() == 6 || lines[0][6] == ' ' || lines[0][6] == '\t' || lines[0][6] == '\r');
    std::size_t blockNumber = 0;
    for (std::size_t i = 0; i < lines.size();) {
        while (i < lines.size() && lines[i].empty())
            ++i;
        std::vector<std::string_view> block;
        while (i < lines.size() && !lines[i].empty()) {
            std::string_view line = lines[i++];
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            block.push_back(line);
        }
        if (block.empty())
            continue;
        ++blockNumber;
        // The first block of a WebVTT file is its header with any lines directly under it. These
        // blocks are not counted as skipped but do advance blockNumber, so the log gives a block's
        // place in the file.
        if (vtt && (blockNumber == 1 || block[0].substr(0, 4) == "NOTE" || block[0].substr(0, 5) == "STYLE" ||
                    block[0].substr(0, 6) == "REGION"))
            continue;
        // The timing is on the first line, or on the second after a SubRip number or a WebVTT
        // identifier; block.size() stands for neither.
        std::size_t timing = block[0].find("-->") != std::string_view::npos ? 0
                             : block.size() > 1 && block[1].find("-->") != std::string_view::npos
                                 ? 1
                                 : block.size();
        if (timing == block.size()) {
            ++file.skipped;
            foundation::log(foundation::LogLevel::Debug, "subtitles: cue ", blockNumber,
                            " has no timing; left out");
            continue;
        }
        const std::string_view line = block[timing];
        const std::size_t arrow = line.find("-->");
        // Trimmed first, or the blank after the arrow would end the time at once. Of "00:03.000
        // align:start" parseTime() then sees "00:03.000", without the cue settings.
        std::string_view after = trim(line.substr(arrow + 3));
        const double start = parseTime(line.substr(0, arrow));
        const double end = parseTime(after.substr(0, after.find_first_of(" \t")));
        if (start < 0 || end < 0 || end < start) {
            ++file.skipped;
            foundation::log(foundation::LogLevel::Debug, "subtitles: cue ", blockNumber,
                            " has a bad timing \"", std::string(line), "\"; left out");
            continue;
        }
        std::string body;
        for (std::size_t k = timing + 1; k < block.size(); ++k) {
            if (!body.empty())
                body += '\n';
            body += block[k];
        }
        bool cut = false;
        auto [plain, markup] = styled(body, &cut);
        // Tested on the plain text, so a body of nothing but tags, such as "<i></i>", is left out
        // too; it is not counted as skipped.
        if (trim(plain).empty())
            continue; // an empty caption shows nothing
        file.cut += cut;
        file.cues.push_back({start, end, std::move(plain), std::move(markup)});
    }
    finish(file);
    return file;
}

void SubtitleReader::finish(SubtitleFile& file) {
    // The sort comes before the cut, so the cues dropped are those that start last.
    std::stable_sort(file.cues.begin(), file.cues.end(),
                     [](const SubtitleCue& a, const SubtitleCue& b) { return a.start < b.start; });
    if (file.cues.size() > kMaxCues) {
        file.dropped += file.cues.size() - kMaxCues;
        file.cues.resize(kMaxCues);
    }
}

std::string SubtitleReader::webVtt(const std::vector<SubtitleCue>& cues) {
    auto clock = [](double seconds) {
        // Rounded to whole milliseconds before it is split, so 59.9996 s becomes 00:01:00.000 and
        // not a seconds field of 60.
        const long long ms = std::llround(seconds * 1000);
        char text[32];
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60,
                      ms / 1000 % 60, ms % 1000);
        return std::string(text);
    };
    std::string out = "WEBVTT\n\n";
    for (const auto& cue : cues)
        out += clock(cue.start) + " --> " + clock(cue.end) + "\n" + cue.markup + "\n\n";
    return out;
}

} // namespace media
