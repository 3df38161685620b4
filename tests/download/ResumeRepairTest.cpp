/*
 * Builds request archives and resume data in a damaged older layout and checks that the repair
 * functions make them readable again. The helpers start from a valid archive, rename or add
 * entries in its value tree, and write it out as a binary property list. The tests then go outward
 * in layers: a single request archive, the resume dictionary that holds two of them, and a
 * download task created from that dictionary. The last test covers the version check that tells
 * whether a repair is needed.
 */
#include "download/URLSessionResumeRepair.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"
#include "platform/net/URLSession.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace foundation;
using Format = PropertyListSerialization::Format;

namespace {

URLRequest request() {
    URLRequest r = URLRequest::withURL("http://127.0.0.1/lesson.mp4");
    r.headers["Range"] = "bytes=10-";
    return r;
}

// An archive as the old layout writes it: numbered entries $0..$9, then the proto entries.
Value oldLayoutArchive(bool literalRootKey) {
    // This gives the archive as a value tree and not as bytes, so its entries can be edited before
    // it is written.
    Value archive = KeyedArchiver::archiveOf(request());
    // Entry 1 of $objects holds the fields of the request; the root reference Uid{1} checked in
    // the first test points at the same entry.
    Dictionary& fields = archive.mutableDictionary()["$objects"].mutableArray()[1].mutableDictionary();
    // Fills the numbers up to $9, which holds 900, so the next free number is 10.
    for (int i = 4; i <= 9; ++i)
        fields["$" + std::to_string(i)] = Value(i * 100);
    fields["__nsurlrequest_proto_prop_obj_0"] = Value("zero");
    fields["__nsurlrequest_proto_prop_obj_1"] = Value("one");
    fields["__nsurlrequest_proto_props"] = Value("props");
    // With the literal key, $top has no "root" entry left, so the archive has a second kind of
    // damage besides the proto entries.
    if (literalRootKey) {
        Dictionary& top = archive.mutableDictionary()["$top"].mutableDictionary();
        top["NSKeyedArchiveRootObjectKey"] = top["root"];
        top.erase("root");
    }
    return archive;
}

Bytes binary(const Value& v) {
    return *PropertyListSerialization::dataWithPropertyList(v, Format::Binary);
}

TEST(ResumeRepairTest, RenamesProtoEntriesAfterTheNumberedOnesAndTheRootKey) {
    Bytes old = binary(oldLayoutArchive(true));
    // The damage has to stop decoding, since an archive that decodes is returned unchanged and the
    // renaming would not be tested.
    ASSERT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(old));
    auto fixed = getCorrectRequestDataWithData(old);
    ASSERT_TRUE(fixed);
    Format format{};
    auto plist = PropertyListSerialization::propertyListWithData(*fixed, &format);
    ASSERT_TRUE(plist);
    EXPECT_EQ(format, Format::Binary);
    const Value& fields = (*plist)["$objects"].array()[1];
    // The last number is 9, so object 0 becomes 9 + 1 = 10, object 1 becomes 11, and the props
    // entry follows the objects as 12.
    EXPECT_EQ(fields["$10"], Value("zero"));
    EXPECT_EQ(fields["$11"], Value("one"));
    EXPECT_EQ(fields["$12"], Value("props"));
    // The old last entry keeps its value, so the renaming has not written over it.
    EXPECT_EQ(fields["$9"], Value(900));
    for (const char* gone :
         {"__nsurlrequest_proto_prop_obj_0", "__nsurlrequest_proto_prop_obj_1", "__nsurlrequest_proto_props"})
        EXPECT_FALSE(fields.contains(gone)) << gone;
    EXPECT_EQ((*plist)["$top"]["root"], Value(Uid{1}));
    EXPECT_FALSE((*plist)["$top"].contains("NSKeyedArchiveRootObjectKey"));
    EXPECT_EQ(KeyedUnarchiver::unarchiveObjectWithData(*fixed), request());
}

