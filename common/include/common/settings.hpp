// The settings file (.env) and lookup of settings in the process environment.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace common {

// A setting the operator must fix.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A setting or a line of .env the program runs with, but not as meant: what
// is wrong and what to do, kept apart so that a report can show them on lines
// of their own; the log shows line().
struct Warning {
    // What it means for the run.
    enum class Effect {
        none,            // the program runs as meant, or with a default
        spoils_uploads,  // uploads fail, are lost or doubled until it is fixed
    };

    std::string text;  // what is wrong, naming the setting or the line
    std::string fix;   // what to do; empty when the text says it
    Effect effect = Effect::none;

    // Text and fix as one line: "text: fix".
    std::string line() const { return fix.empty() ? text : text + ": " + fix; }
};

using WarningSink = std::function<void(const Warning&)>;

// A settings file saved in an encoding that is not UTF-8 (UTF-16): the fix
// is to save it again, not to change who may read it.
class SettingsEncodingError : public SettingsError {
public:
    using SettingsError::SettingsError;
};

// Loads NAME=VALUE entries of `path` into the process environment. Blank
// lines and # comments are skipped, an `export ` prefix is allowed, single
// and double quotes work as the common dotenv readers do. A variable already
// in the environment wins. A malformed line is skipped with a warning whose
// text is "path:line: what is wrong", and so is a line that is not UTF-8. Returns
// false when the file does not exist. Throws SettingsError when it cannot be
// read (with the reason), SettingsEncodingError when it is saved as UTF-16.
bool load_env_file(const std::filesystem::path& path, const WarningSink& warn);

// When `path` (a .env) is missing: the file beside it that was most likely
// meant, "<path>.txt" as Notepad saves it while Windows hides extensions.
std::optional<std::filesystem::path> misnamed_env_file(const std::filesystem::path& path);

// The value of an environment variable, or nullopt when unset.
std::optional<std::string> get_env(const std::string& name);
std::string get_env_or(const std::string& name, const std::string& fallback);
// Sets (an empty value stays set, as a variable with no text) or removes a variable.
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

// A TCP/UDP port written in decimal, blanks around it allowed, 1..65535.
// Throws SettingsError naming `key` and the text otherwise.
int parse_port(const std::string& key, const std::string& text);

// Why `entry` cannot name a terminal and how to write it: a text to put
// after the setting and the entry ("is neither an IPv4 address nor a host
// name") and its fix ("write the port in DEVICE_PORT, ..."); nullopt when it
// is an IPv4 address or a host name. `in_list`: DEVICE_IP may hold several
// addresses.
std::optional<Warning> device_address_problem(const std::string& entry, bool in_list);

// The account path goes into the service's addresses as written, unescaped:
// a character there that the service reads as something else sends the
// request for another account, or for none. Names each such character of
// INSPATH and what it does; nullopt when there is none.
std::optional<Warning> account_path_problem(const std::string& inspath);

// A key with a blank at either end (a header value loses it on the way) or
// a control character (refused in a header); nullopt for any other key.
std::optional<Warning> api_key_problem(const std::string& key);

// The CA file CURL_CA_BUNDLE names (as curl's own tool reads it); empty when
// it is unset or empty, which means the system's trust store.
std::string ca_bundle_path();

// What makes the file at `path` unusable as CURL_CA_BUNDLE (missing, not a
// file, unreadable, no PEM certificate in it), worded to follow "CURL_CA_BUNDLE
// names '<path>', "; nullopt when it holds a certificate.
std::optional<std::string> ca_bundle_file_problem(const std::filesystem::path& path);

// CURL_CA_BUNDLE, when set and not empty, checked as above: a text naming
// the setting and the file, and the fix. Always nullopt on Windows, where
// HTTPS trusts the Windows certificate store and the variable is not used.
std::optional<Warning> ca_bundle_problem();

// The running executable, and the folder holding it.
std::filesystem::path executable_path();
std::filesystem::path executable_dir();

}  // namespace common
