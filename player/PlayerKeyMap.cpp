/*
 * Maps key presses to player actions, from built-in bindings that a settings file can override
 * line by line. The shared map is built on first use: the defaults are bound, then the file's
 * lines are parsed and bound over them, and a bad line is reported and skipped. Lookups go through
 * that list of bindings, and the same list is turned into the table of keys shown to the user.
 * Built-in tables and file lines use one text form for actions, read by one parser.
 */
#include "player/PlayerKeyMap.h"
#include "platform/foundation/Language.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace {

using Kind = PlayerAction::Kind;

struct ActionName {
    const char* name;
    Kind kind;
    bool takesAmount;
};
// The one list of action words. The parser uses the flag to demand or refuse a number, and
// wordsFor falls back to the name here, so a new kind needs a row before text can name it.
const ActionName kActions[] = {
    {"play-pause", Kind::PlayPause, false},
    {"seek", Kind::Seek, true},
    {"volume", Kind::Volume, true},
    {"mute", Kind::Mute, false},
    {"speed", Kind::Speed, true},
    {"chapter", Kind::Chapter, true},
    {"frame", Kind::Frame, true},
    {"jump", Kind::Jump, true},
    {"full-screen", Kind::FullScreen, false},
    {"leave", Kind::Leave, false},
    {"close", Kind::Close, false},
    {"keys", Kind::Keys, false},
    {"brightness", Kind::Brightness, true},
};

// The built-in bindings: key, action.
const std::pair<const char*, const char*> kDefaults[] = {
    {"space", "play-pause"},
    {"k", "play-pause"},
    {"left", "seek -5"},
    {"right", "seek 5"},
    {"j", "seek -10"},
    {"l", "seek 10"},
    {"up", "volume 5"},
    {"down", "volume -5"},
    {"m", "mute"},
    {"[", "speed -1"},
    {"]", "speed 1"},
    {"<", "speed -1"},
    {">", "speed 1"},
    {"pageup", "chapter -1"},
    {"pagedown", "chapter 1"},
    {",", "frame -1"},
    {".", "frame 1"},
    {"0", "jump 0"},
    {"1", "jump 0.1"},
    {"2", "jump 0.2"},
    {"3", "jump 0.3"},
    {"4", "jump 0.4"},
    {"5", "jump 0.5"},
    {"6", "jump 0.6"},
    {"7", "jump 0.7"},
    {"8", "jump 0.8"},
    {"9", "jump 0.9"},
    {"f", "full-screen"},
    {"escape", "leave"},
    {"backspace", "leave"},
    {"alt+left", "leave"},
    {"q", "close"},
    {"ctrl+w", "close"},
    {"?", "keys"},
    {"shift+up", "brightness 10"},
    {"shift+down", "brightness -10"},
};

// What the list "?" shows: a row's words and the actions whose keys it names, in order.
struct SheetRow {
    const char* words;
    // Written as in the bindings, amount included, and parsed before comparing. A key bound to
    // "seek 7" therefore belongs to neither seek row and is listed by wordsFor instead.
    std::vector<const char*> actions;
};
const SheetRow kSheet[] = {
    {foundation::N_("Play/pause"), {"play-pause"}},
    {foundation::N_("5 s"), {"seek -5", "seek 5"}},
    {foundation::N_("10 s"), {"seek -10", "seek 10"}},
    {foundation::N_("Volume"), {"volume 5", "volume -5"}},
    {foundation::N_("Brightness"), {"brightness 10", "brightness -10"}},
    {foundation::N_("Mute"), {"mute"}},
    {foundation::N_("Speed"), {"speed -1", "speed 1"}},
    {foundation::N_("Jump to 0–90%"),
     {"jump 0", "jump 0.1", "jump 0.2", "jump 0.3", "jump 0.4", "jump 0.5", "jump 0.6", "jump 0.7",
      "jump 0.8", "jump 0.9"}},
    {foundation::N_("Frame by frame"), {"frame -1", "frame 1"}},
    {foundation::N_("Chapters"), {"chapter -1", "chapter 1"}},
    {foundation::N_("Full screen"), {"full-screen"}},
    {foundation::N_("Leave full screen"), {"leave"}},
    {foundation::N_("Close"), {"close"}},
    {foundation::N_("Keys"), {"keys"}},
};

// For the built-in tables only: the result is dereferenced unchecked, so each text there must be
// one that parse accepts. Text from the settings file goes through parse itself.
PlayerAction must(const char* text) {
    std::string why;
    return *PlayerAction::parse(text, why);
}