TEST(ResumeRepairTest, ArchivesThatDecodeComeBackByteForByte) {
    Bytes good = *KeyedArchiver::archivedDataWithRootObject(request());
    EXPECT_EQ(getCorrectRequestDataWithData(good), good);
    EXPECT_FALSE(getCorrectRequestDataWithData(std::nullopt));
    // Missing input and bytes that are no archive both give no result, not an empty one.
    EXPECT_FALSE(getCorrectRequestDataWithData(Bytes{'x'}));
}

TEST(ResumeRepairTest, ResumeDataBecomesXmlAndUnreadableRequestsAreDropped) {
    // One request can be repaired and the other is junk, so a single call shows both outcomes, and
    // "other" shows that unrelated entries survive.
    Dictionary resume{{"NSURLSessionDownloadURL", Value("http://127.0.0.1/lesson.mp4")},
                      {"NSURLSessionResumeCurrentRequest", Value(binary(oldLayoutArchive(false)))},
                      {"NSURLSessionResumeOriginalRequest", Value(Bytes{'j', 'u', 'n', 'k'})},
                      {"other", Value(42)}};
    auto data = PropertyListSerialization::dataWithPropertyList(Value(resume), Format::Binary);
    auto fixed = getCorrectResumeDataWithData(*data);
    ASSERT_TRUE(fixed);
    Format format{};
    auto plist = PropertyListSerialization::propertyListWithData(*fixed, &format);
    // The input was binary, so the repair changes the format of the outer dictionary as well as
    // the requests in it.
    EXPECT_EQ(format, Format::Xml);
    EXPECT_EQ((*plist)["other"], Value(42));
    EXPECT_FALSE(plist->contains("NSURLSessionResumeOriginalRequest"));
    EXPECT_TRUE(
        KeyedUnarchiver::unarchiveObjectWithData((*plist)["NSURLSessionResumeCurrentRequest"].bytes()));
    EXPECT_FALSE(getCorrectResumeDataWithData(Bytes{'n', 'o'}));
    EXPECT_FALSE(getCorrectResumeDataWithData(std::nullopt));
}

TEST(ResumeRepairTest, ATaskIsAlwaysCreatedAndGetsItsRequests) {
    testing_support::TempDir dir;
    net::URLSessionConfiguration config =
        net::URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier("repair");
    config.directory = dir.path();
    auto session = net::URLSession::create(config, {}, nullptr);

    // Not a property list: the task is made from the data unchanged (and fails on resume).
    auto plain = downloadTaskWithCorrectResumeData(*session, Bytes{'?'});
    ASSERT_TRUE(plain);
    // The task exists even so, which means callers must be ready for a task without an original
    // request.
    EXPECT_FALSE(plain->originalRequest());

    // Damaged requests inside otherwise unusable data still reach the task after repair.
    Dictionary resume{{"NSURLSessionResumeCurrentRequest", Value(binary(oldLayoutArchive(true)))},
                      {"NSURLSessionResumeOriginalRequest", Value(binary(oldLayoutArchive(false)))}};
    auto data = PropertyListSerialization::dataWithPropertyList(Value(resume), Format::Xml);
    auto task = downloadTaskWithCorrectResumeData(*session, *data);
    // One archive had the literal root key and the other did not, yet both must decode to the same
    // request.
    EXPECT_EQ(task->originalRequest(), request());
    EXPECT_EQ(task->currentRequest(), request());
}

TEST(ResumeRepairTest, VersionsTenToTenTwoAreRepairedPartByPart) {
    // Versions count by their numeric parts, not as text: "10.10" starts like "10.1" but its
    // second part is 10, above 2, so it needs no repair. A third part does not matter, as "10.2.9"
    // shows, and a part that is not a number, as in "10a", gives false.
    const std::pair<const char*, bool> cases[] = {
        {"9.3.5", false}, {"10", true},     {"10.0", true},   {"10.1.1", true}, {"10.2", true},
        {"10.2.1", true}, {"10.2.9", true}, {"10.3", false},  {"10.10", false}, {"11.0", false},
        {"13.4", false},  {"", false},      {"x10.1", false}, {"100.1", false}, {"10a", false}};
    for (auto [version, repaired] : cases)
        EXPECT_EQ(resumeDataNeedsRepair(version), repaired) << version;
}

} // namespace
