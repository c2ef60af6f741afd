// The site page's style sheet and script, built into sync: the page works
// on a PC without internet, and fetches nothing from anywhere else.
#pragma once

#include <string_view>

namespace syncsvc::status_page {

std::string_view page_css();
// The tab's icon (an SVG of three bars), so a browser does not ask for one
// that is not there.
std::string_view page_icon();
// Asks for the board every refresh_seconds and puts it in place without a
// reload; says so on the page when sync does not answer.
std::string_view page_js();

}  // namespace syncsvc::status_page
