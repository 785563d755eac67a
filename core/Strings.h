#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// Helpers on standard byte strings (UTF-8 or ASCII) and wide strings.
namespace Strings {

/// 1 when the first version is newer, -1 when older, 0 when equal. Digit
/// runs compare by value, text runs bytewise; a text suffix marks an older
/// pre-release (3.0beta < 3.0), any other extra token a newer version.
int versioncmp(const std::string& first, const std::string& second);
/// Runs of digits, runs of text, and every separator as a token of its own.
std::vector<std::string> SplitVersionString(const std::string& version);
/// Of the first byte: 0 digit, 1 text, 2 separator ("." and white space or punctuation).
int TypeOfCharacter(const std::string& character);

/// "512 bytes", "1.50 MB": powers of 1,024, two decimals with ".00" removed.
std::string formatSize(std::uint64_t size);

/// Position of the first case-insensitive match at or after start, or -1.
int findNoCase(const std::string& haystack, const std::string& needle, std::size_t start = 0);
std::string makeLower(const std::string& text);
bool compareNoCase(const std::string& first, const std::string& second);

void trim(std::string& text);
void trim(std::wstring& text);

/// Replaces " & ' < > by their XML entities.
void escapeSpecialXMLChars(std::wstring& text);
/// Percent-encodes every byte except ASCII letters, digits and - . _ ~ (lower-case hex).
std::string urlEncode(const std::string& text);
/// Well-formed UTF-8 whose only control characters are tab, line feed and carriage return; false for null.
bool isUTF8String(const char* text);

} // namespace Strings
