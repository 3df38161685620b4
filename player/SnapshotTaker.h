#pragma once
// SnapshotTaker: takes a snapshot of the picture a player shows and saves it to the
// learner's pictures (PhotoLibrary), within the process's allowance (ScreenShotTimer): a
// snapshot with no picture yet uses none of it, and one that could not be saved gives
// its place back. The overlay's snapshot buttons ask it and tell the learner the outcome.
//
// Thread: main thread only; the outcome is told on the main thread too.

#include <functional>
#include <memory>
#include <string>

namespace media {
class PlaybackEngine;
}
namespace ui {
class Image;
}

namespace snapshot_taker {

enum class Outcome { NoPicture, OverAllowance, SaveFailed, Saved };
// `detail`: the saved file's path, or why the save failed; `picture`: what was taken
// (none for NoPicture and OverAllowance).
using Done = std::function<void(Outcome outcome, const std::shared_ptr<ui::Image>& picture,
                                const std::string& detail)>;

void take(const std::shared_ptr<media::PlaybackEngine>& engine, Done done);

} // namespace snapshot_taker
