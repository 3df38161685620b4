/*
 * Works out the application's folders from an explicit home or the user's environment. The home
 * given to setHome wins over QV_HOME, and with neither the XDG variables and their usual fallbacks
 * decide. Only the explicit home is remembered; the environment is read anew at each call, so
 * answers follow changes to it. The folder getters create nothing, which is left to the two ensure
 * functions.
 */
#include "platform/foundation/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace foundation {

namespace {

std::mutex g_homeLock;
std::string g_home; // protected by g_homeLock

// An empty HOME counts as unset; the password database comes next, and /tmp is the last resort.
std::string userHome() {
    if (const char* h = std::getenv("HOME"); h && *h)
        return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/tmp";
}

// With home "/t", cachesDirectory() gives "/t/caches". With no home, no XDG_CACHE_HOME and
// HOME=/home/u, it gives "/home/u/.cache/qvplayer". A relative XDG path is ignored, as the XDG
// rules ask.
std::string folder(const char* xdgVariable, const char* fallback, const char* homeSubfolder) {
    std::string home = Paths::home();
    if (!home.empty())
        return home + "/" + homeSubfolder;
    const char* xdg = std::getenv(xdgVariable);
    std::string base = xdg && *xdg == '/' ? std::string(xdg) : userHome() + "/" + fallback;
    return base + "/qvplayer";
}

// The desktop's folder for pictures: XDG_PICTURES_DIR from the environment, else as the
// user's user-dirs.dirs names it (XDG_PICTURES_DIR="$HOME/图片", which xdg-user-dirs
// writes in the desktop's language), else ~/Pictures.
std::string picturesFolder() {
    if (const char* env = std::getenv("XDG_PICTURES_DIR"); env && *env == '/')
        return env;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // If the file cannot be opened, the loop below reads no line and the ~/Pictures fallback
    // applies.
    std::ifstream dirs((config && *config == '/' ? std::string(config) : userHome() + "/.config") +
                       "/user-dirs.dirs");
    const std::string key = "XDG_PICTURES_DIR=";
    std::string line;
    while (std::getline(dirs, line)) {
        line.erase(0, line.find_first_not_of(" \t"));
        if (line.rfind(key, 0) != 0)
            continue;
        std::string value = line.substr(key.size());
        // For a blank value the search answers npos, and npos + 1 wraps to 0, so the whole value
        // is erased.
        value.erase(value.find_last_not_of(" \t\r") + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // Five characters are "$HOME" itself: "$HOME/Bilder" becomes "/home/u/Bilder" when the
        // home is /home/u.
        if (value.rfind("$HOME", 0) == 0)
            value = userHome() + value.substr(5);
        // "$HOME/" alone is how the file says there is no such folder.
        while (value.size() > 1 && value.back() == '/')
            value.pop_back();
        if (!value.empty() && value.front() == '/' && value != userHome())
            return value;
        // The first entry for the key decides; when it is unusable, later ones are not tried.
        break;
    }
    return userHome() + "/Pictures";
}

} // namespace

void Paths::setHome(std::string directory) {
    std::lock_guard guard(g_homeLock);
    g_home = std::move(directory);
}

std::string Paths::home() {
    {
        std::lock_guard guard(g_homeLock);
        if (!g_home.empty())
            return g_home;
    }
    const char* env = std::getenv("QV_HOME");
    return env ? std::string(env) : std::string();
}

std::string Paths::cachesDirectory() {
    return folder("XDG_CACHE_HOME", ".cache", "caches");
}
std::string Paths::settingsDirectory() {
    return folder("XDG_CONFIG_HOME", ".config", "config");
}
std::string Paths::dataDirectory() {
    return folder("XDG_DATA_HOME", ".local/share", "data");
}
std::string Paths::stateDirectory() {
    return folder("XDG_STATE_HOME", ".local/state", "state");
}

std::string Paths::picturesDirectory() {
    const std::string home = Paths::home();
    return home.empty() ? picturesFolder() + "/qvplayer" : home + "/pictures";
}

bool Paths::ensureDirectory(const std::string& path) {
    // The error is not looked at: a folder that already existed counts as success, and a plain
    // file at the path makes the check below answer false.
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return std::filesystem::is_directory(path, ec);
}

bool Paths::ensurePrivateDirectory(const std::string& path) {
    std::filesystem::path made;
    // mkdir makes one level at a time, so "/a/b" tries "/", "/a" and "/a/b". Parents that already
    // exist keep their mode.
    for (const auto& part : std::filesystem::path(path)) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    std::error_code ec;
    // EEXIST may also have meant a plain file, hence the directory check. The chmod tightens a
    // last folder that existed with wider permissions.
    return std::filesystem::is_directory(path, ec) && ::chmod(path.c_str(), 0700) == 0;
}

} // namespace foundation
