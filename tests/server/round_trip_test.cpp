// Properties checked on random inputs: what the writer quotes, the reader
// reads back unchanged; and a failed request with any JSON value as its
// arguments is skipped whole, so the request after it is served.

#include "server/json_reader.h"
#include "server/message_writer.h"
#include "server/protocol_handler.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <sstream>
#include <string>

namespace {

// Characters that stress quoting and nesting, plus any byte.
std::string random_text(std::mt19937& random)
{
    static const std::string special = "\"\\{}[],:\n\t\r\x01\x1f/ u";
    std::uniform_int_distribution<int> length(0, 40), pick(0, 3), byte(0, 255);
    std::string text;
    for (int k = length(random); k > 0; --k) {
        if (pick(random) == 0)
            text += static_cast<char>(byte(random));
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

TEST(RoundTrip, WrittenStringsReadBackUnchanged)
{
    std::mt19937 random(7);
    for (int k = 0; k < 2000; ++k) {
        const std::string text = random_text(random);
        std::ostringstream out;
        message_writer writer(out);
        out << "\"s\":";
        writer.write_quoted(text);
        std::istringstream in(out.str());
        json_reader reader(in);
        std::string back;
        reader.read_field("s", back);
        ASSERT_EQ(text, back) << out.str();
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
