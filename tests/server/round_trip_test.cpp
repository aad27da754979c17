// Properties checked on random inputs: what the writer quotes is valid JSON
// and reads back as the text with every part that is not UTF-8 replaced the
// way an independent JSON library replaces it; and a failed request with any
// JSON value as its arguments is skipped whole, so the request after it is
// served.

#include "server/json_reader.h"
#include "server/message_writer.h"
#include "server/protocol_handler.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Characters that stress quoting and nesting, whole and broken UTF-8
// sequences, plus any byte.
std::string random_text(std::mt19937& random)
{
    static const std::string special = std::string("\"\\{}[],:\n\t\r\x01\x1f/ u") + '\0';
    static const std::vector<std::string> sequences = {
        "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",  // whole
        "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\x80", "\xBF",                    // cut short, or no lead
        "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF5", "\xFF",  // never UTF-8
    };
    std::uniform_int_distribution<int> length(0, 40), pick(0, 5), byte(0, 255);
    std::string text;
    for (int k = length(random); k > 0; --k) {
        const int kind = pick(random);
        if (kind == 0)
            text += static_cast<char>(byte(random));
        else if (kind == 1)
            text += sequences[static_cast<size_t>(byte(random)) % sequences.size()];
        else
            text += special[static_cast<size_t>(byte(random)) % special.size()];
    }
    return text;
}

nlohmann::json random_value(std::mt19937& random, int depth)
{
    std::uniform_int_distribution<int> kind(0, depth > 3 ? 2 : 4), count(0, 4);
    switch (kind(random)) {
    case 0: return std::uniform_int_distribution<int>(-1000, 1000)(random);
    case 1: {
        // Only valid UTF-8 survives the library's dump.
        std::string text;
        for (char c : random_text(random))
            text += static_cast<unsigned char>(c) < 0x80 ? c : '?';
        return text;
    }
    case 2: return nullptr;
    case 3: {
        nlohmann::json array = nlohmann::json::array();
        for (int k = count(random); k > 0; --k)
            array.push_back(random_value(random, depth + 1));
        return array;
    }
    default: {
        nlohmann::json object = nlohmann::json::object();
        for (int k = count(random); k > 0; --k)
            object["k" + std::to_string(k) + "{\"}"] = random_value(random, depth + 1);
        return object;
    }
    }
}

}  // namespace

TEST(RoundTrip, WrittenStringsAreJsonAndReadBackAsUtf8)
{
    std::mt19937 random(7);
    for (int k = 0; k < 4000; ++k) {
        const std::string text = random_text(random);
        const std::string expected = nlohmann::json::parse(
            nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        std::ostringstream out;
        message_writer writer(out);
        writer.write_quoted(text);
        nlohmann::json parsed;
        ASSERT_NO_THROW(parsed = nlohmann::json::parse(out.str())) << out.str();
        ASSERT_EQ(expected, parsed.get<std::string>()) << out.str();

        std::istringstream in("{\"s\":" + out.str() + "}");
        json_reader reader(in);
        reader.expect('{');
        reader.set_first_member();
        std::string back;
        reader.read_field("s", back);
        reader.expect('}');
        ASSERT_EQ(expected, back) << out.str();
        ASSERT_EQ(0, reader.depth());
    }
}

TEST(RoundTrip, FailedRequestIsSkippedWholeWhateverItsArguments)
{
    std::mt19937 random(11);
    for (int k = 0; k < 500; ++k) {
        const std::string args = random_value(random, 0).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        const std::string input = "{\"cmd\":\"nosuch\",\"args\":" + args + "}\n{\"cmd\":\"ping\",\"args\":\"\"}";
        std::istringstream in(input);
        std::ostringstream out;
        protocol_handler handler(in, out);
        handler.commands()["ping"] = [](message_reader& reader, message_writer& writer) {
            writer.write_ok_string(read_string_args(reader));
        };
        handler.run_protocol_loop();
        ASSERT_EQ("json\n{\"#error\":\"nosuch\"}{\"res\":\"ok\",\"info\":\"\"}\n"
                  "{\"#error\":\"Unexpected EOF. Please terminate by issuing a 'quit' command.\"}\n",
                  out.str())
            << input;
    }
}
