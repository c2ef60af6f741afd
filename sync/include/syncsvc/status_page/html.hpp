// Text from outside (a terminal's serial, a user id, a service answer) in
// the site page's HTML: escaped, so it shows as text and never becomes markup.
#pragma once

#include <string>
#include <string_view>

namespace syncsvc::status_page {

// `text` with & < > " ' as character references, after its control
// characters were made visible escapes (as on the console).
std::string html_text(std::string_view text);

}  // namespace syncsvc::status_page
