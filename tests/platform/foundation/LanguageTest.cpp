// The language: which one the environment asks for, the catalogue's texts and plural forms
// in each, and named values filled into a text.

#include "platform/foundation/Language.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

using foundation::Language;

namespace {

// Sets the locale variables for one case and puts back what the process had.
class Environment {
public:
    explicit Environment(const std::map<std::string, std::string>& values) {
        for (const char* name : kNames) {
            const char* was = std::getenv(name);
            if (was)
                m_saved[name] = was;
            auto it = values.find(name);
            if (it != values.end())
                setenv(name, it->second.c_str(), 1);
            else
                unsetenv(name);
        }
    }
    ~Environment() {
        for (const char* name : kNames) {
            auto it = m_saved.find(name);
            if (it != m_saved.end())
                setenv(name, it->second.c_str(), 1);
            else
                unsetenv(name);
        }
    }

private:
    static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::map<std::string, std::string> m_saved;
};

TEST(LanguageTest, TheEnvironmentAsksForChineseOrEnglishAsGettextReadsIt) {
    // LANGUAGE, LC_ALL, LC_MESSAGES, LANG ("" not set) and the language they ask for.
    const struct {
        const char* language;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* asked;
    } cases[] = {
        {"", "", "", "", Language::kChinese}, // no locale: the texts the application always had
        {"", "", "", "C", Language::kChinese},
        {"", "", "", "POSIX", Language::kChinese},
        {"", "", "", "C.UTF-8", Language::kChinese},
        {"", "", "", "zh_CN.UTF-8", Language::kChinese},
        {"", "", "", "zh_TW.UTF-8", Language::kChinese},
        {"", "", "", "en_US.UTF-8", Language::kEnglish},
        {"", "", "", "de_DE.UTF-8", Language::kEnglish}, // a language we have no catalogue for
        {"", "", "en_GB.UTF-8", "zh_CN.UTF-8", Language::kEnglish},
        {"", "en_US.UTF-8", "zh_CN.UTF-8", "", Language::kEnglish},
        {"zh_CN:en", "", "", "en_US.UTF-8", Language::kChinese},
        {"fr:zh_CN", "", "", "zh_CN.UTF-8", Language::kEnglish},
        {"en", "", "", "C", Language::kChinese}, // gettext ignores LANGUAGE without a locale
    };
    for (const auto& c : cases)
        EXPECT_EQ(Language::fromVariables(c.language, c.lcAll, c.lcMessages, c.lang), c.asked)
            << c.language << " | " << c.lcAll << " | " << c.lcMessages << " | " << c.lang;
    EXPECT_EQ(Language::resolve("zh_CN"), Language::kChinese);
    EXPECT_EQ(Language::resolve("en_GB"), Language::kEnglish);
    EXPECT_EQ(Language::resolve("fr"), "");
}

TEST(LanguageTest, TextsAndTheirPluralsReadInTheLanguageChosen) {
    Environment environment(std::map<std::string, std::string>{{"LANG", "en_US.UTF-8"}});
    ASSERT_EQ(Language::choose("zh_CN"), Language::kChinese);
    EXPECT_EQ(Language::current(), Language::kChinese);
    EXPECT_EQ(foundation::tr("Video error"), "视频错误");
    EXPECT_EQ(foundation::tr("Notice"), "提示");
    EXPECT_EQ(foundation::trn("{count} lesson", "{count} lessons", 1), "{count} 节课");
    EXPECT_EQ(foundation::trn("{count} lesson", "{count} lessons", 5), "{count} 节课");
    EXPECT_EQ(foundation::tr("A text no catalogue has"), "A text no catalogue has");
    EXPECT_EQ(foundation::tr(""), ""); // not the catalogue's header

    ASSERT_EQ(Language::choose("en"), Language::kEnglish);
    EXPECT_EQ(foundation::tr("Video error"), "Video error");
    EXPECT_EQ(foundation::trn("{count} lesson", "{count} lessons", 1), "{count} lesson");
    EXPECT_EQ(foundation::trn("{count} lesson", "{count} lessons", 5), "{count} lessons");

    // A wish for a language we do not have changes nothing.
    EXPECT_EQ(Language::choose("fr"), "");
    EXPECT_EQ(foundation::tr("Video error"), "Video error");

    // "system" goes back to what the environment asks for, not to what was chosen last.
    ASSERT_EQ(Language::choose("system"), Language::kEnglish);
    {
        Environment none(std::map<std::string, std::string>{});
        ASSERT_EQ(Language::choose("system"), Language::kChinese);
        EXPECT_EQ(foundation::tr("Video error"), "视频错误");
    }
}

TEST(LanguageTest, NamedValuesFillATextAndAnUnknownNameStays) {
    const struct {
        const char* text;
        const char* filled;
    } cases[] = {
        {"Length {time}", "Length 03:20"},
        {"{time} left, {time} in all", "03:20 left, 03:20 in all"},
        {"Saved to {path}", "Saved to lessons/{time}"}, // a value is not filled again
        {"{unknown} stays", "{unknown} stays"},
        {"{ not closed", "{ not closed"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(foundation::fill(c.text, {{"time", "03:20"}, {"path", "lessons/{time}"}}), c.filled)
            << c.text;
}

} // namespace
