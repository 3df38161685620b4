/*
 * Checks which folders are chosen from an explicit home, the environment and the desktop's
 * user-dirs.dirs file. The home and the environment belong to the whole process and are read anew
 * on each call, so the tests set, clear and restore them in a fixed order.
 */
#include "platform/foundation/Paths.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using foundation::Paths;

namespace {

TEST(PathsTest, ExplicitHomeOrQvHomePutsEverythingUnderOneFolder) {
    Paths::setHome("/srv/qv-home");
    EXPECT_EQ(Paths::cachesDirectory(), "/srv/qv-home/caches");
    EXPECT_EQ(Paths::settingsDirectory(), "/srv/qv-home/config");
    EXPECT_EQ(Paths::dataDirectory(), "/srv/qv-home/data");
    EXPECT_EQ(Paths::stateDirectory(), "/srv/qv-home/state");
    EXPECT_EQ(Paths::picturesDirectory(), "/srv/qv-home/pictures");
    // An empty home clears the explicit one, so that QV_HOME is what decides below.
    Paths::setHome("");

    setenv("QV_HOME", "/var/tmp/qv", 1);
    EXPECT_EQ(Paths::cachesDirectory(), "/var/tmp/qv/caches");
    unsetenv("QV_HOME");
}

TEST(PathsTest, XdgFoldersByDefault) {
    const char* savedHome = std::getenv("HOME");
    // Copied because setenv may invalidate the pointer that getenv returned.
    std::string restoreHome = savedHome ? savedHome : "";
    // QV_HOME would take precedence over the XDG variables.
    unsetenv("QV_HOME");
    setenv("XDG_CACHE_HOME", "/x/cache", 1);
    setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
    setenv("HOME", "/home/learner", 1);
    EXPECT_EQ(Paths::cachesDirectory(), "/x/cache/qvplayer");
    // The relative XDG_CONFIG_HOME is passed over in favour of .config under HOME.
    EXPECT_EQ(Paths::settingsDirectory(), "/home/learner/.config/qvplayer");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(Paths::dataDirectory(), "/home/learner/.local/share/qvplayer");
    unsetenv("XDG_PICTURES_DIR");
    EXPECT_EQ(Paths::picturesDirectory(), "/home/learner/Pictures/qvplayer");
    setenv("XDG_PICTURES_DIR", "/home/learner/Bilder", 1);
    EXPECT_EQ(Paths::picturesDirectory(), "/home/learner/Bilder/qvplayer");
    unsetenv("XDG_PICTURES_DIR");
    // As the desktop's user-dirs.dirs names it (in the desktop's language); "$HOME/" alone
    // is no folder.
    testing_support::TempDir config;
    // The file is looked up in this folder, and XDG_PICTURES_DIR has to be unset for it to be
    // asked at all.
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"# written by "
         "xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\nXDG_PICTURES_DIR=\"$HOME/图片\"\n",
         "/home/learner/图片/qvplayer"},
        {"XDG_PICTURES_DIR=\"/media/photos/\"\n", "/media/photos/qvplayer"},
        {"XDG_PICTURES_DIR=\"$HOME/\"\n", "/home/learner/Pictures/qvplayer"},
        {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", "/home/learner/Pictures/qvplayer"},
    };
    for (const auto& [text, expected] : files) {
        // The temporary stream replaces the earlier text and is closed at the end of the
        // statement, so the file is complete before it is read.
        std::ofstream(config.file("user-dirs.dirs")) << text;
        EXPECT_EQ(Paths::picturesDirectory(), expected) << text;
    }
    unsetenv("XDG_CACHE_HOME");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", restoreHome.c_str(), 1);
}

} // namespace
