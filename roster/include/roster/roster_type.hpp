// Which roster a build of the tool mirrors onto the terminal.
#pragma once

namespace roster {

enum class RosterType {
    full,                // rosterpush: everyone
    teachers_and_staff,  // facultypush
};

}  // namespace roster
