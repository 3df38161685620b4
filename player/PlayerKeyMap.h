#pragma once
// PlayerKeyMap: which key does what in a player, in one table. The defaults are a desktop
// player's (kDefaults); a learner's key file (input.conf in the config folder, lines "KEY
// ACTION [AMOUNT]", "#" comments, "KEY ignore" to free a key) changes them. From the
// table come both what a key does (PlayerKeys) and the list "?" shows (sheet()).
//
// Actions: play-pause, seek SECONDS, volume PERCENT, mute, speed STEPS, chapter STEPS,
// frame STEPS, jump FRACTION, full-screen, leave, close, keys.
//
// Thread: main thread only (read once, at the first key). Values otherwise.

#include "platform/ui/KeyPress.h"

#include <optional>
#include <string>
#include <vector>

struct PlayerAction {
    enum class Kind {
        PlayPause,
        Seek,
        Volume,
        Mute,
        Speed,
        Chapter,
        Frame,
        Jump,
        FullScreen,
        Leave,
        Close,
        Keys,
        Brightness
    };
    Kind kind = Kind::PlayPause;
    double amount = 0; // seconds, percent, steps or a fraction, as the kind takes
    bool operator==(const PlayerAction&) const = default;

    // "seek -5", "play-pause"; none (and why) for what is no action.
    static std::optional<PlayerAction> parse(const std::string& text, std::string& why);
};

class PlayerKeyMap {
public:
    struct Binding {
        ui::KeyPress key;
        PlayerAction action;
    };
    // The built-in table.
    static PlayerKeyMap defaults();
    // The defaults changed by a key file's text; each line it could not take is in
    // `problems` ("3: no action \"jumpp\"").
    static PlayerKeyMap withFile(const std::string& text, std::vector<std::string>& problems);
    // The map every player uses: the defaults and the learner's input.conf, read once.
    static const PlayerKeyMap& shared();
    // Reads the file again (tests; a changed home).
    static void reload();

    std::optional<PlayerAction> actionFor(const ui::KeyPress& key) const;
    const std::vector<Binding>& bindings() const { return m_bindings; }
    // The keys and what they do, one row a line: "KEYS\tWORDS".
    std::string sheet() const;
    static constexpr const char* kFileName = "input.conf";

private:
    void bind(const ui::KeyPress& key, std::optional<PlayerAction> action);
    std::vector<Binding> m_bindings;
};
