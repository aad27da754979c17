// The request reader against the JSON library's own stream reader: the same
// values and the same errors, for texts with long strings in them.

#include "langserver/request_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

// What a reader gives for a whole input: every value read, then the error
// that ended the reading.
struct Reading {
    std::vector<json> values;
    std::string error;
};

template <typename ReadOne>
Reading read_all(ReadOne read_one)
{
    Reading reading;
    for (int i = 0; i < 100; ++i) {
        try {
            reading.values.push_back(read_one());
        } catch (const json::parse_error& error) {
            reading.error = error.what();
            return reading;
        }
    }
    return reading;
}

Reading with_library(const std::string& text)
{
    std::istringstream input(text);
    return read_all([&] {
        json value;
        input >> value;
        return value;
    });
}

Reading with_reader(const std::string& text)
{
    std::istringstream input(text);
    RequestReader reader(input);
    return read_all([&] { return reader.read(); });
}

void expect_same(const std::string& text)
{
    const Reading expected = with_library(text);
    const Reading got = with_reader(text);
    ASSERT_EQ(got.values.size(), expected.values.size()) << text.substr(0, 200);
    for (size_t i = 0; i < got.values.size(); ++i)
        EXPECT_TRUE(got.values[i] == expected.values[i]) << "value " << i << " of " << text.substr(0, 200);
    EXPECT_EQ(got.error, expected.error) << text.substr(0, 200);
}

// Pieces of string bodies as a JSON text spells them: plain text, every
// escape, \u forms, UTF-8, and the faults the library reports.
const std::vector<std::string> pieces = {
    "<nta><template>", "x &lt;= 5", R"(\")", R"(\\)", R"(\/)", R"(\b\f\n\r\t)", R"(\u00e9)", R"(\ud83d\ude00)",
    "\xc3\xa9", // é
    "\xe2\x82\xac", // €
    "\xf0\x9f\x98\x80", // an emoji
    "\xed\x9f\xbf", // the last before the surrogates
    // Faults.
    "\xff",
    "\xc0\xaf", // overlong
    "\xed\xa0\x80", // a surrogate written as UTF-8
    "\xf4\x90\x80\x80", // past U+10FFFF
    "\xe2\x82", // cut short
    "\x01", R"(\x)",
    R"(\ud83d)", // a lone high surrogate
};

constexpr size_t sound_pieces = 12; // the faults follow

// A body longer than the reader's threshold, with at most one fault in it
// so that each fault is judged on its own.
std::string long_body(std::mt19937& random, bool with_fault)
{
    std::string body;
    while (body.size() < RequestReader::long_string_bytes + 50)
        body += pieces[random() % 8 == 0 ? random() % sound_pieces : random() % 2];
    if (with_fault)
        body.insert(random() % 2 ? 0 : body.size(), pieces[sound_pieces + random() % (pieces.size() - sound_pieces)]);
    return body;
}

std::string value_text(std::mt19937& random, int depth, bool with_faults)
{
    switch (random() % (depth > 2 ? 4 : 6)) {
    case 0: return "\"" + long_body(random, with_faults && random() % 2 == 0) + "\"";
    case 1: return "\"short\"";
    case 2: return std::to_string(random() % 1000);
    case 3: return random() % 2 ? "true" : "null";
    case 4: {
        std::string text = "{";
        const int members = static_cast<int>(random() % 4);
        for (int m = 0; m < members; ++m) {
            // Now and then a key as long as the long strings.
            const std::string key = random() % 5 == 0 ? long_body(random, false) : "k" + std::to_string(m);
            text += (m > 0 ? ", " : "") + ("\"" + key + "\": ") + value_text(random, depth + 1, with_faults);
        }
        return text + "}";
    }
    default: {
        std::string text = "[";
        const int items = static_cast<int>(random() % 4);
        for (int i = 0; i < items; ++i)
            text += (i > 0 ? "," : "") + value_text(random, depth + 1, with_faults);
        return text + "]";
    }
    }
}

} // namespace

TEST(RequestReader, ReadsWhatTheLibraryReadsFromGeneratedRequests)
{
    std::mt19937 random(48);
    for (int round = 0; round < 300; ++round) {
        const bool with_faults = round % 3 == 0;
        std::string text;
        const int values = 1 + static_cast<int>(random() % 3);
        for (int v = 0; v < values; ++v) {
            text += random() % 2 ? "\n" : "";
            text += v == 0 || random() % 3 ? "{\"cmd\":\"upload\",\"args\":" + value_text(random, 1, with_faults) + "}"
                                           : value_text(random, 0, with_faults);
            text += random() % 2 ? " " : "";
        }
        // Some texts are cut short or get a stray byte.
        if (round % 5 == 1)
            text.resize(random() % text.size());
        else if (round % 5 == 2)
            text.insert(random() % text.size(), 1, "x}],:\"\0"[random() % 7]);
        expect_same(text);
        if (HasFatalFailure())
            return;
    }
}

TEST(RequestReader, ReadsWhatTheLibraryReadsFromChosenTexts)
{
    const std::string body = std::string(RequestReader::long_string_bytes, 'a');
    const std::string upload = R"({"cmd":"upload","args":")" + body + "\"}";
    const std::vector<std::string> texts = {
        upload + upload,
        "\n\n  " + upload + "\n",
        // A syntax error after a long string: the positions count its bytes.
        R"({"cmd":"upload","args":")" + body + "\" x}",
        R"({"cmd":"upload","args":")" + body + "\",}",
        // A long string as a key and as a value of an array.
        "{\"" + body + "\":[\"" + body + "\",\"" + body + "\\n\"]}",
        // Brackets that do not match, a byte that starts nothing, the end.
        R"({"cmd":["upload"}})",
        R"({"cmd":"upload","args":")" + body + "\"]",
        R"({"cmd"#})",
        R"({"cmd":"upload","args":")" + body,
        "{",
        "",
        "  \n",
        // Values that are not bracketed, alone and before brackets.
        "7 " + upload,
        "7" + upload,
        "\"exit\"" + upload,
        "nul",
        "\xef\xbb\xbf" + upload,
    };
    for (const std::string& text : texts)
        expect_same(text);
}

TEST(RequestReader, JudgesEveryEscapeAndByteSequenceAsTheLibraryDoes)
{
    const std::string body = std::string(RequestReader::long_string_bytes, 'a');
    for (const std::string& piece : pieces) {
        for (const std::string& args : {piece + body, body + piece + body, body + piece}) {
            expect_same(R"({"cmd":"upload","args":")" + args + "\"}");
            expect_same(R"({"cmd":"upload","args":[")" + body + "\",\"" + args + "\"]}");
        }
    }
}
