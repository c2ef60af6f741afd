// Numeric facts of the terminal wire format, shared by the client and the
// simulator. Each value is named for what it is; docs/protocol.md (its
// sections in brackets) says where it comes from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zk::wire {

// [2.1] TCP prefix: magic, then u32 length of header + data.
inline constexpr std::array<std::uint8_t, 4> tcp_magic = {0x50, 0x50, 0x82, 0x7D};
inline constexpr std::size_t tcp_prefix_size = 8;
// [2.3] Common header: code, checksum, session id, reply number (u16 each).
inline constexpr std::size_t header_size = 8;
// [16] Largest data part we accept in one packet (largest seen: 65 528).
inline constexpr std::size_t max_packet_data = 65536;
inline constexpr std::size_t max_udp_datagram = 65535;
// [16] Largest dataset we accept from one bulk read.
inline constexpr std::size_t max_dataset_size = 64u * 1024u * 1024u;
// [8.3] Largest slice asked for with one CMD_DATA_RDY (as seen in real traffic).
inline constexpr std::uint32_t bulk_slice_size = 0xFFC0;
// [8.6] Our bound on one whole bulk read, counted in answer time limits: a
// fixed allowance plus so many per slice of the declared size. Each packet
// arriving in time is not enough: a terminal sending endless tiny data
// packets must not hold a reader forever.
inline constexpr unsigned bulk_read_fixed_limits = 2;
inline constexpr unsigned bulk_read_limits_per_slice = 2;
// [8.6] CMD_DATA packets without bytes tolerated in one bulk read.
inline constexpr unsigned max_empty_data_packets = 16;

// [5.1] Commands.
inline constexpr std::uint16_t cmd_connect = 1000;
inline constexpr std::uint16_t cmd_exit = 1001;
inline constexpr std::uint16_t cmd_enable_device = 1002;
inline constexpr std::uint16_t cmd_disable_device = 1003;
inline constexpr std::uint16_t cmd_refresh_data = 1013;
inline constexpr std::uint16_t cmd_auth = 1102;
inline constexpr std::uint16_t cmd_prepare_data = 1500;
inline constexpr std::uint16_t cmd_data = 1501;
inline constexpr std::uint16_t cmd_free_data = 1502;
inline constexpr std::uint16_t cmd_data_wrrq = 1503;
inline constexpr std::uint16_t cmd_data_rdy = 1504;
inline constexpr std::uint16_t cmd_user_wrq = 8;
inline constexpr std::uint16_t cmd_options_rrq = 11;
inline constexpr std::uint16_t cmd_options_wrq = 12;
inline constexpr std::uint16_t cmd_attlog_rrq = 13;
inline constexpr std::uint16_t cmd_delete_user = 18;
inline constexpr std::uint16_t cmd_get_free_sizes = 50;
inline constexpr std::uint16_t cmd_get_time = 201;
inline constexpr std::uint16_t cmd_set_time = 202;  // a write: never sent by us
inline constexpr std::uint16_t cmd_get_version = 1100;
inline constexpr std::uint16_t cmd_state_rrq = 64;
inline constexpr std::uint16_t cmd_reg_event = 500;  // also the code of every event packet

// [5.2] Reply codes.
inline constexpr std::uint16_t ack_ok = 2000;
inline constexpr std::uint16_t ack_error = 2001;
inline constexpr std::uint16_t ack_data = 2002;
inline constexpr std::uint16_t ack_retry = 2003;
inline constexpr std::uint16_t ack_repeat = 2004;
inline constexpr std::uint16_t ack_unauth = 2005;
inline constexpr std::uint16_t ack_unknown = 0xFFFF;
inline constexpr std::uint16_t ack_error_cmd = 0xFFFD;
inline constexpr std::uint16_t ack_error_init = 0xFFFC;
inline constexpr std::uint16_t ack_error_data = 0xFFFB;

// [5.3] Event flags; in event packets the session field carries one of them.
inline constexpr std::uint16_t ef_attlog = 0x0001;
inline constexpr std::uint32_t event_mask_attlog = 0x00000001;

// [8.1] Literal CMD_DATA_WRRQ bodies.
inline constexpr std::array<std::uint8_t, 11> wrrq_attendance = {0x01, 0x0D, 0x00, 0x00, 0x00, 0x00,
                                                                 0x00, 0x00, 0x00, 0x00, 0x00};
inline constexpr std::array<std::uint8_t, 11> wrrq_users = {0x01, 0x09, 0x00, 0x05, 0x00, 0x00,
                                                            0x00, 0x00, 0x00, 0x00, 0x00};
// [8.2] Status block of a large-dataset answer: 0x00, u32 size, u32 size, u32 unknown.
inline constexpr std::size_t status_block_size = 13;

// [7.1] Free-sizes block offsets (u32 each) and its documented length.
inline constexpr std::size_t free_sizes_block_size = 92;
inline constexpr std::size_t free_sizes_users = 16;
inline constexpr std::size_t free_sizes_attendance = 32;
inline constexpr std::size_t free_sizes_user_capacity = 60;
inline constexpr std::size_t free_sizes_attendance_capacity = 64;
inline constexpr std::size_t free_sizes_free_users = 72;

// [9] Attendance record widths; [13.3] live attendance data lengths.
inline constexpr std::size_t attendance_record_wide = 40;
inline constexpr std::size_t attendance_record_narrow = 16;
// [9.3] The 40-byte layout followed by 9 bytes of unknown meaning.
inline constexpr std::size_t attendance_record_extended = 49;
// [9.3] Slot, flags, a zero byte, packed time: no enrolment number.
inline constexpr std::size_t attendance_record_slot = 8;
inline constexpr std::size_t live_attendance_wide = 32;
inline constexpr std::size_t live_attendance_narrow = 10;
// [10] User record widths and field sizes.
inline constexpr std::size_t user_record_wide = 72;
inline constexpr std::size_t user_record_narrow = 28;
inline constexpr std::size_t user_id_field = 9;
inline constexpr std::size_t wide_name_field = 24;
inline constexpr std::size_t wide_password_field = 8;
inline constexpr std::size_t narrow_name_field = 8;
inline constexpr std::size_t narrow_password_field = 5;

// [10.3] Privilege byte of an ordinary user; [12.1] group of a newly enrolled user.
inline constexpr std::uint8_t privilege_ordinary = 0x00;
inline constexpr std::uint8_t default_group = 1;

// [6.1] Option the vendor's software writes after connecting.
inline constexpr char sdk_build_option[] = "SDKBuild=1";

}  // namespace zk::wire
