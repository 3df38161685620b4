#pragma once
// FFmpeg's silencedetect run over a media file or raw sound: the silent stretches it
// reports (start, end), for checking what our own silence finding and skipping did.
// `input` is ffmpeg's input arguments ("-i 'file'", or "-f s16le ... -i 'raw'").

#include <array>
#include <cstdio>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

inline std::vector<std::pair<double, double>> silencedetect(const std::string& input, double thresholdDb,
                                                            double shortest) {
    const std::string command = "ffmpeg -v info -nostats " + input +
                                " -af silencedetect=n=" + std::to_string(thresholdDb) +
                                "dB:d=" + std::to_string(shortest) + " -f null - 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 512> line{};
        while (fgets(line.data(), line.size(), pipe))
            out += line.data();
        pclose(pipe);
    }
    std::vector<std::pair<double, double>> found;
    const std::regex start("silence_start: (-?[0-9.]+)"), end("silence_end: ([0-9.]+)");
    for (std::sregex_iterator it(out.begin(), out.end(), start), last; it != last; ++it)
        found.push_back({std::stod((*it)[1]), -1});
    std::size_t i = 0;
    for (std::sregex_iterator it(out.begin(), out.end(), end), last; it != last && i < found.size(); ++it)
        found[i++].second = std::stod((*it)[1]);
    return found;
}

} // namespace testing_support
