#pragma once
// CoreEvent: what the playback core tells its engine, from the core's threads: the
// media opened (or could not be), its load state changed (the value is a LoadState), the
// first picture is shown, a seek is done, the media ended or failed (the value is
// FFmpeg's error code).
//
// Thread: a plain enum.

namespace media {

enum class CoreEvent { Opened, OpenFailed, LoadState, FirstPicture, SeekDone, Ended, Failed };

} // namespace media
