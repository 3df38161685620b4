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

std::string textOf(json_object* object, const char* key) {
    json_object* value = nullptr;
    if (!object || !json_object_is_type(object, json_type_object) ||
        !json_object_object_get_ex(object, key, &value) || !json_object_is_type(value, json_type_string))
        return {};
    return json_object_get_string(value);
}

bool writeJsonFile(json_object* object, const std::string& path, std::string& error) {
    const char* text =
        json_object_to_json_string_ext(object, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE);
    std::string body = std::string(text) + "\n";
    return foundation::FileManager::defaultManager().writeFileAtomically(
        path, body.data(), body.size(), &error, foundation::FileManager::Access::Umask);
}

} // namespace course
