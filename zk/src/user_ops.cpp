// Writing and deleting users, and the connection's cache of them.
#include <algorithm>

#include "session.hpp"
#include "user_slots.hpp"
#include "zk/wire_constants.hpp"

namespace zk {

void Session::ensure_user_cache() {
    if (!users_cached_) read_users();
}

std::uint16_t Session::choose_uid(const std::optional<int>& wanted) const {
    if (wanted) {
        if (*wanted < 0 || *wanted > 0xFFFF) {
            throw InvalidArgumentError("uid " + std::to_string(*wanted) + " is outside 0..65535");
        }
        return static_cast<std::uint16_t>(*wanted);
    }
    std::vector<std::uint16_t> used;
    used.reserve(users_.size());
    for (const codec::StoredUser& s : users_)
        used.push_back(static_cast<std::uint16_t>(s.user.uid.value_or(0)));
    return choose_free_uid(used, user_sizes_.user_capacity, user_sizes_.free_users);
}

void Session::finish_change() {
    if (defer_refresh_) {
        refresh_pending_ = true;
    } else {
        refresh();
    }
}

int Session::write_user(const TerminalUser& user) {
    ensure_usable();
    ensure_user_cache();
    if (user_width_ == 0) {
        user_width_ = wire::user_record_wide;
        note("no user records read yet to learn their width; writing 72-byte records");
    }
    // A user the terminal cannot hold is refused before a slot is looked for,
    // so that the refusal names the field, also on a full terminal.
    check_user(user);
    std::uint16_t uid = choose_uid(user.uid);
    auto slot = std::find_if(users_.begin(), users_.end(),
                             [uid](const codec::StoredUser& s) { return s.user.uid == uid; });
    std::array<std::uint8_t, 8> zones{};
    if (slot != users_.end()) zones = slot->zones;
    std::vector<std::uint8_t> record = codec::encode_user_record(user, uid, user_width_, zones);
    request(wire::cmd_user_wrq, codec::view_of(record), "write user");

    // The cache holds the user as the terminal will read it back.
    codec::StoredUser written = codec::decode_user_record(codec::view_of(record), user_width_);
    if (slot != users_.end()) {
        *slot = std::move(written);
    } else {
        users_.push_back(std::move(written));
        if (user_sizes_.free_users && *user_sizes_.free_users > 0) --*user_sizes_.free_users;
    }
    finish_change();
    return uid;
}

void Session::check_user(const TerminalUser& user) const {
    // The record is the one write_user would send; only its refusal matters.
    codec::encode_user_record(user, 1, user_width_ != 0 ? user_width_ : wire::user_record_wide, {});
}

void Session::delete_user(int uid) {
    ensure_usable();
    if (uid < 0 || uid > 0xFFFF)
        throw InvalidArgumentError("uid " + std::to_string(uid) + " is outside 0..65535");
    codec::ByteWriter body;
    body.u16le(static_cast<std::uint16_t>(uid));
    std::vector<std::uint8_t> bytes = body.take();
    request(wire::cmd_delete_user, codec::view_of(bytes), "delete user");
    auto removed = std::remove_if(users_.begin(), users_.end(),
                                  [uid](const codec::StoredUser& s) { return s.user.uid == uid; });
    if (removed != users_.end()) {
        users_.erase(removed, users_.end());
        if (user_sizes_.free_users) ++*user_sizes_.free_users;
    }
    finish_change();
}

}  // namespace zk
