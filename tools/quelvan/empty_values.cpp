/*
 * Walks an app's options recursively: value options get a refusal of empty text, and flags stop
 * taking a value.
 */
#include "empty_values.h"

namespace quelvan::cli {

void RefuseEmptyValues(CLI::App& App, const std::set<std::string>& OwnMessage) {
    for (CLI::Option* option : App.get_options()) {
        if (option->get_expected_max() == 0) {  // a flag
            option->disable_flag_override();
            continue;
        }
        if (OwnMessage.count(option->get_name()) > 0) continue;
        option->check(CLI::Validator(
            [](std::string& Text) -> std::string { return Text.empty() ? "an empty value is not allowed" : ""; },
            ""));
    }
    // An empty filter yields every subcommand, so nested subcommands get the same treatment.
    for (CLI::App* sub : App.get_subcommands(std::function<bool(CLI::App*)>{})) RefuseEmptyValues(*sub, OwnMessage);
}

}  // namespace quelvan::cli
