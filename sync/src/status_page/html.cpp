/*
 * Turns plain text into text that can stand in HTML content or inside a quoted attribute, by
 * passing it through visible_text and then escaping the five special characters.
 */
#include "syncsvc/status_page/html.hpp"

#include "base/visible_text.hpp"

namespace syncsvc::status_page {

// Call it once per text: a second pass would turn "&lt;" into "&amp;lt;".
std::string html_text(std::string_view text) {
    const std::string visible = base::visible_text(text);
    std::string out;
    out.reserve(visible.size() + visible.size() / 8);
    for (const char c : visible) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace syncsvc::status_page
