#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "roster/roster_download.hpp"

namespace {

using roster::parse_roster;
using roster::RosterError;

struct ConversionCase {
    const char* element;
    const char* badge;
    const char* name;
    const char* card;
};

// One roster element each: what the terminal is given for it.
const ConversionCase conversion_cases[] = {
    {R"({"badgenumber":"1001","name":"Ana","cardno":"12345"})", "1001", "Ana", "12345"},
    {R"({"badgenumber":42,"name":"Bo","cardno":987654})", "42", "Bo", "987654"},
    {R"({"badgenumber":"007","name":"Cy"})", "007", "Cy", "0"},
    {R"({"badgenumber":"8","name":null,"cardno":0})", "8", "", "0"},
    {R"({"badgenumber":"9","cardno":""})", "9", "", "0"},
    {R"({"badgenumber":"10","name":"","cardno":null})", "10", "", "0"},
    {R"({"badgenumber":"11","name":"Zoë Łukasz","cardno":"00042","extra":[1,2]})", "11", "Zoë Łukasz",
     "00042"},
    // Kinds that are no card number keep their JSON spelling; the terminal
    // client refuses them for that person only.
    {R"({"badgenumber":"12","name":"Di","cardno":1.5})", "12", "Di", "1.5"},
    {R"({"badgenumber":"13","name":"Ed","cardno":true})", "13", "Ed", "true"},
    {R"({"badgenumber":"14","name":"Fa","cardno":-3})", "14", "Fa", "-3"},
    {R"({"badgenumber":"15","name":77})", "15", "77", "0"},
    // A repeated member: the later one counts.
    {R"({"badgenumber":"1","name":"A","badgenumber":"16"})", "16", "A", "0"},
    // Members of members are not the person's own.
    {R"({"badgenumber":"17","info":{"name":"X","badgenumber":"9","cardno":[3]}})", "17", "", "0"},
    // Arrays and objects as name or card keep their JSON text (members sorted).
    {R"({"badgenumber":"18","name":{"b":[1,{"c":null}],"a":true},"cardno":[1,"2",[]]})", "18",
     R"({"a":true,"b":[1,{"c":null}]})", R"([1,"2",[]])"},
};

TEST(RosterParse, ConvertsEachElementToAnEntry) {
    for (const auto& c : conversion_cases) {
        SCOPED_TRACE(c.element);
        const auto roster = parse_roster(std::string("[") + c.element + "]", 200);
        ASSERT_EQ(roster.entries.size(), 1u);
        EXPECT_EQ(roster.entries[0].badge, c.badge);
        EXPECT_EQ(roster.entries[0].name, c.name);
        EXPECT_EQ(roster.entries[0].card, c.card);
    }
}

TEST(RosterParse, KeepsOrderAndDuplicatesAndTakesAnErrorStatusWithAnArray) {
    const auto roster = parse_roster(R"([{"badgenumber":"3"},{"badgenumber":1},{"badgenumber":"3"}])", 500);
    std::vector<std::string> badges;
    for (const auto& entry : roster.entries) badges.push_back(entry.badge);
    EXPECT_EQ(badges, (std::vector<std::string>{"3", "1", "3"}));

    EXPECT_TRUE(parse_roster("[]", 200).entries.empty());
    EXPECT_TRUE(parse_roster(" [ ]\n", 200).entries.empty());
}

struct RejectCase {
    const char* body;
    const char* message_part;
};

// A roster we cannot read whole is refused as a whole, with a reason.
const RejectCase reject_cases[] = {
    {"<html><body><h1>502 Bad Gateway</h1></body></html>",
     "is not JSON (syntax error at byte 1); it begins: <html><body><h1>502"},
    {"", "is empty, expected a JSON array"},
    {"  \r\n", "is empty, expected a JSON array"},
    {R"([{"badgenumber":"1"})", "is not JSON"},
    {R"({"error":"unknown insPath"})", "is a JSON object, expected an array of people"},
    {R"("ok")", "is a JSON string, expected an array of people"},
    {R"([{"badgenumber":"1"}, 5])", "roster element 2 of 2 is a JSON number, expected an object"},
    {R"([{"badgenumber":"1"}, null])", "roster element 2 of 2 is a JSON null, expected an object"},
    {R"([{"badgenumber":"1"}, ["2"]])", "roster element 2 of 2 is a JSON array, expected an object"},
    {R"([{"name":"no badge"}])", "roster element 1 of 1 has no badgenumber"},
    {R"([{"badgenumber":""}])", "roster element 1 of 1 has an empty badgenumber"},
    {R"([{"badgenumber":null}])", "roster element 1 of 1 has a null badgenumber"},
    {R"([{"badgenumber":4.5}])", "has badgenumber 4.5 (number), expected a string or an integer"},
    {R"([{"badgenumber":true}])", "has badgenumber true (boolean), expected a string or an integer"},
    {R"([{"badgenumber":{"id":1}}])",
     R"(has badgenumber {"id":1} (object), expected a string or an integer)"},
    // The first element that is no person, counted among all.
    {R"([{"badgenumber":"1"}, {"name":"x"}, 7, {"badgenumber":null}])",
     "roster element 2 of 4 has no badgenumber"},
    // A body that is not JSON is that first, whatever came before the error.
    {R"([5, {"badgenumber":"1"})", "is not JSON (syntax error at byte 24)"},
    {R"({"error":"unknown insPath"} x)", "is not JSON"},
    {"42", "is a JSON number, expected an array of people"},
};

TEST(RosterParse, RefusesARosterItCannotReadWhole) {
    for (const auto& c : reject_cases) {
        SCOPED_TRACE(c.body);
        try {
            parse_roster(c.body, 200);
            ADD_FAILURE() << "accepted";
        } catch (const RosterError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
        }
    }
}

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// `count` empty objects: after the first (no person) they are only counted.
std::string empty_objects(std::size_t count) {
    std::string body = "[{}";
    for (std::size_t i = 1; i < count; ++i) body += ",{}";
    return body + "]";
}

// A person whose name is an array of `values` values, the array included.
std::string name_of_values(std::size_t values) {
    std::string name = "[";
    for (std::size_t i = 1; i < values; ++i) name += i > 1 ? ",0" : "0";
    return R"([{"badgenumber":"1","name":)" + name + "]}]";
}

// Not JSON from its first byte, so that only the size decides how far it gets.
std::string not_json_of(std::size_t size) { return "x" + std::string(size - 1, ' '); }

// A roster is read with bounds on its nesting, its entries, the arrays and
// objects kept from its members, and its bytes, each at the bound and one past.
TEST(RosterParse, RefusesARosterPastABound) {
    using roster::roster_max_bytes;
    using roster::roster_max_depth;
    using roster::roster_max_entries;
    struct BoundCase {
        const char* what;
        std::string body;
        const char* message_part;  // nullptr: read
    };
    // The person is at depth 2, its member's arrays below it.
    const std::string deep_member = R"([{"badgenumber":"1","x":)";
    const BoundCase cases[] = {
        {"member nested to the bound", deep_member + nested(roster_max_depth - 2) + "}]", nullptr},
        {"member nested past the bound", deep_member + nested(roster_max_depth - 1) + "}]",
         "nests arrays and objects more than 64 deep"},
        {"brackets only", std::string(roster_max_depth + 1, '['),
         "nests arrays and objects more than 64 deep"},
        {"entries at the bound", empty_objects(roster_max_entries),
         "roster element 1 of 200000 has no badgenumber"},
        {"entries past the bound", empty_objects(roster_max_entries + 1),
         "has more than 200000 entries, far more than one terminal holds (65535 users at most)"},
        {"member values at the bound", name_of_values(roster_max_entries), nullptr},
        {"member values past the bound", name_of_values(roster_max_entries + 1),
         "has more than 200000 values inside badgenumber, name and cardno members"},
        {"bytes at the bound", not_json_of(roster_max_bytes), "is not JSON (syntax error at byte 1)"},
        {"bytes past the bound", not_json_of(roster_max_bytes + 1),
         "is larger than the 64 MiB a roster may have"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            parse_roster(c.body, 200);
            EXPECT_EQ(c.message_part, nullptr) << "accepted";
        } catch (const RosterError& e) {
            ASSERT_NE(c.message_part, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
        }
    }
}

TEST(RosterParse, NamesTheStatusAndKeepsTheExcerptPrintable) {
    try {
        parse_roster(std::string("\x01<p>\xff\xfe oops\n\nmore") + std::string(200, 'x'), 503);
        FAIL() << "accepted";
    } catch (const RosterError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("the roster answer (HTTP 503, 217 bytes)"), std::string::npos) << what;
        EXPECT_NE(what.find("it begins: ?<p>?? oops more"), std::string::npos) << what;
        EXPECT_EQ(what.substr(what.size() - 3), "...");
        for (char ch : what) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << what;
    }
}

}  // namespace
