/*
 * Loads NAME=VALUE settings from a file into the process environment and looks for setting values
 * that would cause trouble later. load_env_file reads the file whole, refuses UTF-16, splits the
 * text into lines and has Parser collect the entries in a map. The environment is touched only
 * after the last line is parsed, and a name already set there keeps its value. A faulty entry
 * costs a warning and is skipped, while a file that cannot be opened or is in UTF-16 throws. The
 * checks further down change nothing: they hand back a description of the problem, or nothing.
 */
#include "common/settings.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "base/address_text.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "common/setting_names.hpp"
#include "env.hpp"

namespace common {
namespace {

using base::is_blank;
using base::trim;
using base::trim_left;

// Compares with ASCII ranges, so the C locale has no say in what counts as a letter. "_A1" passes;
// "1A", "A-B" and an empty name do not.
bool valid_name(const std::string& name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name) {
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool valid_utf8(const std::string& text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t code = 0;
        const std::size_t length = base::decode_utf8(bytes + at, text.size() - at, code);
        // A length of 0 marks bytes that do not decode; without this return, at would stay put and
        // the loop would not end.
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// "UTF-16 LE" or "UTF-16 BE" for a file written so (with its byte-order mark,
// or ASCII text with every other byte zero), else nothing.
std::optional<std::string> utf16_encoding(const std::string& text) {
    if (text.rfind("\xFF\xFE", 0) == 0) return std::string("UTF-16 LE");
    if (text.rfind("\xFE\xFF", 0) == 0) return std::string("UTF-16 BE");
    // Without a mark the first two bytes decide: "A" is 41 00 in little-endian order and 00 41 in
    // big-endian order.
    if (text.size() >= 2 && text[0] != '\0' && text[1] == '\0') return std::string("UTF-16 LE");
    if (text.size() >= 2 && text[0] == '\0' && text[1] != '\0') return std::string("UTF-16 BE");
    return std::nullopt;
}

// Splits at '\n' and drops one '\r' before it, so files with Windows and Unix line ends parse
// alike, also inside quoted values that span lines.
std::vector<std::string> split_lines(std::string text) {
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // a BOM left by Windows editors
    std::vector<std::string> lines;
    std::size_t start = 0;
    // With <= rather than <, text after the last line break counts as a line even when empty:
    // "A=1\n" gives "A=1" and "", and an empty file gives one empty line.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// Finds the quote closing the value opened by text[0], scanning only what
// was added since the last call: a value that runs over many lines (or
// never closes) costs its length once, not once per line.
class ClosingQuote {
public:
    // One object serves one value: between calls to find the text may grow at its end but must not
    // change before that.
    explicit ClosingQuote(char quote) : quote_(quote) {}

    // Position of the closing quote in text, or npos while there is none yet.
    std::size_t find(const std::string& text) {
        for (; next_ < text.size(); ++next_) {
            if (quote_ == '"' && text[next_] == '\\') {
                ++next_;  // the escaped character, possibly the line break added next
            } else if (text[next_] == quote_) {
                // next_ stays on the quote, so another call returns the same position.
                return next_;
            }
        }
        return std::string::npos;
    }

private:
    char quote_;
    std::size_t next_ = 1;  // text[0] is the opening quote
};

// Unknown escapes keep their backslash: C:\dir comes out unchanged, while the \n in C:\new becomes
// a line break. A backslash before a real line break is kept too, with the break.
std::string unescape_double_quoted(const std::string& raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A backslash in last place has nothing to escape and is copied as it is; the size test
        // also keeps the read of the next character inside raw.
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out += raw[i];
            continue;
        }
        const char next = raw[++i];
        switch (next) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                out += '\\';
                out += next;
                break;
        }
    }
    return out;
}

// Text after an unquoted value's first blank-preceded '#' is a comment.
std::string strip_inline_comment(const std::string& value) {
    // "a#b" stays whole, "a #b" gives "a " with its blank, which the caller trims, and a '#' in
    // first place leaves an empty value.
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '#' && (i == 0 || is_blank(value[i - 1]))) return value.substr(0, i);
    }
    return value;
}

