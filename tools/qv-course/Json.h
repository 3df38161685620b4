#pragma once
// Json: json-c objects with an owner, and the few reads and writes the course tool makes.
//
// Thread: an object is used by one thread at a time.

#include <json-c/json.h>

#include <memory>
#include <string>

namespace course {

struct JsonPut {
    void operator()(json_object* o) const { json_object_put(o); }
};
using JsonPtr = std::unique_ptr<json_object, JsonPut>;

// The file's JSON, or none when it is missing or not JSON.
JsonPtr readJsonFile(const std::string& path);
// A text member ("" when absent or not text).
std::string textOf(json_object* object, const char* key);
// A title member, given once or per language ({"zh": "…", "en": "…"}): its text (given per
// language, the English one, else the first), and in `perLanguage` the JSON of its texts by
// language ("" when given once).
std::string titleOf(json_object* object, const char* key, std::string& perLanguage);
// The title as a catalogue writes it: by language when it was given so.
json_object* titleValue(const std::string& title, const std::string& perLanguage);
// Written pretty, without escaped slashes, through a temporary file renamed into place,
// readable by whoever the umask lets (what the tool writes is published).
bool writeJsonFile(json_object* object, const std::string& path, std::string& error);

} // namespace course
