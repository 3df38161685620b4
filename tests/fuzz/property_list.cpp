// Property lists from outside (XML and binary): parsing any bytes is safe, every accessor
// and conversion of what comes out is safe, and what was read is written and read again.

#include "platform/foundation/PropertyList.h"
#include "tests/fuzz/FuzzSupport.h"

using foundation::PropertyListSerialization;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto plist = PropertyListSerialization::propertyListWithData(fuzzing::bytesOf(data, size));
    if (!plist)
        return 0;
    fuzzing::touchAll(*plist);
    for (auto format : {PropertyListSerialization::Format::Xml, PropertyListSerialization::Format::Binary}) {
        auto written = PropertyListSerialization::dataWithPropertyList(*plist, format);
        if (!written)
            continue; // not every value has a form in every format
        fuzzing::require(PropertyListSerialization::propertyListWithData(*written).has_value(),
                         "a property list we wrote cannot be read back");
    }
    return 0;
}
