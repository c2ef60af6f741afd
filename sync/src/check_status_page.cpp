// sync --check for the site page: whether its port can be listened on, who
// may look, and the address to open.
#include "check_parts.hpp"

namespace syncsvc {

// Call this only with page.port set: it is dereferenced without a test, in the title, the
// listening check and the firewall line.
CheckSection check_status_page(const Settings& settings) {
    const StatusPageSettings& page = settings.status_page;
    CheckSection section{"Site page (STATUS_PORT " + std::to_string(*page.port) + ")", {}};
    const bool this_pc_only = page.bind.compare(0, 4, "127.") == 0;
    check_listening({"STATUS_PORT", "STATUS_BIND", page.bind, *page.port,
                     this_pc_only ? " (this PC alone)" : "", "", ", or remove it for this PC alone"},
                    section);
    if (page.allow.empty()) {
        section.info("STATUS_ALLOW: not set: any browser on this PC may look");
    } else {
        // The separator goes before every entry but the first, so entries a and b read "a, b".
        std::string who;
        for (const auto& entry : page.allow) who += (who.empty() ? "" : ", ") + entry;
        section.ok("STATUS_ALLOW: " + who + " may look; any other address is refused (403)");
    }
    section.info("open " + page.address() + " in a browser" +
                 (this_pc_only ? " on this PC" : " on a PC of STATUS_ALLOW") +
                 "; its JSON form (as status.json) is " + page.address() + "status.json");
#ifdef _WIN32
    if (!this_pc_only)
        section.info("the Windows firewall must let TCP port " + std::to_string(*page.port) +
                     " in from STATUS_ALLOW: sync.exe --install-service adds that rule");
#endif
    return section;
}

}  // namespace syncsvc
