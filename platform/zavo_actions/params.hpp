#pragma once
// Arguments given to an action when it is invoked, and the parameters that ask for them.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavo_actions::params {

struct ActionArgs {
    std::map<std::string, std::string, std::less<>> values;

    // The text given for `name`, or none.
    std::optional<std::string> text(std::string_view name) const {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
};

// Why a value given for a parameter is refused; none when it is taken.
using ValueCheck = std::function<std::optional<std::string>(std::string_view value)>;

struct ActionParam {
    std::vector<std::string> choices;  // offered values; empty for free text
    std::string name;
    std::string label;
    std::optional<std::string> placeholder;
    bool required = true;  // an invocation without it, or with the empty text, is refused
    bool multiline = false;
    bool secret = false;
    ValueCheck check;  // the application's own rule for the value, if any
};

}  // namespace zavo_actions::params
