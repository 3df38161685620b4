#pragma once
// Value: the one dynamic value of the application. It carries script
// dictionaries, property lists, settings, notification objects and user
// information, so that those layers can hand data to each other without
// knowing each other's types.
//
// Thread: none of its own. A Value is a plain value type; copies are cheap
// (containers are shared and copied on first write), and two copies may be
// used on two threads at once. One Value object must not be written on one
// thread while another thread reads it.

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

namespace foundation {

class Value;
using Bytes = std::vector<std::uint8_t>;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value, std::less<>>;

// A reference to a keyed-archive object (a property list "UID").
struct Uid {
    std::uint64_t index = 0;
    bool operator==(const Uid&) const = default;
};

// A date as seconds since 1970-01-01 00:00:00 UTC.
struct Date {
    double secondsSince1970 = 0;
    bool operator==(const Date&) const = default;
};

// A reference to any shared object. Equality is identity.
class ObjectRef {
public:
    ObjectRef() = default;
    template <class T>
    explicit ObjectRef(std::shared_ptr<T> object)
        : m_object(std::move(object))
        , m_type(typeid(T)) {}

    // The object when it is a T (exactly the type it was stored as), else null.
    template <class T> std::shared_ptr<T> as() const {
        if (m_type != std::type_index(typeid(T)))
            return nullptr;
        return std::static_pointer_cast<T>(m_object);
    }
    const void* address() const { return m_object.get(); }
    bool operator==(const ObjectRef& other) const { return m_object == other.m_object; }

private:
    std::shared_ptr<void> m_object;
    std::type_index m_type = typeid(void);
};

class Value {
public:
    enum class Kind { Null, Bool, Integer, Double, Text, Bytes, Array, Dictionary, Date, Uid, Object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b)
        : m_v(b) {}
    Value(int i)
        : m_v(std::int64_t{i}) {}
    Value(long i)
        : m_v(std::int64_t{i}) {}
    Value(long long i)
        : m_v(static_cast<std::int64_t>(i)) {}
    Value(unsigned i)
        : m_v(std::int64_t{i}) {}
    Value(unsigned long i)
        : m_v(static_cast<std::int64_t>(i)) {}
    Value(unsigned long long i)
        : m_v(static_cast<std::int64_t>(i)) {}
    Value(double d)
        : m_v(d) {}
    Value(const char* s)
        : m_v(std::string(s)) {}
    Value(std::string s)
        : m_v(std::move(s)) {}
    Value(std::string_view s)
        : m_v(std::string(s)) {}
    Value(foundation::Bytes b)
        : m_v(std::make_shared<foundation::Bytes>(std::move(b))) {}
    Value(foundation::Array a)
        : m_v(std::make_shared<foundation::Array>(std::move(a))) {}
    Value(foundation::Dictionary d)
        : m_v(std::make_shared<foundation::Dictionary>(std::move(d))) {}
    Value(foundation::Date d)
        : m_v(d) {}
    Value(foundation::Uid u)
        : m_v(u) {}
    Value(ObjectRef o)
        : m_v(std::move(o)) {}
    template <class T>
    Value(std::shared_ptr<T> object)
        : m_v(ObjectRef(std::move(object))) {}

    Kind kind() const { return static_cast<Kind>(m_v.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isNumber() const {
        return kind() == Kind::Bool || kind() == Kind::Integer || kind() == Kind::Double;
    }
    bool isText() const { return kind() == Kind::Text; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isDictionary() const { return kind() == Kind::Dictionary; }
    bool isBytes() const { return kind() == Kind::Bytes; }

    // Typed access; a Value of another kind answers an empty one.
    const std::string& text() const;
    const foundation::Bytes& bytes() const;
    const foundation::Array& array() const;
    const foundation::Dictionary& dictionary() const;
    foundation::Date date() const;
    foundation::Uid uid() const;
    const ObjectRef& object() const;
    template <class T> std::shared_ptr<T> objectAs() const { return object().as<T>(); }

    // Writable access; turns a Value of another kind into an empty container first.
    foundation::Array& mutableArray();
    foundation::Dictionary& mutableDictionary();

    // Dictionary lookup: a null Value when this is no dictionary or the key is absent.
    const Value& operator[](std::string_view key) const;
    bool contains(std::string_view key) const;

    // The "%@" text: a text is itself, a number its decimal digits, null "(null)".
    std::string description() const;
    // The 32-bit integer at the start of the "%@" text (white space, sign, digits; 0 when none),
    // or a number truncated. Out-of-range values clamp.
    std::int32_t intValue() const;
    // As intValue, 64-bit.
    std::int64_t integerValue() const;
    double doubleValue() const;
    // A number is true when non-zero; a text when, after white space, an optional sign and
    // leading zeros, it starts with Y, y, T, t or a digit 1 to 9.
    bool boolValue() const;

    bool operator==(const Value& other) const;

private:
    using Storage =
        std::variant<std::monostate, bool, std::int64_t, double, std::string,
                     std::shared_ptr<foundation::Bytes>, std::shared_ptr<foundation::Array>,
                     std::shared_ptr<foundation::Dictionary>, foundation::Date, foundation::Uid, ObjectRef>;
    Storage m_v;
};

// Writes the description; lets test failures show values.
std::ostream& operator<<(std::ostream& out, const Value& value);

// Text-to-number rules shared by Value and by callers holding plain text.
std::int64_t integerValueOfText(std::string_view text);
// A double as a 64-bit integer: truncated, saturated at the ends, NaN as 0.
std::int64_t integerValueOfDouble(double d);
std::int32_t intValueOfText(std::string_view text);
bool boolValueOfText(std::string_view text);
double doubleValueOfText(std::string_view text);

} // namespace foundation
