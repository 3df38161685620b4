/*
 * Turns URL requests into keyed archives and back, and checks the layout in between. A request
 * becomes a Value tree in the NSKeyedArchiver form, which the property list code then writes as
 * bytes; decoding takes either the tree or the bytes. The refusal cases start from a good archive
 * and damage one thing in it, so they depend on the object positions that the layout test pins
 * down.
 */
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>

#include <functional>

using namespace foundation;

namespace {

// Sets all the fields the tests compare, so that the archive holds each of "$0" to "$3" and the
// damage cases have something to replace. The non-ASCII address, the quotes in a header and the
// fractional timeout must survive both formats unchanged.
URLRequest sampleRequest() {
    URLRequest r;
    r.url = "https://cdn.example.com/course/第二课.mp4?token=a%20b";
    r.httpMethod = "GET";
    r.headers = {{"Range", "bytes=100-"}, {"If-Range", "\"etag-1\""}};
    r.timeoutInterval = 30.5;
    return r;
}

TEST(KeyedArchiveTest, ARequestAPropertyListCannotHoldIsRefused) {
    // Property lists keep C strings: an address or header with a NUL in it (a script can
    // pass one) has no archive, and says so instead of handing back garbage.
    using namespace std::string_literals;
    URLRequest inAddress;
    // The s suffix keeps the NUL and what follows it. Assigned as a plain literal, the address
    // would end at "a" and would be archived without complaint.
    inAddress.url = "http://127.0.0.1/a\0b.mp4"s;
    URLRequest inHeader;
    inHeader.url = "http://127.0.0.1/a.mp4";
    inHeader.headers["X-Note"] = "a\0b"s;
    for (const auto& request : {inAddress, inHeader})
        EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(request));
}

TEST(KeyedArchiveTest, RoundTripsThroughBinaryAndXml) {
    const URLRequest request = sampleRequest();
    Bytes binary = *KeyedArchiver::archivedDataWithRootObject(request);
    auto decoded = KeyedUnarchiver::unarchiveObjectWithData(binary);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, request);

    // Through XML: libplist's XML reader must not lose the archive's UIDs.
    auto plist = PropertyListSerialization::propertyListWithData(binary);
    auto xml =
        PropertyListSerialization::dataWithPropertyList(*plist, PropertyListSerialization::Format::Xml);
    auto fromXml = KeyedUnarchiver::unarchiveObjectWithData(*xml);
    ASSERT_TRUE(fromXml);
    EXPECT_EQ(*fromXml, request);

    // With just an address set, the other fields must come back equal to those of a fresh request.
    URLRequest bare;
    bare.url = "http://127.0.0.1/x";
    EXPECT_EQ(KeyedUnarchiver::unarchiveObjectWithData(*KeyedArchiver::archivedDataWithRootObject(bare)),
              bare);
}

TEST(KeyedArchiveTest, StandardLayout) {
    Value archive = KeyedArchiver::archiveOf(sampleRequest());
    EXPECT_EQ(archive["$archiver"], Value("NSKeyedArchiver"));
    EXPECT_EQ(archive["$version"], Value(100000));
    // A Uid is an index into "$objects". Slot 0 is taken by "$null", so the request itself is
    // object 1.
    EXPECT_EQ(archive["$top"]["root"], Value(Uid{1}));
    EXPECT_EQ(archive["$objects"].array()[0], Value("$null"));
    const Value& fields = archive["$objects"].array()[1];
    for (const char* key : {"$class", "$0", "$1", "$2", "$3"})
        EXPECT_TRUE(fields.contains(key)) << key;
}

TEST(KeyedArchiveTest, RejectsWhatIsNotAWellFormedRequestArchive) {
    using Edit = std::function<void(Value&)>;
    // Gives the request's own dictionary, object 1 of the archive. It returns a reference so that
    // an edit changes the archive and not a copy.
    auto fields = [](Value& a) -> Dictionary& {
        return a.mutableDictionary()["$objects"].mutableArray()[1].mutableDictionary();
    };
    // Several edits leave indexes that are in range but lead to the wrong kind of object: the
    // address pointing at the method's text, or the method pointing at the request itself. A
    // bounds check alone would let these through.
    const std::pair<const char*, Edit> cases[] = {
        {"wrong archiver", [](Value& a) { a.mutableDictionary()["$archiver"] = Value("NSArchiver"); }},
        {"wrong version", [](Value& a) { a.mutableDictionary()["$version"] = Value(1); }},
        {"root under the old literal key",
         [](Value& a) {
             // The root stays valid and only its key changes, so a reader that looked under both
             // names would accept this archive.
             auto& top = a.mutableDictionary()["$top"].mutableDictionary();
             top["NSKeyedArchiveRootObjectKey"] = top["root"];
             top.erase("root");
         }},
        {"root out of range",
         [](Value& a) { a.mutableDictionary()["$top"].mutableDictionary()["root"] = Value(Uid{999}); }},
        {"root is $null",
         [](Value& a) { a.mutableDictionary()["$top"].mutableDictionary()["root"] = Value(Uid{0}); }},
        {"root not a UID",
         [](Value& a) { a.mutableDictionary()["$top"].mutableDictionary()["root"] = Value(1); }},
        {"objects not an array", [](Value& a) { a.mutableDictionary()["$objects"] = Value("x"); }},
        {"not a request class",
         [&](Value& a) {
             // The class name is not in the request's dictionary: "$class" is an index to a
             // separate class object, and that is the one renamed here.
             Uid cls = fields(a)["$class"].uid();
             a.mutableDictionary()["$objects"].mutableArray()[cls.index].mutableDictionary()["$classname"] =
                 Value("NSData");
         }},
        {"old proto-property entries",
         [&](Value& a) { fields(a)["__nsurlrequest_proto_prop_obj_0"] = Value(Uid{0}); }},
        {"missing address", [&](Value& a) { fields(a).erase("$0"); }},
        {"address not a URL object", [&](Value& a) { fields(a)["$0"] = fields(a)["$1"]; }},
        {"method not text", [&](Value& a) { fields(a)["$1"] = Value(Uid{1}); }},
        {"timeout not a number", [&](Value& a) { fields(a)["$2"] = Value("soon"); }},
        {"headers not a dictionary", [&](Value& a) { fields(a)["$3"] = fields(a)["$1"]; }},
    };
    for (const auto& [name, edit] : cases) {
        SCOPED_TRACE(name);
        // A fresh archive for each case, so that the damage of one never hides what another tests.
        Value archive = KeyedArchiver::archiveOf(sampleRequest());
        edit(archive);
        EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithArchive(archive));
        auto data = PropertyListSerialization::dataWithPropertyList(
            archive, PropertyListSerialization::Format::Binary);
        // The damaged tree is tried as bytes too, if the property list writer accepts it. A
        // refusal by the writer is no failure here.
        if (data) {
            EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(*data));
        }
    }
    // Neither of these gets as far as the archive's fields: the bytes are no property list, and
    // the second has an array where a dictionary belongs.
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(Bytes{1, 2, 3}));
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithArchive(Value(Array{})));
}

} // namespace
