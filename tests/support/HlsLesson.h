#pragma once
// A 6-second HLS lesson made by FFmpeg with a WebVTT caption rendition from `captions`
// (SubRip), its files served by `server` under `prefix` ("/l/" → "/l/master.m3u8"; the
// rendition's playlist is out_0_vtt.m3u8 and FFmpeg names it "subtitle_0"). False when
// FFmpeg could not make it.

#include "support/Files.h"
#include "support/TestHttpServer.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testing_support {

inline bool serveHlsLesson(TestHttpServer& server, const std::string& folder, const std::string& captions,
                           const std::string& prefix) {
    std::filesystem::create_directories(folder);
    const std::string make =
        "cd '" + folder +
        "' && ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=25:"
        "duration=6 -f lavfi -i sine=duration=6 -i '" +
        captions +
        "' -map 0 -map 1 -map 2"
        " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -c:s webvtt -f hls"
        " -hls_time 2 -hls_playlist_type vod -master_pl_name master.m3u8"
        " -var_stream_map 'v:0,a:0,s:0,sgroup:subs' out_%v.m3u8";
    if (std::system(make.c_str()) != 0)
        return false;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        server.addResource(prefix + entry.path().filename().string(),
                           TestHttpServer::contentResource(readWholeFile(entry.path())));
    return true;
}

} // namespace testing_support
