#pragma once
// Paths: where the application keeps its state. By default the XDG folders of the user
// (caches, settings, data, state, each with a "qvplayer" folder); an explicit home
// (--home DIR, or QV_HOME=DIR in the environment) puts all of them under one folder,
// which is how tests give each test a home of its own.
//
// Thread: any. Set the home before anything reads a folder.

#include <string>

namespace foundation {

class Paths {
public:
    // An empty text goes back to QV_HOME or the XDG folders.
    static void setHome(std::string directory);
    static std::string home(); // the explicit home, or empty

    static std::string cachesDirectory();   // the caches folder (NSCachesDirectory)
    static std::string settingsDirectory(); // user defaults
    static std::string dataDirectory();     // key store, transfer-session state
    static std::string stateDirectory();    // crash reports
    // Saved snapshots: $XDG_PICTURES_DIR (else ~/Pictures) with a "qvplayer" folder, or
    // the home's "pictures" folder.
    static std::string picturesDirectory();

    // Creates the folder and its parents; answers whether it exists afterwards.
    static bool ensureDirectory(const std::string& path);
    // The same for a folder only this user may read (0700, also when it existed); the
    // parents it makes are private too.
    static bool ensurePrivateDirectory(const std::string& path);
};

} // namespace foundation
