/*
 * Compares version texts and offers small helpers for sizes, case, trimming, escaping and UTF-8
 * checks. A version is split into tokens by character type, and the token pairs are compared from
 * the left until one differs; if none does, the first extra token of the longer version decides.
 * Two lookup tables, for character types and for lower case, are built on first use from the C
 * locale in force then and stay fixed afterwards. Apart from these tables the functions share no
 * state.
 */
#include "core/Strings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cwctype>

namespace {

// The values index the rank table in compareTokens and are what TypeOfCharacter returns, so their
// order must not change.
enum CharacterType { Digit = 0, Text = 1, Separator = 2 };

// The C library's classes for the ASCII range, looked up once: the
// classification runs for every byte of every version in a feed.
const std::array<CharacterType, 256>& characterTypes()
{
    static const auto table = [] {
        std::array<CharacterType, 256> types{};
        for (int byte = 0; byte < 256; ++byte) {
            // Bytes of multi-byte characters are text whatever the locale says.
            if (byte >= 128)
                types[byte] = Text;
            else if (byte == '.' || std::isspace(byte) || std::ispunct(byte))
                types[byte] = Separator;
            else
                types[byte] = std::isdigit(byte) ? Digit : Text;
        }
        return types;
    }();
    return table;
}

CharacterType typeOf(char character)
{
    return characterTypes()[static_cast<unsigned char>(character)];
}

// Digit runs compare by value. Comparing the digits after the leading zeros
// by length first keeps runs of any length exact (atoi would overflow).
int compareNumbers(const std::string& first, const std::string& second)
{
    // For a run of zeros find_first_not_of gives npos, which min turns into the size; the rest is
    // then empty, so "000" equals "0". "007" against "10" becomes "7" against "10", and the
    // shorter one is smaller.
    const auto a = first.substr(std::min(first.find_first_not_of('0'), first.size()));
    const auto b = second.substr(std::min(second.find_first_not_of('0'), second.size()));
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int compareTokens(const std::string& first, const std::string& second)
{
    // front() needs a non-empty token, which SplitVersionString guarantees.
    const auto firstType = typeOf(first.front());
    const auto secondType = typeOf(second.front());
    // In 1.0.1 against 1.0b the fourth tokens are "." and "b"; a separator ranks above text, so
    // 1.0.1 is newer.
    if (firstType != secondType) {
        // text < separator < digit
        constexpr std::array<int, 3> rank = {2, 0, 1};
        return rank[firstType] < rank[secondType] ? -1 : 1;
    }
    if (firstType == Digit)
        return compareNumbers(first, second);
    // Any two separators count as equal, so 1-2 and 1.2 are the same version.
    if (firstType == Separator)
        return 0;
    // The comparison is case-sensitive: "Beta" sorts before "beta".
    const int order = first.compare(second);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

const std::array<unsigned char, 256>& lowerTable()
{
    static const auto table = [] {
        std::array<unsigned char, 256> lower{};
        for (int i = 0; i < 256; ++i)
            lower[i] = static_cast<unsigned char>(std::tolower(i));
        return lower;
    }();
    return table;
}

template <typename String, typename IsSpace>
void trimString(String& text, IsSpace isSpace)
{
    std::size_t begin = 0;
    while (begin < text.size() && isSpace(text[begin]))
        ++begin;
    // The end never moves below begin, so a text of nothing but white space becomes empty.
    std::size_t end = text.size();
    while (end > begin && isSpace(text[end - 1]))
        --end;
    text = text.substr(begin, end - begin);
}

// Length of the UTF-8 sequence at text with its code point, 0 when it is malformed.
int decodeUtf8(const unsigned char* text, char32_t& codePoint)
{
    const unsigned char lead = text[0];
    int length = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    // C0 and C1 could only start overlong forms, bytes from F5 up would pass U+10FFFF, and 80 to
    // BF are continuation bytes that cannot lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80)
            return 0; // also stops at the terminating NUL
        codePoint = (codePoint << 6) | (text[i] & 0x3F);
    }
    // Indexed by length, this rejects code points written with more bytes than needed: E0 80 AF
    // decodes to 0x2F, below the 0x800 that three bytes require. Surrogates are refused as well.
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < smallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

// C0 and C1 controls and DEL, except tab, line feed and carriage return.
bool isForbiddenControl(char32_t codePoint)
{
    if (codePoint == '\t' || codePoint == '\n' || codePoint == '\r')
        return false;
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

// Spelled out as ASCII ranges, so the result does not depend on the locale as isalnum would.
bool isUnreserved(unsigned char byte)
{
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
        || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

} // namespace

namespace Strings {

int TypeOfCharacter(const std::string& character)
{
    if (character == ".")
        return Separator;
    return character.empty() ? Text : typeOf(character.front());
}

std::vector<std::string> SplitVersionString(const std::string& version)
{
    std::vector<std::string> tokens;
    for (const char character : version) {
        const auto type = typeOf(character);
        // A separator never joins the token before it, so ".." gives two tokens, while "3.0beta10"
        // splits into "3", ".", "0", "beta" and "10". An empty version gives no tokens.
        if (!tokens.empty() && type != Separator && typeOf(tokens.back().back()) == type)
            tokens.back().push_back(character);
        else
            tokens.emplace_back(1, character);
    }
    return tokens;
}

int versioncmp(const std::string& first, const std::string& second)
{
    const auto a = SplitVersionString(first);
    const auto b = SplitVersionString(second);
    const auto common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (const int order = compareTokens(a[i], b[i]))
            return order;
    }
    if (a.size() == b.size())
        return 0;
    const bool firstIsLonger = a.size() > b.size();
    // The sizes differ here, so the longer list has a token at this index. For 3.0 against 3.0beta
    // it is "beta", which makes the longer one older and the result 1; for 3.0 against 3.0.1 it is
    // ".", and the result is -1.
    const auto& extra = firstIsLonger ? a[common] : b[common];
    const bool longerIsNewer = typeOf(extra.front()) != Text;
    return firstIsLonger == longerIsNewer ? 1 : -1;
}

std::string formatSize(std::uint64_t size)
{
    constexpr std::uint64_t kilo = 1024;
    char buffer[50];
    // The limits belong to the smaller unit: 1024 gives "1024 bytes", 1025 rounds to "1.00 KB" and
    // ends as "1 KB", and 1536 gives "1.50 KB".
    if (size <= kilo)
        std::snprintf(buffer, sizeof buffer, "%llu bytes", static_cast<unsigned long long>(size));
    else if (size <= kilo * kilo)
        std::snprintf(buffer, sizeof buffer, "%.2f KB", static_cast<double>(size) / kilo);
    else if (size <= kilo * kilo * kilo)
        std::snprintf(buffer, sizeof buffer, "%.2f MB", static_cast<double>(size) / (kilo * kilo));
    else
        std::snprintf(buffer, sizeof buffer, "%.2f GB", static_cast<double>(size) / (kilo * kilo * kilo));
    std::string text = buffer;
    for (auto found = text.find(".00"); found != std::string::npos; found = text.find(".00"))
        text.erase(found, 3);
    return text;
}

std::string makeLower(const std::string& text)
{
    const auto& lower = lowerTable();
    std::string result = text;
    for (char& character : result)
        character = static_cast<char>(lower[static_cast<unsigned char>(character)]);
    return result;
}

int findNoCase(const std::string& haystack, const std::string& needle, std::size_t start)
{
    if (start > haystack.size())
        return -1;
    // Lowering works byte for byte and keeps the length, so the position found also holds in the
    // original haystack. An empty needle matches at start.
    const auto found = makeLower(haystack).find(makeLower(needle), start);
    return found == std::string::npos ? -1 : static_cast<int>(found);
}

bool compareNoCase(const std::string& first, const std::string& second)
{
    return first.size() == second.size() && makeLower(first) == makeLower(second);
}

void trim(std::string& text)
{
    // The cast matters: isspace is undefined for negative values, which bytes from 128 up have
    // where char is signed.
    trimString(text, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

void trim(std::wstring& text)
{
    trimString(text, [](wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; });
}

void escapeSpecialXMLChars(std::wstring& text)
{
    // Building a second string in one pass keeps the "&" of an inserted entity from being escaped
    // again.
    std::wstring escaped;
    escaped.reserve(text.size());
    for (const wchar_t character : text) {
        switch (character) {
        case L'"': escaped += L"&quot;"; break;
        case L'&': escaped += L"&amp;"; break;
        case L'\'': escaped += L"&apos;"; break;
        case L'<': escaped += L"&lt;"; break;
        case L'>': escaped += L"&gt;"; break;
        default: escaped += character;
        }
    }
    text = std::move(escaped);
}

std::string urlEncode(const std::string& text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string encoded;
    for (const char character : text) {
        // Unsigned, so that the shift below gives an index from 0 to 15; the bytes C3 A9 become
        // "%c3%a9" and a space "%20".
        const auto byte = static_cast<unsigned char>(character);
        if (isUnreserved(byte)) {
            encoded += character;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        }
    }
    return encoded;
}

bool isUTF8String(const char* text)
{
    if (!text)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    while (*bytes) {
        char32_t codePoint = 0;
        // The decoder stops at the first byte that is no continuation, so a sequence cut off by
        // the terminating NUL is not read past it. An empty text passes.
        const int length = decodeUtf8(bytes, codePoint);
        if (length == 0 || isForbiddenControl(codePoint))
            return false;
        bytes += length;
    }
    return true;
}

} // namespace Strings
