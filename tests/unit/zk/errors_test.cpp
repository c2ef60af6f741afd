// The terminal's name goes into a failure once, and the failure keeps its
// class, also a class the session does not know of.
#include "zk/errors.hpp"

#include <gtest/gtest.h>

namespace zk::test {
namespace {

class OddRefusal : public RefusedError {
public:
    using RefusedError::RefusedError;
};

TEST(TerminalErrorContext, KeepsTheClassAndNamesTheContextOnce) {
    struct Case {
        const char* message;
        const char* expected;
    };
    for (const Case& c :
         {Case{"terminal refused delete user", "terminal 10.0.0.7:4370: terminal refused delete user"},
          Case{"terminal 10.0.0.7:4370 is not reachable", "terminal 10.0.0.7:4370 is not reachable"}}) {
        SCOPED_TRACE(c.message);
        try {
            try {
                throw OddRefusal(c.message);
            } catch (TerminalError& e) {
                e.add_context("terminal 10.0.0.7:4370");
                throw;
            }
        } catch (const OddRefusal& e) {
            EXPECT_STREQ(e.what(), c.expected);
            // What a catch by value or a std::exception_ptr holds.
            const OddRefusal copy = e;  // NOLINT(performance-unnecessary-copy-initialization)
            EXPECT_STREQ(copy.what(), c.expected);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "lost its class: " << e.what();
        }
    }
}

}  // namespace
}  // namespace zk::test