// Holds path and warn by reference, so both must outlive the parser. All lines are kept at hand
// because a quoted value may reach past the line it starts on.
struct Parser {
    const std::filesystem::path& path;
    const WarningSink& warn;
    std::vector<std::string> lines;
    std::map<std::string, std::string> entries;  // the last entry of a name wins

    // Takes a zero-based index and reports it one higher, as editors count lines. With no sink
    // set, the warning is dropped.
    void warning(std::size_t line_index, const std::string& what, std::string fix = {}) const {
        if (warn) warn({path.string() + ":" + std::to_string(line_index + 1) + ": " + what, std::move(fix)});
    }

    // Parses the entry starting at lines[i]; returns the index of its last line.
    std::size_t parse_entry(std::size_t i) {
        if (!valid_utf8(lines[i])) {
            // An ANSI "é" would reach the service as U+FFFD.
            warning(i, "not UTF-8 text (saved in a Windows code page?); line skipped", "save .env as UTF-8");
            return i;
        }
        std::string s = trim_left(lines[i]);
        if (s.empty() || s[0] == '#') return i;
        // The blank after the word is required: "export A=1" sets A, but "exports=1" and
        // "export=1" are settings with those names.
        if (s.rfind("export", 0) == 0 && s.size() > 6 && (s[6] == ' ' || s[6] == '\t'))
            s = trim_left(s.substr(6));
        // The first '=' divides name from value, so a value may hold more of them: "A=b=c" gives A
        // the value "b=c".
        const std::size_t eq = s.find('=');
        if (eq == std::string::npos) {
            warning(i, "expected NAME=VALUE, got '" + trim(lines[i]) + "'; line skipped");
            return i;
        }
        const std::string name = trim(s.substr(0, eq));
        if (!valid_name(name)) {
            warning(
                i,
                "'" + name +
                    "' is not a valid setting name (letters, digits and _, not starting with a digit); line "
                    "skipped");
            return i;
        }
        // Both forms are needed: rest shows whether the value opens with a quote, while after_eq
        // keeps the leading blank that makes the '#' in "A= #note" a comment.
        const std::string after_eq = s.substr(eq + 1);
        const std::string rest = trim_left(after_eq);
        if (rest.empty() || (rest[0] != '"' && rest[0] != '\'')) {
            // The comment is cut before trimming, so the blanks in front of '#' go as well: "A= x
            // # note" stores "x".
            std::string value = trim(strip_inline_comment(after_eq));
            store(i, name, value);
            return i;
        }
        // A quoted value may run over several lines.
        std::string text = rest;
        std::size_t last = i;
        ClosingQuote closing(rest[0]);
        std::size_t close = closing.find(text);
        // Puts back the line break that split_lines removed and searches on. For the lines A="x
        // and y" the text becomes "x, a break, y", and the closing quote is found at index 4.
        while (close == std::string::npos && last + 1 < lines.size()) {
            text += '\n';
            text += lines[++last];
            close = closing.find(text);
        }
        // Returns i, not last: the lines searched in vain are then parsed as entries of their own,
        // so a forgotten quote costs one setting and not the rest of the file.
        if (close == std::string::npos) {
            warning(i, std::string("no closing ") + rest[0] + " quote for the value of " + name +
                           "; line skipped");
            return i;
        }
        const std::string tail = trim(text.substr(close + 1));
        // After the closing quote a '#' starts a comment even with no blank before it.
        if (!tail.empty() && tail[0] != '#') {
            warning(i,
                    "unexpected text '" + tail + "' after the closing quote of " + name + "; entry skipped");
            // The quote did close, so the lines up to last belong to this entry and are skipped
            // with it; parsing them again would take pieces of the value for settings.
            return last;
        }
        // Leaves out both quotes: with close at 4, the three characters at 1 to 3 remain. Escapes
        // are replaced only in double quotes; single-quoted text is taken literally.
        const std::string raw = text.substr(1, close - 1);
        store(i, name, rest[0] == '"' ? unescape_double_quoted(raw) : raw);
        return last;
    }

    void store(std::size_t i, const std::string& name, const std::string& value) {
        // Environment strings end at the first NUL, so the rest of such a value would be lost
        // without notice.
        if (value.find('\0') != std::string::npos) {
            warning(i, "the value of " + name + " holds a NUL character; line skipped");
            return;
        }
        if (const auto meant = meant_setting_name(name)) {
            // Read as written, the setting it was meant to be stays unset.
            warning(i, name + " is not a setting; did you mean " + *meant + "?");
        }
        // Stored even after the warning above, since the name may be meant for another program. A
        // later entry replaces an earlier one, but a skipped entry leaves the earlier value in
        // place.
        entries[name] = value;
    }
};

}  // namespace

