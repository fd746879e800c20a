#include "core/strict_json.hpp"

#include <unordered_set>
#include <utility>
#include <vector>

namespace torvane::json {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Builds the document from the reader's events, refusing what the DOM parser would let through.
class StrictBuilder : public nlohmann::json_sax<Value> {
public:
    explicit StrictBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

    bool null() override { return put(Value(nullptr)); }
    bool boolean(bool value) override { return put(Value(value)); }
    bool number_integer(number_integer_t value) override { return put(Value(value)); }
    bool number_unsigned(number_unsigned_t value) override { return put(Value(value)); }
    bool number_float(number_float_t value, const string_t&) override { return put(Value(value)); }
    bool string(string_t& value) override { return put(Value(std::move(value))); }
    bool binary(binary_t&) override { return refuse("binary values are not JSON"); }

    bool start_object(std::size_t) override { return open(Value::object()); }
    bool start_array(std::size_t) override { return open(Value::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& value) override {
        if (!keys_.back().insert(value).second) return refuse("duplicate key \"" + value + "\"");
        pending_key_ = std::move(value);
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        return refuse("not valid JSON at byte " + std::to_string(position));
    }

    Value take() { return std::move(root_); }
    const std::string& fault() const { return fault_; }

private:
    bool refuse(std::string detail) {
        if (fault_.empty()) fault_ = std::move(detail);
        return false;
    }

    // Places a value into the open container (or as the document) and returns where it now lives.
    Value* place(Value&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Value& container = *open_.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        // `key` has already refused a repeated key, so the member is appended as it is: the ordered
        // map's own insert searches every earlier key, which makes a large object quadratic to read.
        auto& members = container.get_ref<Value::object_t&>();
        members.emplace_back(std::move(pending_key_), std::move(value));
        return &members.back().second;
    }

    bool put(Value&& value) {
        place(std::move(value));
        return true;
    }

    bool open(Value&& container) {
        if (open_.size() >= max_depth_) return refuse("nesting too deep");
        open_.push_back(place(std::move(container)));
        keys_.emplace_back();  // arrays keep an empty set too, so the two stacks stay in step
        return true;
    }

    bool close() {
        open_.pop_back();
        keys_.pop_back();
        return true;
    }

    std::size_t max_depth_;
    Value root_;
    std::vector<Value*> open_;
    std::vector<std::unordered_set<std::string>> keys_;
    std::string pending_key_;
    std::string fault_;
};

JsonFault fault(std::string_view key, std::string_view what) {
    return JsonFault{"\"" + std::string(key) + "\" " + std::string(what)};
}

Read<const Value*> member(const Value& object, std::string_view key) {
    if (!object.is_object()) return std::unexpected(JsonFault{"not an object"});
    auto found = object.find(key);
    if (found == object.end()) return std::unexpected(fault(key, "is missing"));
    return &*found;
}

}  // namespace

Read<Value> parse_strict(std::string_view text, std::size_t max_depth) {
    if (text.starts_with(kByteOrderMark)) return std::unexpected(JsonFault{"starts with a byte-order mark"});
    StrictBuilder builder(max_depth);
    bool accepted = false;
    try {
        accepted = Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception&) {
        accepted = false;
    }
    if (!accepted) {
        std::string detail = builder.fault().empty() ? "not valid JSON" : builder.fault();
        return std::unexpected(JsonFault{std::move(detail)});
    }
    return builder.take();
}

Read<std::string> read_text(const Value& object, std::string_view key) {
    auto value = member(object, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_string()) return std::unexpected(fault(key, "is not a string"));
    return (*value)->get<std::string>();
}

Read<bool> read_bool(const Value& object, std::string_view key) {
    auto value = member(object, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_boolean()) return std::unexpected(fault(key, "is not a boolean"));
    return (*value)->get<bool>();
}

Read<const Value*> read_object(const Value& object, std::string_view key) {
    auto value = member(object, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_object()) return std::unexpected(fault(key, "is not an object"));
    return *value;
}

Read<const Value*> read_array(const Value& object, std::string_view key) {
    auto value = member(object, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_array()) return std::unexpected(fault(key, "is not an array"));
    return *value;
}

Read<std::uint64_t> read_unsigned_in(const Value& object, std::string_view key, std::uint64_t max) {
    auto value = member(object, key);
    if (!value) return std::unexpected(value.error());
    const Value& number = **value;
    if (number.is_number_unsigned()) {
        const auto n = number.get<std::uint64_t>();
        if (n > max) return std::unexpected(fault(key, "is out of range"));
        return n;
    }
    if (number.is_number_integer()) {
        // Values built in code rather than parsed may hold a non-negative number as signed.
        const auto n = number.get<std::int64_t>();
        if (n < 0) return std::unexpected(fault(key, "is negative"));
        if (static_cast<std::uint64_t>(n) > max) return std::unexpected(fault(key, "is out of range"));
        return static_cast<std::uint64_t>(n);
    }
    return std::unexpected(fault(key, "is not an integer"));
}

Read<std::int64_t> read_signed_in(const Value& object, std::string_view key, std::int64_t min, std::int64_t max) {
    auto value = member(object, key);
    if (!value) return std::unexpected(value.error());
    const Value& number = **value;
    if (number.is_number_unsigned()) {
        const auto n = number.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(max)) return std::unexpected(fault(key, "is out of range"));
        return static_cast<std::int64_t>(n);
    }
    if (number.is_number_integer()) {
        const auto n = number.get<std::int64_t>();
        if (n < min || n > max) return std::unexpected(fault(key, "is out of range"));
        return n;
    }
    return std::unexpected(fault(key, "is not an integer"));
}

std::string dump_compact(const Value& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace torvane::json
