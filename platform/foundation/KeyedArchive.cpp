/*
 * Converts a URL request to a keyed archive and back. An archive is a flat array of objects that
 * refer to each other by UID, an index into that array, with index 0 standing for nil. Writing
 * builds the array through a table that hands out the indexes, then wraps it with the archiver
 * name, version and root reference. Reading checks that wrapper first, then follows references
 * from the root through a bounds-checked reader, and gives nothing at all when a part it needs is
 * missing or of the wrong kind.
 */
#include "platform/foundation/KeyedArchive.h"

#include "platform/foundation/PropertyList.h"

namespace foundation {

namespace {

// Written into each archive and required exactly on reading; an archive with another version is
// refused.
constexpr std::int64_t kArchiveVersion = 100000;
const char* const kRootKey = "root"; // NSKeyedArchiveRootObjectKey

// Builds $objects, handing out UIDs in order; index 0 is the "$null" object.
class ObjectTable {
public:
    // Takes index 0 before anything else can, which is what lets Uid{0} mean nil everywhere below.
    ObjectTable() { m_objects.emplace_back("$null"); }
    Uid add(Value v) {
        m_objects.push_back(std::move(v));
        return Uid{m_objects.size() - 1};
    }
    // Gives an object its UID before its contents exist, so that a parent can come ahead of its
    // children in the array. The placeholder has to be filled with `set` before `take`.
    Uid reserve() { return add(Value()); }
    // The index is not checked: `uid` must have come from this table.
    void set(Uid uid, Value v) { m_objects[uid.index] = std::move(v); }
    // Each class is described once and shared by its instances. The name alone is the lookup key,
    // so `chain` counts only on the first call for a name.
    Uid classNamed(const std::string& name, const std::vector<std::string>& chain) {
        auto found = m_classes.find(name);
        if (found != m_classes.end())
            return found->second;
        Array classes;
        for (const auto& c : chain)
            classes.emplace_back(c);
        Uid uid = add(Dictionary{{"$classname", Value(name)}, {"$classes", Value(std::move(classes))}});
        m_classes.emplace(name, uid);
        return uid;
    }
    // Moves the array out, so it has to be the last call. UIDs handed out earlier stay right,
    // being positions in the array returned.
    Array take() { return std::move(m_objects); }

private:
    Array m_objects;
    std::map<std::string, Uid> m_classes;
};

// Reads a decoded archive, following UIDs with bounds checks.
class ObjectReader {
public:
    // Keeps a reference, not a copy: the array must outlive the reader and the pointers it
    // returns.
    explicit ObjectReader(const Array& objects)
        : m_objects(objects) {}

    // Null for a value that is no UID or points past the end. A nil reference is not null here: it
    // resolves to the "$null" text, so callers that care ask `isNullRef` as well.
    const Value* resolve(const Value& ref) const {
        if (ref.kind() != Value::Kind::Uid || ref.uid().index >= m_objects.size())
            return nullptr;
        return &m_objects[ref.uid().index];
    }
    bool isNullRef(const Value& ref) const { return ref.kind() == Value::Kind::Uid && ref.uid().index == 0; }
    std::optional<std::string> string(const Value& ref) const {
        const Value* v = resolve(ref);
        // Without the nil test, a reference to index 0 would pass as the ordinary text "$null".
        if (!v || !v->isText() || isNullRef(ref))
            return std::nullopt;
        return v->text();
    }
    // An object whose class cannot be followed gives "", which matches none of the names the
    // callers accept, so it is refused with no check of its own.
    std::string className(const Value& object) const {
        const Value* cls = resolve(object["$class"]);
        return cls && (*cls)["$classname"].isText() ? (*cls)["$classname"].text() : std::string();
    }

private:
    const Array& m_objects;
};

// Tells no headers from bad headers: a null or nil reference gives an empty map, and a malformed
// dictionary gives nothing.
std::optional<std::map<std::string, std::string>> readHeaders(const ObjectReader& reader, const Value& ref) {
    std::map<std::string, std::string> headers;
    if (ref.isNull() || reader.isNullRef(ref))
        return headers;
    const Value* dict = reader.resolve(ref);
    if (!dict || !dict->isDictionary())
        return std::nullopt;
    std::string cls = reader.className(*dict);
    if (cls != "NSDictionary" && cls != "NSMutableDictionary")
        return std::nullopt;
    const Array& keys = (*dict)["NS.keys"].array();
    const Array& objects = (*dict)["NS.objects"].array();
    // Names and values are two parallel arrays joined by position, so unequal lengths leave no
    // sound pairing.
    if (keys.size() != objects.size())
        return std::nullopt;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto key = reader.string(keys[i]);
        auto value = reader.string(objects[i]);
        // One unreadable entry refuses the whole set rather than dropping a header silently.
        if (!key || !value)
            return std::nullopt;
        // When a name occurs twice, the later value wins.
        headers[*key] = *value;
    }
    return headers;
}

} // namespace

