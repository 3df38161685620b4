/*
 * Wraps json-c so that callers need not check types or release objects by hand. The reading
 * functions treat a missing file, a missing key and a wrong type alike, as null or "", which lets
 * callers fall through to their next source. titleOf() and titleValue() are a pair: the first
 * packs the translations into a JSON string, the second turns it back into an object.
 */
#include "tools/qv-course/Json.h"

#include "platform/foundation/FileManager.h"

#include <cstring>

namespace course {

JsonPtr readJsonFile(const std::string& path) {
    std::string text;
    if (!foundation::FileManager::defaultManager().readFile(path, text))
        return nullptr;
    return JsonPtr(json_tokener_parse(text.c_str()));
}

// Null is accepted, so a failed readJsonFile() can be passed straight in. The result is a copy and
// outlives the object.
std::string textOf(json_object* object, const char* key) {
    json_object* value = nullptr;
    if (!object || !json_object_is_type(object, json_type_object) ||
        !json_object_object_get_ex(object, key, &value) || !json_object_is_type(value, json_type_string))
        return {};
    return json_object_get_string(value);
}

std::string titleOf(json_object* object, const char* key, std::string& perLanguage) {
    // Cleared first, so every early return leaves no translations from an earlier call.
    perLanguage.clear();
    json_object* value = nullptr;
    if (!object || !json_object_is_type(object, json_type_object) ||
        !json_object_object_get_ex(object, key, &value))
        return {};
    if (json_object_is_type(value, json_type_string))
        return json_object_get_string(value);
    if (!json_object_is_type(value, json_type_object))
        return {};
    // Only texts under short language tags are kept: nothing else reaches the catalogue.
    JsonPtr kept(json_object_new_object());
    std::string english, first;
    json_object_object_foreach(value, language, text) {
        const std::string tag = language;
        if (!json_object_is_type(text, json_type_string) || tag.empty() || tag.size() > 16 ||
            tag.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_") !=
                std::string::npos)
            continue;
        const std::string shown = json_object_get_string(text);
        if (shown.empty())
            continue;
        // The add hands the new string over to kept, so it must not be released here.
        json_object_object_add(kept.get(), language, json_object_new_string(shown.c_str()));
        if (first.empty())
            first = shown;
        // Matches "en" as well as "en-GB"; the first non-empty one wins.
        if (english.empty() && tag.rfind("en", 0) == 0)
            english = shown;
    }
    // No usable text counts as no title, so the caller's fallback applies.
    if (first.empty())
        return {};
    perLanguage =
        json_object_to_json_string_ext(kept.get(), JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
    return english.empty() ? first : english;
}

// The caller owns the returned object and has to release it or hand it to a parent.
json_object* titleValue(const std::string& title, const std::string& perLanguage) {
    if (!perLanguage.empty())
        if (json_object* parsed = json_tokener_parse(perLanguage.c_str()))
            return parsed;
    return json_object_new_string_len(title.data(), static_cast<int>(title.size()));
}

bool writeJsonFile(json_object* object, const std::string& path, std::string& error) {
    const char* text =
        json_object_to_json_string_ext(object, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE);
    // json-c keeps the serialized text inside the object, hence the copy.
    std::string body = std::string(text) + "\n";
    return foundation::FileManager::defaultManager().writeFileAtomically(
        path, body.data(), body.size(), &error, foundation::FileManager::Access::Umask);
}

} // namespace course
