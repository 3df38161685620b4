#include "platform/foundation/Language.h"

#include "platform/foundation/UserDefaults.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <libintl.h>
#include <mutex>
#include <string>

namespace foundation {

namespace {

constexpr const char* kDomain = "qvplayer";

// All the following fields are protected by g_languageLock (gettext keeps its own lock
// for lookups).
std::mutex g_languageLock;
std::string g_current; // empty until the first choice or lookup
bool g_bound = false;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// LANGUAGE before choose() first set it for gettext (what the person's environment says).
// All the following fields are protected by g_startLock.
std::mutex g_startLock;
bool g_languageSet = false;
std::string g_startingLanguage;

std::string languageVariable() {
    std::lock_guard guard(g_startLock);
    return g_languageSet ? g_startingLanguage : environment("LANGUAGE");
}

bool isChinese(const std::string& name) {
    return name.rfind("zh", 0) == 0;
}

// Binds the domain and, when the process has no locale for messages, a neutral UTF-8 one:
// gettext translates nothing under C or POSIX.
void bindOnce() {
    if (g_bound)
        return;
    g_bound = true;
    const char* messages = std::setlocale(LC_MESSAGES, "");
    if (!messages || std::string(messages) == "C" || std::string(messages) == "POSIX")
        std::setlocale(LC_MESSAGES, "C.UTF-8");
    bindtextdomain(kDomain, Language::catalogueDirectory().c_str());
    bind_textdomain_codeset(kDomain, "UTF-8");
}

void apply(const std::string& language) {
    bindOnce();
    // gettext reads LANGUAGE at each lookup once a locale is set; textdomain() drops the
    // texts it had looked up in the language before.
    {
        std::lock_guard guard(g_startLock);
        if (!g_languageSet) {
            g_startingLanguage = environment("LANGUAGE");
            g_languageSet = true;
        }
        setenv("LANGUAGE", language.c_str(), 1);
    }
    textdomain(textdomain(nullptr));
    g_current = language;
}

} // namespace

std::string Language::fromEnvironment() {
    return fromVariables(languageVariable(), environment("LC_ALL"), environment("LC_MESSAGES"),
                         environment("LANG"));
}

std::string Language::fromVariables(const std::string& language, const std::string& lcAll,
                                    const std::string& lcMessages, const std::string& lang) {
    const std::string& locale = !lcAll.empty() ? lcAll : !lcMessages.empty() ? lcMessages : lang;
    // No locale: the catalogue the application's texts always came from.
    if (locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0)
        return kChinese;
    const std::string first = language.substr(0, language.find(':'));
    return isChinese(first.empty() ? locale : first) ? kChinese : kEnglish;
}

std::string Language::resolve(const std::string& wish) {
    if (wish.empty() || wish == kSystem)
        return fromEnvironment();
    if (isChinese(wish))
        return kChinese;
    if (wish.rfind("en", 0) == 0)
        return kEnglish;
    return {};
}

std::string Language::choose(const std::string& wish) {
    const std::string language = resolve(wish);
    if (language.empty())
        return {};
    std::lock_guard guard(g_languageLock);
    apply(language);
    return language;
}

std::string Language::keptChoice() {
    const auto kept = UserDefaults::standardUserDefaults().stringForKey(kSetting);
    return kept && !resolve(*kept).empty() ? *kept : kSystem;
}

std::string Language::chooseAndKeep(const std::string& wish) {
    const std::string language = choose(wish);
    if (!language.empty())
        UserDefaults::standardUserDefaults().setObject(
            Value(wish.empty() || wish == kSystem ? std::string(kSystem) : language), kSetting);
    return language;
}

std::string Language::current() {
    std::lock_guard guard(g_languageLock);
    if (g_current.empty())
        apply(fromEnvironment());
    return g_current;
}

std::string Language::catalogueDirectory() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto dir = ec ? std::filesystem::current_path(ec) : exe.parent_path();
    for (const auto& candidate : {dir / "locale", dir / ".." / "share" / "locale"})
        if (std::filesystem::exists(candidate / "zh_CN" / "LC_MESSAGES" / "qvplayer.mo", ec))
            return candidate.lexically_normal().string();
    return (dir / ".." / "share" / "locale").lexically_normal().string();
}

std::string tr(const char* msgid) {
    if (!msgid || !*msgid) // gettext answers the catalogue's header for ""
        return "";
    Language::current();
    return dgettext(kDomain, msgid);
}

std::string trn(const char* singular, const char* plural, unsigned long count) {
    Language::current();
    return dngettext(kDomain, singular, plural, count);
}

std::string fill(std::string text, std::initializer_list<std::pair<const char*, std::string>> values) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t close = text[i] == '{' ? text.find('}', i) : std::string::npos;
        bool replaced = false;
        if (close != std::string::npos) {
            const std::string_view name(text.data() + i + 1, close - i - 1);
            for (const auto& [key, value] : values)
                if (name == key) {
                    out += value;
                    i = close + 1;
                    replaced = true;
                    break;
                }
        }
        if (!replaced)
            out += text[i++];
    }
    return out;
}

} // namespace foundation
