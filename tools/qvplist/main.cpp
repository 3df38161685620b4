// qvplist: reads a property list (XML or binary) and writes it again, as XML, as binary
// or as readable text; it also decodes the archived requests inside transfer resume data.
// With --sample it works on resume data it makes itself.

#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/ProgramHelp.h"
#include "platform/foundation/PropertyList.h"

#include <cstdio>
#include <iostream>
#include <string>

using namespace foundation;

namespace {

// Printed by both the help answer and the usage errors, so a new option is described in one place.
const char* const kUsage = "usage: qvplist [--xml | --binary | --describe] (FILE | --sample)\n";

// Hands back the result of usageError, so main can end with one return statement whether or not
// there is a reason to give.
int usage(const std::string& why = {}) {
    return foundation::usageError("qvplist", why, kUsage);
}

// Builds an XML property list in memory, so that --sample goes through the same parsing and output
// steps in main as the contents of a file.
Bytes sampleResumeData() {
    URLRequest request;
    request.url = "http://127.0.0.1:8080/lessons/第一课 intro.mp4"; // i18n: an example request
    // The range starts at the count of bytes already received, which is entered below as 1048576:
    // offsets 0 to 1048575 are done, so the next one is 1048576. Change the two together.
    request.headers["Range"] = "bytes=1048576-";
    request.headers["If-Range"] = "\"5f3a-1b2c\"";
    Bytes archive = *KeyedArchiver::archivedDataWithRootObject(request); // plain text: representable
    // The same archive fills both request entries, so describeRequests prints two identical
    // requests for the sample.
    Dictionary resume{{"NSURLSessionDownloadURL", Value(request.url)},
                      {"NSURLSessionResumeBytesReceived", Value(1048576)},
                      {"NSURLSessionResumeInfoTempFileName", Value("CFNetworkDownload_sample.tmp")},
                      {"NSURLSessionResumeEntityTag", Value("\"5f3a-1b2c\"")},
                      {"NSURLSessionResumeOriginalRequest", Value(archive)},
                      {"NSURLSessionResumeCurrentRequest", Value(archive)}};
    return *PropertyListSerialization::dataWithPropertyList(Value(resume),
                                                            PropertyListSerialization::Format::Xml);
}

// Long byte values (archives inside resume data) read better as their size.
Value abridged(const Value& v) {
    // The limit is exclusive: 32 bytes are kept as they are, while 33 become the string "<33
    // bytes>".
    if (v.isBytes() && v.bytes().size() > 32)
        return Value("<" + std::to_string(v.bytes().size()) + " bytes>");
    // Containers are rebuilt item by item, so a long byte value is shortened at whatever depth it
    // sits and the caller's value stays unchanged.
    if (v.isArray()) {
        Array out;
        for (const auto& item : v.array())
            out.push_back(abridged(item));
        return Value(std::move(out));
    }
    if (v.isDictionary()) {
        Dictionary out;
        for (const auto& [key, item] : v.dictionary())
            out.emplace(key, abridged(item));
        return Value(std::move(out));
    }
    return v;
}

// Needs the property list as parsed, not the result of abridged(), which would have turned an
// archive of more than 32 bytes into a string that the isBytes test then skips.
void describeRequests(const Value& plist) {
    for (const char* key : {"NSURLSessionResumeOriginalRequest", "NSURLSessionResumeCurrentRequest"}) {
        if (!plist[key].isBytes())
            continue;
        auto request = KeyedUnarchiver::unarchiveObjectWithData(plist[key].bytes());
        std::cout << key << ": ";
        // An archive that cannot be decoded is reported and the loop goes on, so the other request
        // is still printed.
        if (!request) {
            std::cout << "(not a readable archived request)\n";
            continue;
        }
        std::cout << request->httpMethod << " " << request->url << " (timeout " << request->timeoutInterval
                  << " s)\n";
        for (const auto& [name, value] : request->headers)
            std::cout << "    " << name << ": " << value << "\n";
    }
}

} // namespace

int main(int argc, char** argv) {
    // A result here means that help or the version was asked for, and it becomes the exit status
    // before any other argument is looked at.
    if (auto done = foundation::answerHelpOrVersion(argc, argv, "qvplist", kUsage))
        return *done;
    std::string mode = "--describe";
    std::string input;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // The last mode given wins. --sample is let through the option test and stored as the
        // input, so combining it with a file name is refused like a second file. A lone "-" counts
        // as a file name, since an option needs more than one character.
        if (arg == "--xml" || arg == "--binary" || arg == "--describe")
            mode = arg;
        else if (arg.size() > 1 && arg[0] == '-' && arg != "--sample")
            return usage("unknown option \"" + arg + "\"");
        else if (input.empty())
            input = arg;
        else
            return usage("one file at a time, not also \"" + arg + "\"");
    }
    if (input.empty())
        return usage("no file given (or --sample)");

    Bytes data;
    if (input == "--sample") {
        data = sampleResumeData();
    } else {
        std::string contents;
        if (!FileManager::defaultManager().readFile(input, contents)) {
            std::cerr << "qvplist: cannot read " << input << "\n";
            return 1;
        }
        data.assign(contents.begin(), contents.end());
    }
    // Filled in by the parser with the format it found, which --describe prints.
    PropertyListSerialization::Format format{};
    auto plist = PropertyListSerialization::propertyListWithData(data, &format);
    if (!plist) {
        std::cerr << "qvplist: " << input << " is not a property list\n";
        return 1;
    }
    if (mode == "--describe") {
        std::cout << "format: " << (format == PropertyListSerialization::Format::Binary ? "binary" : "XML")
                  << "\n"
                  << abridged(*plist).description() << "\n";
        describeRequests(*plist);
        return 0;
    }
    auto out = PropertyListSerialization::dataWithPropertyList(
        *plist,
        mode == "--xml" ? PropertyListSerialization::Format::Xml : PropertyListSerialization::Format::Binary);
    if (!out) {
        std::cerr << "qvplist: cannot write that property list\n";
        return 1;
    }
    // Written with an explicit length because binary output can contain zero bytes, and without a
    // final newline so that the output is just the serialized list.
    std::fwrite(out->data(), 1, out->size(), stdout);
    return 0;
}
