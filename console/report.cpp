// The message table, the failure address and the report's bytes.
#include "console/report.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

namespace console {
namespace {

using platform::ErrorNumber;

// One row of the message table. The text views a string literal, so what error_text returns stays
// valid for the whole program.
struct ErrorEntry {
    ErrorNumber number;
    std::string_view text;
};

constexpr std::array<ErrorEntry, 23> error_table{{
    {ErrorNumber::illegal_function_call, "Illegal function call"},
    {ErrorNumber::overflow, "Overflow"},
    {ErrorNumber::out_of_memory, "Out of memory"},
    {ErrorNumber::division_by_zero, "Division by zero"},
    {ErrorNumber::device_timeout, "Device timeout"},
    {ErrorNumber::device_fault, "Device fault"},
    {ErrorNumber::out_of_paper, "Out of paper"},
    {ErrorNumber::bad_file_name_or_number, "Bad file name or number"},
    {ErrorNumber::device_io_error, "Device I/O error"},
    {ErrorNumber::disk_full, "Disk full"},
    {ErrorNumber::input_past_end_of_file, "Input past end of file"},
    {ErrorNumber::bad_file_name, "Bad file name"},
    {ErrorNumber::too_many_files, "Too many files"},
    {ErrorNumber::device_unavailable, "Device unavailable"},
    {ErrorNumber::permission_denied, "Permission denied"},
    {ErrorNumber::disk_not_ready, "Disk not ready"},
    {ErrorNumber::disk_media_error, "Disk-media error"},
    {ErrorNumber::advanced_feature_unavailable, "Advanced feature unavailable"},
    {ErrorNumber::path_file_access_error, "Path/File access error"},
    {ErrorNumber::path_not_found, "Path not found"},
    {ErrorNumber::interrupted_pass_wrong_key, "Wrong key for interrupted pass"},
    {ErrorNumber::interrupted_pass_elsewhere, "Interrupted pass: finish it in place"},
    {ErrorNumber::interrupted_pass_unsettled, "Interrupted pass cannot be settled"},
}};

constexpr std::string_view crlf = "\r\n";

// Hashes "file:line" with 32-bit FNV-1a. Column and function name are left out, so two failures on
// one line share an offset, and different places may collide.
std::uint16_t place_hash(const std::source_location& where) {
    const std::string place = std::string(where.file_name()) + ":" + std::to_string(where.line());
    std::uint32_t hash = 2166136261u;
    for (const char c : place) {
        // The cast stops a negative char from sign-extending into the upper 24 bits of the hash.
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 16777619u;
    }
    // Folds both halves together so the upper bits count too: 0x12345678 gives 0x1234 ^ 0x5678 =
    // 0x444C.
    return static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFFu));
}

}  // namespace

std::string_view error_text(ErrorNumber number) {
    const auto* entry = std::ranges::find(error_table, number, &ErrorEntry::number);
    return entry != error_table.end() ? entry->text : "Unprintable error";
}

FailureAddress failure_address(const std::source_location& where) {
    // Where the program's code was loaded; with address space randomisation
    // it changes between runs, as a load segment would. The 16 bits above
    // the address's lower half: bits 32 to 47 of a 64-bit address, 16 to 31
    // of a 32-bit one.
    const auto code = reinterpret_cast<std::uintptr_t>(&failure_address);
    constexpr int lower_half = std::numeric_limits<std::uintptr_t>::digits / 2;
    // A 64-bit code address of 0x00005581A2B3C4D0 gives segment 0x5581.
    return FailureAddress{static_cast<std::uint16_t>((code >> lower_half) & 0xFFFFu), place_hash(where)};
}

std::string report_text(ErrorNumber number, std::string_view module_field, FailureAddress address) {
    char place[10];  // XXXX:XXXX and its NUL
    std::snprintf(place, sizeof place, "%04X:%04X", static_cast<unsigned>(address.segment),
                  static_cast<unsigned>(address.offset));
    return std::string(crlf) + std::string(error_text(number)) + " in module " + std::string(module_field) +
           " at address " + place + std::string(crlf);
}

}  // namespace console