// A key as the list names it: "Space", "←", "PgUp", "Alt+←", "K".
std::string shownKey(const ui::KeyPress& key) {
    static const std::pair<const char*, const char*> names[] = {
        {"space", foundation::N_("Space")},
        {"left", "←"},
        {"right", "→"},
        {"up", "↑"},
        {"down", "↓"},
        {"pageup", "PgUp"},
        {"pagedown", "PgDn"},
        {"escape", "Esc"},
        {"backspace", "Backspace"},
        {"enter", "Enter"},
        {"home", "Home"},
        {"end", "End"},
        {"tab", "Tab"},
    };
    std::string name = key.name;
    for (const auto& [from, to] : names)
        if (key.name == from)
            name = foundation::tr(to); // names not in the catalogue read as they are
    // Only single letters are raised, so "k" reads K while "?" and the names from the table stay
    // as they are.
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z')
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return (key.ctrl ? "Ctrl+" : "") + std::string(key.alt ? "Alt+" : "") + (key.shift ? "Shift+" : "") +
           name;
}

// Words for an action no row of the list names (a learner's own binding).
std::string wordsFor(const PlayerAction& a) {
    char amount[32];
    // The sign is always written, since these are steps: 5 gives "+5" and -10 gives "-10".
    std::snprintf(amount, sizeof amount, "%+g", a.amount);
    switch (a.kind) {
    case Kind::Seek:
        return foundation::fill(foundation::tr("{amount} s"), {{"amount", amount}});
    case Kind::Volume:
        return foundation::fill(foundation::tr("Volume {amount}%"), {{"amount", amount}});
    case Kind::Speed:
        return foundation::fill(foundation::tr("Speed {amount}"), {{"amount", amount}});
    case Kind::Chapter:
        return foundation::fill(foundation::tr("Chapters {amount}"), {{"amount", amount}});
    case Kind::Frame:
        return foundation::fill(foundation::tr("Frames {amount}"), {{"amount", amount}});
    case Kind::Jump: {
        // A jump is a place and not a step, so it has no sign and is shown as a percentage: 0.25
        // reads "25%".
        std::snprintf(amount, sizeof amount, "%g%%", a.amount * 100);
        return foundation::fill(foundation::tr("Jump to {amount}"), {{"amount", amount}});
    }
    default:
        break;
    }
    for (const auto& name : kActions)
        if (name.kind == a.kind)
            return name.name;
    return {};
}

// Null means not loaded yet. shared fills it and reload empties it.
std::unique_ptr<PlayerKeyMap>& sharedMap() {
    static std::unique_ptr<PlayerKeyMap> map;
    return map;
}

} // namespace

// Returns nothing on failure and puts the reason in `why`; on success `why` is left untouched.
// Words are split on white space, so extra blanks do not matter.
std::optional<PlayerAction> PlayerAction::parse(const std::string& text, std::string& why) {
    std::istringstream in(text);
    std::string name, amount, more;
    in >> name >> amount >> more;
    for (const auto& a : kActions) {
        if (name != a.name)
            continue;
        // Refuses a third word, a missing number and an unwanted one: "seek 5 6", "seek" and "mute
        // 5" all end here. The comparison is true when a number is needed and absent, or not
        // needed and present.
        if (!more.empty() || (a.takesAmount == amount.empty())) {
            why = a.takesAmount ? "\"" + name + "\" takes one number"
                                : "\"" + name + "\" takes nothing after it";
            return std::nullopt;
        }
        PlayerAction action{a.kind, 0};
        if (a.takesAmount) {
            char* end = nullptr;
            action.amount = std::strtod(amount.c_str(), &end);
            // The number must fill the whole word, so "5s" fails at the s. strtod also reads "inf"
            // and "nan", which the finite check turns away. A jump is a fraction of the film: 0.5
            // is allowed, 50 is not.
            if (*end || !std::isfinite(action.amount) ||
                (a.kind == Kind::Jump && (action.amount < 0 || action.amount > 1))) {
                why = "\"" + amount + "\" is no amount for \"" + name + "\"";
                return std::nullopt;
            }
        }
        return action;
    }
    why = "no action \"" + name + "\"";
    return std::nullopt;
}

PlayerKeyMap PlayerKeyMap::defaults() {
    PlayerKeyMap map;
    for (const auto& [key, action] : kDefaults)
        map.bind(ui::KeyPress::parse(key), must(action));
    return map;
}

// Removing first keeps one binding for a key, and the latest call wins. Without an action the key
// is simply unbound, which is how "ignore" in the file switches off a default.
void PlayerKeyMap::bind(const ui::KeyPress& key, std::optional<PlayerAction> action) {
    std::erase_if(m_bindings, [&](const Binding& b) { return b.key == key; });
    if (action)
        m_bindings.push_back({key, *action});
}

