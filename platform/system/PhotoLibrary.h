#pragma once
// PhotoLibrary: where saved pictures go. A desktop has no photo library; a snapshot is a
// PNG file in the user's pictures folder (Paths::picturesDirectory), named after the
// moment it was taken and never written over another file.
//
// Thread: saveImage from the main thread; the file is written on a queue of the
// library's own and the completion runs on the main queue afterwards.

#include <functional>
#include <memory>
#include <string>

namespace ui {
class Image;
}

namespace sys {

class PhotoLibrary {
public:
    // The completion receives the saved file's path, or an empty path and the reason.
    using Completion = std::function<void(const std::string& path, const std::string& error)>;
    static void saveImage(std::shared_ptr<ui::Image> image, Completion completion);

    // Synchronous form, on any thread: answers the path, or empty with `error` set.
    static std::string writeImage(const ui::Image& image, std::string* error);
};

} // namespace sys
