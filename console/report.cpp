// The message table, the failure address and the report's bytes.
#include "console/report.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <string>

namespace console {
namespace {

using platform::ErrorNumber;

struct ErrorEntry {
    ErrorNumber number;
    std::string_view text;
};

constexpr std::array<ErrorEntry, 19> error_table{{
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
    {ErrorNumber::bad_file_name, "Bad file name"},
    {ErrorNumber::too_many_files, "Too many files"},
    {ErrorNumber::device_unavailable, "Device unavailable"},
    {ErrorNumber::permission_denied, "Permission denied"},
    {ErrorNumber::disk_not_ready, "Disk not ready"},
    {ErrorNumber::disk_media_error, "Disk-media error"},
    {ErrorNumber::advanced_feature_unavailable, "Advanced feature unavailable"},
    {ErrorNumber::path_file_access_error, "Path/File access error"},
    {ErrorNumber::path_not_found, "Path not found"},
}};

constexpr std::string_view crlf = "\r\n";

std::string hex4(std::uint16_t value) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string out(4, '0');
    for (int i = 3; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = digits[value & 0xFu];
        value = static_cast<std::uint16_t>(value >> 4);
    }
    return out;
}

std::uint16_t place_hash(const std::source_location& where) {
    const std::string place = std::string(where.file_name()) + ":" + std::to_string(where.line());
    std::uint32_t hash = 2166136261u;
    for (const char c : place) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 16777619u;
    }
    return static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFFu));
}

}  // namespace

std::string_view error_text(ErrorNumber number) {
    for (const ErrorEntry& entry : error_table) {
        if (entry.number == number) {
            return entry.text;
        }
    }
    return "Unprintable error";
}

FailureAddress failure_address(const std::source_location& where) {
    // Where the program's code was loaded; with address space randomisation
    // it changes between runs, as a load segment would. The 16 bits above
    // the address's lower half: bits 32 to 47 of a 64-bit address, 16 to 31
    // of a 32-bit one.
    const auto code = reinterpret_cast<std::uintptr_t>(&failure_address);
    constexpr int lower_half = std::numeric_limits<std::uintptr_t>::digits / 2;
    return FailureAddress{static_cast<std::uint16_t>((code >> lower_half) & 0xFFFFu), place_hash(where)};
}

std::string report_text(ErrorNumber number, std::string_view module_field, FailureAddress address) {
    std::string out(crlf);
    out += error_text(number);
    out += " in ";
    out += "module ";
    out += module_field;
    out += " at address ";
    out += hex4(address.segment);
    out += ':';
    out += hex4(address.offset);
    out += crlf;
    return out;
}

}  // namespace console