// A line holds a key, then an action, as in "k seek 30 # skip". Keys the file does not mention
// keep their defaults, and so does a key whose line is faulty, because nothing is bound until the
// line has been read in full.
PlayerKeyMap PlayerKeyMap::withFile(const std::string& text, std::vector<std::string>& problems) {
    PlayerKeyMap map = defaults();
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        // Counted before blank lines and comments are skipped, so the numbers in the messages
        // match the file.
        ++number;
        // A comment may start anywhere in the line, so "#" itself cannot be written as a key.
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::string key, rest;
        if (!(words >> key))
            continue; // blank, or a comment
        std::getline(words, rest);
        const ui::KeyPress press = ui::KeyPress::parse(key);
        if (press.name.empty()) {
            problems.push_back(std::to_string(number) + ": no key \"" + key + "\"");
            continue;
        }
        // Must come before the trimming below: on a rest of blanks alone, substr would be given
        // npos and throw.
        if (rest.find_first_not_of(" \t") == std::string::npos) {
            problems.push_back(std::to_string(number) + ": \"" + key + "\" has no action");
            continue;
        }
        rest = rest.substr(rest.find_first_not_of(" \t"));
        // The \r comes from files with Windows line ends. Left in place, it would make the exact
        // comparison with "ignore" fail.
        rest.erase(rest.find_last_not_of(" \t\r") + 1);
        if (rest == "ignore") {
            map.bind(press, std::nullopt);
            continue;
        }
        std::string why;
        if (auto action = PlayerAction::parse(rest, why))
            map.bind(press, *action);
        else
            problems.push_back(std::to_string(number) + ": " + why);
    }
    return map;
}

// Reads the file on the first call only; without a readable file the defaults serve alone. The
// reference lasts until reload, which destroys the map, so callers should ask again and not keep
// it.
const PlayerKeyMap& PlayerKeyMap::shared() {
    foundation::RunLoop::assertOnMainThread("PlayerKeyMap::shared");
    auto& map = sharedMap();
    if (!map) {
        const std::string path = foundation::Paths::settingsDirectory() + "/" + kFileName;
        std::string text;
        std::vector<std::string> problems;
        if (foundation::FileManager::defaultManager().readFile(path, text)) {
            map = std::make_unique<PlayerKeyMap>(withFile(text, problems));
            foundation::log(foundation::LogLevel::Info, "keys: ", path, " read");
            // Each problem begins with its line number, so the log reads as path:3: reason.
            for (const auto& problem : problems)
                foundation::log(foundation::LogLevel::Warn, "keys: ", path, ":", problem,
                                "; the line is ignored");
        } else {
            map = std::make_unique<PlayerKeyMap>(defaults());
        }
    }
    return *map;
}

// Reads nothing itself; the next call of shared loads the file again.
void PlayerKeyMap::reload() {
    sharedMap().reset();
}

std::optional<PlayerAction> PlayerKeyMap::actionFor(const ui::KeyPress& key) const {
    // Shift is part of a key only where the binding names it ("?" comes with shift held);
    // a binding that names it comes first (Shift+↑ is not ↑).
    for (const auto& b : m_bindings)
        if (b.key.name == key.name && b.key.alt == key.alt && b.key.ctrl == key.ctrl && b.key.shift &&
            key.shift)
            return b.action;
    // Reached when no binding naming shift fits. Shift+Left finds the plain "left" and seeks -5,
    // while Up without shift cannot reach "shift+up". Alt and ctrl have to agree exactly, so
    // Ctrl+K does not count as "k".
    for (const auto& b : m_bindings)
        if (b.key.name == key.name && b.key.alt == key.alt && b.key.ctrl == key.ctrl &&
            (!b.key.shift || key.shift))
            return b.action;
    return std::nullopt;
}

// Each line is keys, a tab, then words. The fixed rows come first in their own order, then the
// bindings that no row claimed. By default the first line names Space/K for play/pause.
std::string PlayerKeyMap::sheet() const {
    std::vector<std::string> items;
    // Runs parallel to m_bindings and marks what a row has shown, so the second loop adds only the
    // rest.
    std::vector<bool> listed(m_bindings.size(), false);
    for (const auto& row : kSheet) {
        std::vector<std::string> keys;
        for (const char* text : row.actions) {
            const PlayerAction action = must(text);
            for (std::size_t i = 0; i < m_bindings.size(); ++i)
                if (m_bindings[i].action == action) {
                    keys.push_back(shownKey(m_bindings[i].key));
                    listed[i] = true;
                }
        }
        // A row whose keys were all unbound or given other actions is left out.
        if (keys.empty())
            continue;
        std::string shown;
        // Shortens the jump row while it has ten keys running from "0" to "9". With one digit
        // unbound there are nine, and they are listed singly.
        if (keys.size() == 10 && std::string(row.actions.front()) == "jump 0" && keys.front() == "0" &&
            keys.back() == "9")
            shown = "0–9";
        else
            for (const auto& k : keys)
                shown += (shown.empty() ? "" : "/") + k;
        items.push_back(shown + "\t" + foundation::tr(row.words));
    }
    // A user's "x seek 30" appears here as X with "+30 s".
    for (std::size_t i = 0; i < m_bindings.size(); ++i)
        if (!listed[i])
            items.push_back(shownKey(m_bindings[i].key) + "\t" + wordsFor(m_bindings[i].action));
    // A table: the keys, and what they do (the label lines up the tabs).
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i == 0 ? "" : "\n") + items[i];
    return out;
}
