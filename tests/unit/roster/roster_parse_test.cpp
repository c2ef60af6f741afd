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
};

TEST(RosterParse, ConvertsEachElementToAnEntry) {
    for (const auto& c : conversion_cases) {
        SCOPED_TRACE(c.element);
        const auto roster = parse_roster(std::string("[") + c.element + "]", 200);
        ASSERT_EQ(roster.entries.size(), 1u);
        EXPECT_EQ(roster.entries[0].badge, c.badge);
        EXPECT_EQ(roster.entries[0].name, c.name);
        EXPECT_EQ(roster.entries[0].card, c.card);
        EXPECT_EQ(roster.badgenumbers, std::vector<std::string>{c.badge});
    }
}

TEST(RosterParse, KeepsOrderAndDuplicatesAndTakesAnErrorStatusWithAnArray) {
    const auto roster = parse_roster(R"([{"badgenumber":"3"},{"badgenumber":1},{"badgenumber":"3"}])", 500);
    EXPECT_EQ(roster.badgenumbers, (std::vector<std::string>{"3", "1", "3"}));
    ASSERT_EQ(roster.entries.size(), 3u);
    EXPECT_EQ(roster.entries[1].badge, "1");

    EXPECT_TRUE(parse_roster("[]", 200).entries.empty());
    EXPECT_TRUE(parse_roster(" [ ]\n", 200).badgenumbers.empty());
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
    {R"([{"badgenumber":{"id":1}}])", "expected a string or an integer"},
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
