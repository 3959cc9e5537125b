// Reading the fields of a stored JSON file (a record, a checkpoint) with a
// message that names the file and the field, never the parser's own words.
#pragma once

#include "input.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zeroset::cli {

class json_fields {
  public:
    using json = nlohmann::ordered_json;

    // `kind`: "record" or "checkpoint", for "name: not a zeroset <kind>: ...".
    json_fields(std::string_view name, std::string_view kind) : name_(name), kind_(kind) {}

    [[noreturn]] void fail(const std::string &field, const std::string &what) const
    {
        throw input_error(std::string(name_) + ": not a zeroset " + std::string(kind_) + ": \"" + field + "\" " + what);
    }

    [[nodiscard]] const json &get(const json &j, const std::string &key, const std::string &path = "") const
    {
        if (!j.is_object() || !j.contains(key)) {
            fail(path + key, "is missing");
        }
        return j.at(key);
    }

    template <typename T>
    [[nodiscard]] T number(const json &j, const std::string &key, const std::string &path = "") const
    {
        return number_value<T>(get(j, key, path), path + key);
    }

    // The element `i` of an array that `field` names.
    template <typename T> [[nodiscard]] T number_at(const json &array, std::size_t i, const std::string &field) const
    {
        return number_value<T>(array.at(i), field + "[" + std::to_string(i) + "]");
    }

    template <typename T> [[nodiscard]] T number_value(const json &v, const std::string &field) const
    {
        if constexpr (std::is_floating_point_v<T>) {
            if (!v.is_number()) {
                fail(field, "must be a number");
            }
            return v.get<T>();
        } else {
            if (!v.is_number_integer()) {
                fail(field, "must be a whole number");
            }
            if (v.is_number_unsigned()) {
                const auto u = v.get<std::uint64_t>();
                if (!std::in_range<T>(u)) {
                    fail(field, "is out of range");
                }
                return static_cast<T>(u);
            }
            const auto i = v.get<std::int64_t>();
            if (!std::in_range<T>(i)) {
                fail(field, "is out of range");
            }
            return static_cast<T>(i);
        }
    }

    [[nodiscard]] bool boolean(const json &j, const std::string &key, const std::string &path = "") const
    {
        const json &v = get(j, key, path);
        if (!v.is_boolean()) {
            fail(path + key, "must be true or false");
        }
        return v.get<bool>();
    }

    [[nodiscard]] std::string text(const json &j, const std::string &key, const std::string &path = "") const
    {
        const json &v = get(j, key, path);
        if (!v.is_string()) {
            fail(path + key, "must be a string");
        }
        return v.get<std::string>();
    }

    [[nodiscard]] const json &array(const json &j, const std::string &key, const std::string &path = "") const
    {
        const json &v = get(j, key, path);
        if (!v.is_array()) {
            fail(path + key, "must be an array");
        }
        return v;
    }

    // Masks are strings of decimal digits: they exceed what JSON numbers hold
    // exactly in most readers.
    [[nodiscard]] std::optional<std::uint64_t> mask(const json &j, const std::string &key,
                                                    const std::string &path = "") const
    {
        const json &v = get(j, key, path);
        if (v.is_null()) {
            return std::nullopt;
        }
        if (!v.is_string()) {
            fail(path + key, "must be a string of decimal digits or null");
        }
        const auto &s = v.get_ref<const std::string &>();
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
        if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
            fail(path + key, "must be a mask in decimal digits below 2^64");
        }
        return value;
    }

    // A point of the space of masks: every mask below it. Up to 2^64, which
    // is kept as 0 (last + 1 of 64 values, as the library has it); 0 itself
    // also reads as 2^64, as files of earlier versions wrote it.
    [[nodiscard]] std::optional<std::uint64_t> point(const json &j, const std::string &key,
                                                     const std::string &path = "") const
    {
        const json &v = get(j, key, path);
        if (v.is_string() && v.get_ref<const std::string &>() == all_masks_end) {
            return 0;
        }
        if (!v.is_null() && !v.is_string()) {
            fail(path + key, "must be a string of decimal digits or null");
        }
        if (v.is_string()) {
            const auto &s = v.get_ref<const std::string &>();
            std::uint64_t value = 0;
            const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
            if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
                fail(path + key,
                     "must be a point in decimal digits, at most 2^64 (" + std::string(all_masks_end) + ")");
            }
            return value;
        }
        return std::nullopt;
    }

    // 2^64, the end of the space of 64 values, in decimal digits.
    static constexpr std::string_view all_masks_end = "18446744073709551616";

  private:
    std::string_view name_;
    std::string_view kind_;
};

// A point as point() reads it: 0 stands for 2^64.
inline std::string point_digits(std::uint64_t point)
{
    return point == 0 ? std::string(json_fields::all_masks_end) : std::to_string(point);
}

} // namespace zeroset::cli
