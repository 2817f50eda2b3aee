/*
 * Adds the --type and --order options that commands reading or writing typed register values
 * share. Both values are checked against the known names and show their defaults in help. Verb
 * changes the --type help: with "read", COUNT counts values; otherwise each VALUE is one value.
 */
#include "commands.h"

namespace quelvan::cli {

void AddNumberFormatOptions(CLI::App& App, std::string& Type, std::string& Order, const std::string& Verb) {
    App.add_option("--type", Type,
                   "Value type of the registers " + Verb +
                       ": u16, i16 (one register), u32, i32, f32 (two), u64, i64, f64 (four); " +
                       (Verb == "read" ? "COUNT counts values" : "each VALUE is one value"))
        ->check(CLI::IsMember(ValueTypeNames()))
        ->capture_default_str();
    App.add_option("--order", Order,
                   "Byte order of a value over its registers, A the most significant byte: abcd big-endian, "
                   "cdab words swapped, badc bytes swapped in each register, dcba both")
        ->check(CLI::IsMember(WordOrderNames()))
        ->capture_default_str();
}

}  // namespace quelvan::cli
