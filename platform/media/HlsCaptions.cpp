#include "platform/media/HlsCaptions.h"

#include "platform/media/SubtitleLoader.h"

#include <algorithm>
#include <sstream>

namespace media {

namespace {

bool isWeb(const std::string& s) {
    return s.rfind("http://", 0) == 0 || s.rfind("https://", 0) == 0;
}

// An attribute of an EXT-X-MEDIA line: NAME="a, b" or TYPE=SUBTITLES.
std::string attribute(const std::string& line, const std::string& name) {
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
            next = line.find(',', close);
        } else {
            next = line.find(',', equals);
            value = line.substr(equals + 1, next == std::string::npos ? std::string::npos : next - equals - 1);
        }
        if (line.compare(key, equals - key, name) == 0)
            return value;
        at = next;
    }
    return {};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

} // namespace

bool HlsCaptions::isPlaylistAddress(const std::string& address) {
    if (!isWeb(address))
        return false;
    const std::string path = address.substr(0, address.find_first_of("?#"));
    return path.size() > 5 && path.compare(path.size() - 5, 5, ".m3u8") == 0;
}

std::string HlsCaptions::resolve(const std::string& reference, const std::string& base) {
    if (reference.empty())
        return {};
    if (reference.find("://") != std::string::npos || reference.rfind("data:", 0) == 0 ||
        reference.rfind("file:", 0) == 0)
        return isWeb(reference) ? reference : std::string();
    if (!isWeb(base))
        return {};
    const std::size_t hostEnd = base.find('/', base.find("://") + 3);
    const std::string origin = hostEnd == std::string::npos ? base : base.substr(0, hostEnd);
    if (reference.rfind("//", 0) == 0)
        return base.substr(0, base.find(':') + 1) + reference;
    if (reference.front() == '/')
        return origin + reference;
    const std::string path = base.substr(0, base.find_first_of("?#"));
    const std::size_t slash = path.rfind('/');
    return (slash == std::string::npos || slash < origin.size() ? origin + "/" : path.substr(0, slash + 1)) +
           reference;
}

std::vector<HlsCaptions::Rendition> HlsCaptions::renditions(const std::string& master,
                                                             const std::string& masterAddress) {
    std::vector<Rendition> out;
    for (const auto& line : lines(master)) {
        if (line.rfind("#EXT-X-MEDIA:", 0) != 0 || attribute(line, "TYPE") != "SUBTITLES")
            continue;
        Rendition r{resolve(attribute(line, "URI"), masterAddress), attribute(line, "LANGUAGE"),
                    attribute(line, "NAME")};
        if (!r.url.empty() && std::find(out.begin(), out.end(), r) == out.end())
            out.push_back(std::move(r));
    }
    return out;
}

std::vector<std::string> HlsCaptions::segments(const std::string& playlist, const std::string& playlistAddress) {
    std::vector<std::string> out;
    for (const auto& line : lines(playlist)) {
        if (line.empty() || line.front() == '#')
            continue;
        const std::string url = resolve(line, playlistAddress);
        if (url.empty() || out.size() == kMaxSegments)
            return {}; // a segment we will not fetch leaves the track without its cues
        out.push_back(url);
    }
    return out;
}

std::vector<HlsCaptions::Rendition> HlsCaptions::list(const std::string& masterAddress) {
    if (!isPlaylistAddress(masterAddress))
        return {};
    std::string error;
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
    for (const auto& part : parts) {
        std::string error;
        const std::string text = SubtitleLoader::fetch(part, SubtitleReader::kMaxBytes - bytes, error);
        bytes += text.size();
        if (!error.empty() || bytes >= SubtitleReader::kMaxBytes) {
            file = {};
            file.error = error.empty() ? "captions over 10 MB" : part + ": " + error;
            return file;
        }
        SubtitleFile segment = SubtitleReader::read(text);
        file.skipped += segment.skipped;
        for (auto& cue : segment.cues)
            if (std::find(file.cues.begin(), file.cues.end(), cue) == file.cues.end())
                file.cues.push_back(std::move(cue));
    }
    std::stable_sort(file.cues.begin(), file.cues.end(),
                     [](const SubtitleCue& a, const SubtitleCue& b) { return a.start < b.start; });
    return file;
}

} // namespace media
