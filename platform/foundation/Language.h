#pragma once
// Language: which language the person reads, and the catalogue every visible text goes
// through (gettext, domain "qvplayer", English message ids, Chinese in the zh_CN catalogue).
// Chinese locales read Chinese and other locales English. A run with no locale (none set,
// C or POSIX) reads the Chinese catalogue too: the application's own texts were Chinese
// before there were catalogues, and such a run shows them as they always were.
//
// Thread: choose() on the main thread (it changes the process's environment: before other
// threads read it, or while they only look texts up); lookups from any thread.

#include <initializer_list>
#include <string>
#include <utility>

namespace foundation {

class Language {
public:
    static constexpr const char* kChinese = "zh_CN";
    static constexpr const char* kEnglish = "en";
    static constexpr const char* kSystem = "system";
    // The setting that keeps the person's choice ("system", "zh_CN" or "en").
    static constexpr const char* kSetting = "QvLanguage";

    // What the environment asks for, as gettext reads it: LANGUAGE's first entry when a
    // locale is set, else LC_ALL, LC_MESSAGES, LANG. Answers kChinese or kEnglish.
    static std::string fromEnvironment();
    // The same from the variables' values (empty: not set).
    static std::string fromVariables(const std::string& language, const std::string& lcAll,
                                     const std::string& lcMessages, const std::string& lang);
    // The language a wish names: "zh…" Chinese, "en…" English, "system" (or empty) the
    // environment's; anything else is not a language we have (empty answer).
    static std::string resolve(const std::string& wish);
    // Reads texts in `wish` from now on (see resolve); answers the language now read, or
    // empty (and changes nothing) when the wish names no language we have.
    static std::string choose(const std::string& wish);
    // The choice kept in the settings (kSetting): "system" when none, or one not understood.
    static std::string keptChoice();
    // choose(), and the choice kept for the next start when it names a language we have.
    static std::string chooseAndKeep(const std::string& wish);
    static std::string current();
    // Where the compiled catalogues are (LANG/LC_MESSAGES/qvplayer.mo below it): by default
    // "locale" beside the program, else ../share/locale from it.
    static std::string catalogueDirectory();
};

// The text of `msgid` in the current language.
std::string tr(const char* msgid);
// The form of `singular`/`plural` that `count` takes in the current language.
std::string trn(const char* singular, const char* plural, unsigned long count);
// Marks a text for the catalogue where it is kept (a constant) and looked up later.
constexpr const char* N_(const char* msgid) {
    return msgid;
}
// `text` with each {name} replaced by its value (a {name} without a value stays).
std::string fill(std::string text, std::initializer_list<std::pair<const char*, std::string>> values);

} // namespace foundation