// UIDs follow the order of the calls. Without headers: root 1, URL 2, its text 3, the NSURL class
// 4, the method 5 and the NSURLRequest class 6. Reordering the calls changes the archive's bytes,
// though it would still read back the same.
Value KeyedArchiver::archiveOf(const URLRequest& request) {
    ObjectTable table;
    Uid root = table.reserve();

    Uid url = table.reserve();
    Uid urlText = table.add(Value(request.url));
    // A nil base means that the text is the whole URL; the reader insists on this. The dictionary,
    // with the class it may add, is complete before `set` indexes the array, so growth of the
    // array in between does no harm.
    table.set(url, Dictionary{{"NS.base", Value(Uid{0})},
                              {"NS.relative", Value(urlText)},
                              {"$class", Value(table.classNamed("NSURL", {"NSURL", "NSObject"}))}});

    Uid method = table.add(Value(request.httpMethod));

    // An empty header map stays a nil reference instead of an empty dictionary, and `readHeaders`
    // turns it back into an empty map.
    Value headersRef = Value(Uid{0});
    if (!request.headers.empty()) {
        Uid headers = table.reserve();
        Array keys, values;
        for (const auto& [k, v] : request.headers) {
            // Each name is followed by its value in the object array. With one header, the
            // dictionary is 6, the name 7, the value 8 and the NSDictionary class 9.
            keys.emplace_back(table.add(Value(k)));
            values.emplace_back(table.add(Value(v)));
        }
        table.set(
            headers,
            Dictionary{{"NS.keys", Value(std::move(keys))},
                       {"NS.objects", Value(std::move(values))},
                       {"$class", Value(table.classNamed("NSDictionary", {"NSDictionary", "NSObject"}))}});
        headersRef = Value(headers);
    }

    // Filled last, once the references it holds are known. The timeout is stored in place as a
    // number, while the other fields are UIDs; the reader expects the same split.
    table.set(root,
              Dictionary{{"$class", Value(table.classNamed("NSURLRequest", {"NSURLRequest", "NSObject"}))},
                         {"$0", Value(url)},
                         {"$1", Value(method)},
                         {"$2", Value(request.timeoutInterval)},
                         {"$3", headersRef}});

    return Value(Dictionary{{"$archiver", Value("NSKeyedArchiver")},
                            {"$version", Value(static_cast<long long>(kArchiveVersion))},
                            {"$top", Value(Dictionary{{kRootKey, Value(root)}})},
                            {"$objects", Value(table.take())}});
}

// The binary format has a UID type of its own, which the references between objects need.
std::optional<Bytes> KeyedArchiver::archivedDataWithRootObject(const URLRequest& request) {
    return PropertyListSerialization::dataWithPropertyList(archiveOf(request),
                                                           PropertyListSerialization::Format::Binary);
}

std::optional<URLRequest> KeyedUnarchiver::unarchiveObjectWithArchive(const Value& archive) {
    // All three must hold before the contents are looked at, so a property list of another sort is
    // turned away here.
    if (archive["$archiver"].text() != "NSKeyedArchiver" ||
        archive["$version"].kind() != Value::Kind::Integer ||
        archive["$version"].integerValue() != kArchiveVersion)
        return std::nullopt;
    if (!archive["$objects"].isArray() || !archive["$top"].isDictionary())
        return std::nullopt;
    ObjectReader reader(archive["$objects"].array());
    const Value& rootRef = archive["$top"][kRootKey];
    const Value* root = reader.resolve(rootRef);
    if (!root || reader.isNullRef(rootRef) || !root->isDictionary())
        return std::nullopt;
    std::string cls = reader.className(*root);
    // Both class names are accepted, although the archiver above writes only the immutable one.
    if (cls != "NSURLRequest" && cls != "NSMutableURLRequest")
        return std::nullopt;
    // A root with a key that starts with this prefix is refused whole, rather than read with that
    // entry left out.
    for (const auto& [key, value] : root->dictionary()) {
        if (key.rfind("__nsurlrequest_proto_prop", 0) == 0)
            return std::nullopt;
    }

    URLRequest request;
    const Value* url = reader.resolve((*root)["$0"]);
    // The base must be an explicit nil reference. Only the relative text is kept, so a URL with a
    // real base would lose part of its address.
    if (!url || !url->isDictionary() || reader.className(*url) != "NSURL" ||
        !reader.isNullRef((*url)["NS.base"]))
        return std::nullopt;
    auto urlText = reader.string((*url)["NS.relative"]);
    if (!urlText || urlText->empty())
        return std::nullopt;
    request.url = *urlText;

    // An absent method leaves the request's default. One that is present but nil, empty or not
    // text refuses the archive.
    if (root->contains("$1")) {
        auto method = reader.string((*root)["$1"]);
        if (!method || method->empty())
            return std::nullopt;
        request.httpMethod = *method;
    }
    // The same rule as for the method: absent keeps the default, and present but not a number
    // refuses.
    if (root->contains("$2")) {
        const Value& timeout = (*root)["$2"];
        if (!timeout.isNumber())
            return std::nullopt;
        request.timeoutInterval = timeout.doubleValue();
    }
    auto headers = readHeaders(reader, (*root)["$3"]);
    // Tests the optional, not the map: a request without headers has an empty map here and goes
    // on.
    if (!headers)
        return std::nullopt;
    request.headers = std::move(*headers);
    return request;
}

// Gives nothing both for bytes that are no property list and for a property list that is no
// archived request; the caller cannot tell which.
std::optional<URLRequest> KeyedUnarchiver::unarchiveObjectWithData(const Bytes& data) {
    auto archive = PropertyListSerialization::propertyListWithData(data);
    if (!archive)
        return std::nullopt;
    return unarchiveObjectWithArchive(*archive);
}

} // namespace foundation
