#pragma once
// PlayerOptions: everything a player is opened with, as one value: what plays, how it is
// marked, where it starts, which lesson it is, its chapters and captions, what the
// desktop shows of it and what the learner is offered. Both players are made from one;
// the player keeps the parts it lays out (title, watermark, snapshot) and its session
// the rest.
//
// Thread: a plain value.

#include "platform/media/Chapter.h"
#include "platform/ui/Color.h"
#include "player/Captions.h"
#include "player/NowPlaying.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class PlayerKind { FullScreen, Embedded };

struct PlayerOptions {
    PlayerKind kind = PlayerKind::FullScreen;
    std::string address; // none: nothing can play ("视频错误")
    std::string title;

    struct WaterMark {
        std::int64_t type = 0; // 0: none
        std::optional<std::string> text;
        double fontSize = 14;
        ui::Color color = ui::Color::lightGray();
    } waterMark;

    // Where the lesson starts instead of its stored position (the script's start_at).
    std::optional<double> startAt;
    // The lesson's identity (the script's "lesson"): its position and speed are kept under
    // it too (LessonMemory), and the stretches played recorded under it (WatchRecorder).
    std::string lesson;
    // The script's chapters (in place of the media's own), in any order.
    std::vector<media::Chapter> chapters;

    struct CaptionChoice {
        bool given = false; // the script named captions at all
        std::vector<Captions::Track> tracks;
        std::string shown;        // the language or label shown from the start; none: off
        bool withStreams = false; // the media's own caption streams join the tracks
    } captions;

    NowPlayingInfo nowPlaying;

    // Offered in the speed list: skipping silence, and listening without the picture (on
    // from the start when *audioOnly).
    bool skipSilenceOffered = false;
    std::optional<bool> audioOnly;

    // The embedded player's: its media is sound (the audio picture shows), and it offers
    // the snapshot button.
    bool isAudio = false;
    bool canShot = false;
};