// Returns false when path is not a regular file, which is no error here, and true once the file is
// parsed, even if it held no usable entry.
bool load_env_file(const std::filesystem::path& path, const WarningSink& warn) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    // Cleared first so that a value left by some earlier call is not reported as the reason.
    errno = 0;
    // Binary mode hands over the bytes unchanged; text mode on Windows would translate line ends
    // and could stop at a Ctrl-Z.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // The usual cause: the file belongs to another user (made by root, say).
        const std::string reason = errno != 0 ? std::strerror(errno) : "it cannot be opened";
        throw SettingsError("cannot read settings file " + path.string() + ": " + reason +
                            "; the account that runs the program needs read access to it");
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) throw SettingsError("cannot read settings file " + path.string() + ": reading it failed");

    const std::string text = content.str();
    // Tested on the whole text before splitting: line by line, the zero bytes between letters
    // would only bring up a run of misleading warnings.
    if (const auto encoding = utf16_encoding(text)) {
        throw SettingsEncodingError(
            path.string() + " is saved as " + *encoding +
            " (Notepad's \"Unicode\", or PowerShell 5's > and Out-File): save it as UTF-8 "
            "(Notepad: Save as, Encoding UTF-8; PowerShell: Set-Content -Encoding utf8)");
    }
    Parser parser{path, warn, split_lines(text), {}};
    for (std::size_t i = 0; i < parser.lines.size(); ++i) i = parser.parse_entry(i);
    for (const auto& [name, value] : parser.entries) {
        // Asked per name, so what the caller's environment already sets overrides the file.
        if (!get_env(name)) detail::set_env(name, value);
    }
    return true;
}

// Looks for the file with ".txt" added, as some editors save it. The += extends the file name
// itself (".env" to ".env.txt"), where /= would look inside a folder.
std::optional<std::filesystem::path> misnamed_env_file(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path candidate = path;
    candidate += ".txt";
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    return std::nullopt;
}

std::optional<std::string> get_env(const std::string& name) { return detail::get_env(name); }

void set_env(const std::string& name, const std::string& value) { detail::set_env(name, value); }

void unset_env(const std::string& name) { detail::unset_env(name); }

std::string get_env_or(const std::string& name, const std::string& fallback) {
    auto value = get_env(name);
    return value ? *value : fallback;
}

// Checks the digits itself because strtol would also take "+80" or stop quietly at the x of "80x".
// Blanks around the number are allowed: " 8080 " gives 8080, while "0" and "65536" throw.
int parse_port(const std::string& key, const std::string& text) {
    const std::string digits = trim(text);
    // Five digits at most keep strtol far from overflow; 99999 still converts and then fails the
    // range test.
    bool ok = !digits.empty() && digits.size() <= 5;
    for (char c : digits) ok = ok && c >= '0' && c <= '9';
    const long value = ok ? std::strtol(digits.c_str(), nullptr, 10) : 0;
    if (!ok || value < 1 || value > 65535) {
        throw SettingsError(key + " must be a port number written in decimal, from 1 to 65535; got '" + text +
                            "'");
    }
    return static_cast<int>(value);
}

// Gathers all the reasons into one warning, in the order of the table: "a+b&c" reports '&' first,
// then '+', joined by "; ". A character that occurs twice is named once.
std::optional<Warning> account_path_problem(const std::string& inspath) {
    struct Meaning {
        char c;
        const char* does;
    };
    static const Meaning meanings[] = {
        {'&', "starts another query parameter, so the service reads the account path only up to it"},
        {'#', "starts a fragment, which is never sent, so the account path is cut there"},
        {'?', "is read as part of the query's syntax, not of the account path"},
        {'%', "starts an escape the service decodes ('%41' is read as 'A')"},
        {'+', "is read by most services as a blank"},
        {' ', "is no character of an address: the request fails or the service reads the path cut"},
    };
    std::string found;
    for (const Meaning& m : meanings) {
        if (inspath.find(m.c) == std::string::npos) continue;
        found += std::string(found.empty() ? "" : "; ") + "'" + m.c + "' " + m.does;
    }
    bool control = false;
    // Read as unsigned char: where char is signed, the bytes of UTF-8 letters would be negative
    // and pass for control characters.
    for (unsigned char c : inspath) control = control || c < 0x20 || c == 0x7F;
    if (control)
        found += std::string(found.empty() ? "" : "; ") + "a control character cannot be sent at all";
    if (found.empty()) return std::nullopt;
    return Warning{"INSPATH holds characters that change the request: " + found,
                   "it is sent as written, unescaped; check the account path with the service and correct "
                   "INSPATH in .env",
                   Warning::Effect::spoils_uploads};
}

