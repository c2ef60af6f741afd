// Feeds arbitrary bytes to every decoder of the terminal codec. The first
// byte picks the decoder, the rest is its input; decoders may reject input
// with ProtocolError and nothing else.
#include <cstddef>
#include <cstdint>

#include "codec/attendance_codec.hpp"
#include "codec/dataset.hpp"
#include "codec/frame.hpp"
#include "codec/record_width.hpp"
#include "codec/user_codec.hpp"
#include "zk/errors.hpp"

namespace {

using namespace zk::codec;

// The modulo maps all 256 selector values onto the nine cases. The first exception leaves the
// function, so where a case makes several calls, a rejection by one skips those after it.
void decode(std::uint8_t selector, ByteView in) {
    switch (selector % 9) {
        case 0: {
            if (std::optional<std::size_t> size = tcp_frame_size(in)) {
                // The input may be shorter or longer than the size read from it. A shorter one is
                // dropped, and a longer one is cut to exactly one frame.
                if (*size <= in.size) decode_tcp_frame({in.data, *size});
            }
            break;
        }
        case 1:
            decode_udp_datagram(in);
            break;
        case 2:
            // Each call gets the longest prefix that holds whole records of its width: of 100
            // bytes, 80 go in at width 40, 96 at 16, 98 at 49 and 96 at 8.
            decode_attendance_records({in.data, in.size - in.size % 40}, 40);
            decode_attendance_records({in.data, in.size - in.size % 16}, 16);
            decode_attendance_records({in.data, in.size - in.size % 49}, 49);
            decode_attendance_records({in.data, in.size - in.size % 8}, 8);
            break;
        case 3: {
            std::vector<std::string> notes;
            decode_user_records({in.data, in.size - in.size % 72}, 72, &notes);
            decode_user_records({in.data, in.size - in.size % 28}, 28, &notes);
            break;
        }
        case 4: {
            // Dataset with a count from the first two bytes (the recount gives the
            // same), then width and records.
            if (in.size < 2) break;
            std::optional<std::uint32_t> count;
            // The top bit of the first byte decides whether a count is given at all, so both paths
            // get tried: 0x80 0x05 gives a count of 5, 0x00 0x05 gives none.
            if (in.data[0] & 0x80) count = in.data[1];
            ByteView records = dataset_records({in.data + 2, in.size - 2}, count);
            for (RecordKind kind : {RecordKind::attendance, RecordKind::users}) {
                // Caught per kind, so that bytes rejected as attendance are still tried as users.
                // A rejection by dataset_records, outside this try, ends the input.
                try {
                    WidthChoice choice = record_width(records, count, kind);
                    if (choice.count_again) choice = record_width(records, count, kind, true);
                    const std::size_t width = choice.width;
                    if (width == 0) continue;
                    if (kind == RecordKind::attendance) {
                        decode_attendance_records(records, width);
                    } else {
                        decode_user_records(records, width);
                    }
                } catch (const zk::ProtocolError&) {
                }
            }
            break;
        }
        case 5:
            decode_free_sizes(in);
            break;
        case 6:
            decode_live_attendance(in);
            break;
        case 7:
            decode_status_block(in);
            break;
        case 8:
            decode_prepare_size(in, 0xFFC0);
            break;
    }
}

}  // namespace

// An empty input has no selector byte, and size - 1 would wrap around. Anything thrown other than
// ProtocolError escapes and is reported by the fuzzer as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    try {
        decode(data[0], {data + 1, size - 1});
    } catch (const zk::ProtocolError&) {
    }
    return 0;
}
