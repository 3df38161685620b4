/*
 * Saving runs in two stages: saveImage hands the picture to a background queue, and writeImage
 * there does the disk work and answers a path or a reason. The PNG is first written to a temporary
 * file in the pictures folder itself, then renamed to a name built from the local time. An empty
 * path is the one sign of failure throughout, and the result travels back to the main queue.
 */
#include "platform/system/PhotoLibrary.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/WallClock.h"
#include "platform/ui/Image.h"

#include <cmath>
#include <ctime>
#include <unistd.h>

namespace sys {

namespace {

// Local time plus milliseconds: in UTC, 1.25 gives "qvplayer-19700101-000001-250". The same name
// can come twice, for instance when clocks go back, so the caller must cope with a taken name.
std::string timeName(double secondsSince1970) {
    std::time_t t = static_cast<std::time_t>(std::floor(secondsSince1970));
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    int millis = static_cast<int>((secondsSince1970 - std::floor(secondsSince1970)) * 1000);
    char out[48];
    std::snprintf(out, sizeof out, "qvplayer-%s-%03d", stamp, millis);
    return out;
}

} // namespace

// `error` must not be null: failures write through it unchecked, and success leaves it untouched.
std::string PhotoLibrary::writeImage(const ui::Image& image, std::string* error) {
    const std::string dir = foundation::Paths::picturesDirectory();
    if (!foundation::Paths::ensureDirectory(dir)) {
        *error = "cannot create the pictures folder " + dir;
        return {};
    }
    const std::string base = dir + "/" + timeName(foundation::WallClock::now().secondsSince1970);
    // Written whole under a hidden name, then moved into place without overwriting, so a
    // viewer never sees half a picture and two snapshots of one millisecond both survive.
    const std::string temp = dir + "/.qvplayer-" + std::to_string(getpid()) + "-" +
                             std::to_string(reinterpret_cast<std::uintptr_t>(&image)) + ".png.tmp";
    if (!image.writePNG(temp)) {
        foundation::FileManager::defaultManager().removeItemAtPath(temp);
        *error = "cannot write " + temp;
        return {};
    }
    // Kept apart from `*error`, so a taken name followed by a success reports no error.
    std::string lastError;
    // Tries base.png, then base-2.png up to base-99.png.
    for (int n = 1; n < 100; ++n) {
        std::string path = base + (n == 1 ? "" : "-" + std::to_string(n)) + ".png";
        if (foundation::FileManager::defaultManager().moveItemAtPath(temp, path, &lastError))
            return path;
        if (!foundation::FileManager::defaultManager().fileExistsAtPath(path))
            break; // failed for another reason than a name taken
    }
    foundation::FileManager::defaultManager().removeItemAtPath(temp);
    *error = lastError.empty() ? "no free file name" : lastError;
    return {};
}

void PhotoLibrary::saveImage(std::shared_ptr<ui::Image> image, Completion completion) {
    foundation::RunLoop::assertOnMainThread("PhotoLibrary::saveImage");
    // Created by the first call and shared by all later ones.
    static const auto queue = foundation::DispatchQueue::create("photo-library");
    queue->async([image = std::move(image), completion = std::move(completion)] {
        std::string error, path;
        if (!image)
            error = "no picture";
        else
            path = writeImage(*image, &error);
        if (path.empty())
            foundation::log(foundation::LogLevel::Warn, "photo library: ", error);
        foundation::DispatchQueue::main()->async([completion, path, error] {
            if (completion)
                completion(path, error);
        });
    });
}

} // namespace sys