std::optional<Warning> api_key_problem(const std::string& key) {
    // An empty key is no problem at this point, and front() and back() below need at least one
    // character.
    if (key.empty()) return std::nullopt;
    bool control = false;
    for (unsigned char c : key) control = control || c < 0x20 || c == 0x7F;
    if (control) {
        return Warning{"API_KEY holds a control character, which no request header may carry",
                       "copy the key again into .env", Warning::Effect::spoils_uploads};
    }
    // A tab at either end has already been reported above as a control character.
    if (base::is_blank(key.front()) || base::is_blank(key.back())) {
        return Warning{"API_KEY begins or ends with a blank, which is lost on the way to the service",
                       "remove the blanks around the key in .env (inside the quotes too)",
                       Warning::Effect::spoils_uploads};
    }
    return std::nullopt;
}

// The warning text starts with "is neither", so the caller has to put the entry or its name in
// front. in_list changes only the hint about blanks.
std::optional<Warning> device_address_problem(const std::string& entry, bool in_list) {
    if (base::address_kind(entry) != base::AddressKind::invalid) return std::nullopt;
    std::string fix;
    const std::size_t scheme = entry.find("://");
    if (scheme != std::string::npos) {
        fix = "write the address alone, without '" + entry.substr(0, scheme + 3) + "' or a path";
    } else if (entry.find_first_of(" \t") != std::string::npos) {
        fix = in_list ? "separate several addresses with commas, not blanks" : "remove the blanks";
    } else if (entry.find(':') != std::string::npos) {
        fix = "write the port in DEVICE_PORT, not after the address";
    } else if (entry.find('/') != std::string::npos) {
        fix = "write the address alone, without a path";
    } else {
        fix =
            "write four numbers from 0 to 255 without leading zeros, such as 192.168.1.201, or a host name "
            "such as terminal-1.school.lan";
    }
    return Warning{"is neither an IPv4 address nor a host name", fix};
}

// Each answer is a clause beginning with "which", made to follow the file's name and a comma, as
// in ca_bundle_problem.
std::optional<std::string> ca_bundle_file_problem(const std::filesystem::path& path) {
    std::error_code ec;
    // Follows symbolic links, so a link to a bundle is judged by its target; both tests below use
    // this one result.
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) return std::string("which does not exist");
    if (!std::filesystem::is_regular_file(status)) return std::string("which is not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string("which cannot be read: ") + std::strerror(errno);
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return std::string("which cannot be read");
    // The marker of a PEM certificate; a DER file or a lone key has none.
    if (content.str().find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        return std::string("which holds no PEM certificate (no -----BEGIN CERTIFICATE----- line)");
    }
    return std::nullopt;
}

// An unset variable and an empty one both come out as "", which ca_bundle_problem takes as nothing
// to check.
std::string ca_bundle_path() { return get_env_or("CURL_CA_BUNDLE", ""); }

// Reports on the file only outside Windows; there the answer is nothing, whatever the variable
// holds.
std::optional<Warning> ca_bundle_problem() {
#ifdef _WIN32
    return std::nullopt;
#else
    const std::string bundle = ca_bundle_path();
    if (bundle.empty()) return std::nullopt;  // the system's trust store
    const auto problem = ca_bundle_file_problem(bundle);
    if (!problem) return std::nullopt;
    return Warning{"CURL_CA_BUNDLE names '" + bundle + "', " + *problem,
                   "set it to a PEM file of the CA certificates to trust, or remove it to use the system's "
                   "trust store"};
#endif
}

}  // namespace common
