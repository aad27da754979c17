// Throughput of the request reader and the reply writer on model-sized texts.

#include "server/json_reader.h"
#include "server/message_writer.h"

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

namespace {

// About size bytes of model-like text, as a client escapes it in a JSON string.
std::string escaped_model(size_t size)
{
    // The doubled backslashes leave JSON escapes in the string itself: a backslash before each
    // quote, and \n and \t as two characters each. The text can therefore stand between JSON
    // quotes without ending the string early.
    const std::string line = "    <label kind=\\\"guard\\\">x &gt;= 2 &amp;&amp; y &lt; 5</label>\\n\\t";
    std::string text;
    // Whole lines are appended, so no escape is cut in half; the result may exceed size by less
    // than one line.
    while (text.size() < size)
        text += line;
    return text;
}

void ReadStringArgs(benchmark::State& state)
{
    const std::string request =
        "{\"cmd\":\"newXMLSystem3\",\"args\":\"" + escaped_model(static_cast<size_t>(state.range(0))) + "\"}";
    for (auto _ : state) {
        // Reading consumes the stream, so each iteration needs a new one over the same request.
        std::istringstream in(request);
        message_reader reader(std::in_place_type<json_reader>, in, true);
        // This is a reference to the reader's own JSON part: what is consumed through it moves the
        // position from which read_string_args goes on.
        json_reader& json = as_json(reader);
        json.expect('{');
        json.set_first_member();
        std::string cmd;
        json.read_field("cmd", cmd);
        benchmark::DoNotOptimize(read_string_args(reader));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * request.size()));
}
BENCHMARK(ReadStringArgs)->Arg(1 << 16)->Arg(1 << 22);

// Only the command is decoded here; skip_request then has to get past an argument string of about
// 4 MiB.
void SkipFailedRequest(benchmark::State& state)
{
    const std::string request =
        "{\"cmd\":\"unknown\",\"args\":\"" + escaped_model(static_cast<size_t>(state.range(0))) + "\"}";
    for (auto _ : state) {
        std::istringstream in(request);
        json_reader json(in);
        json.expect('{');
        json.set_first_member();
        std::string cmd;
        json.read_field("cmd", cmd);
        json.skip_request();
        benchmark::DoNotOptimize(json.depth());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * request.size()));
}
BENCHMARK(SkipFailedRequest)->Arg(1 << 22);

// The text holds double quotes and line ends, which a JSON string must escape. The throughput
// counts the bytes before escaping.
void WriteQuotedText(benchmark::State& state)
{
    std::string text;
    while (text.size() < static_cast<size_t>(state.range(0)))
        text += "<option name='--alpha' display=\"m_option_alpha\"/>\n";
    for (auto _ : state) {
        std::ostringstream out;
        message_writer writer(out);
        writer.write_ok_string(text);
        // str() copies the whole reply, and that copy is part of the measured time.
        benchmark::DoNotOptimize(out.str().size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(WriteQuotedText)->Arg(1 << 22);

}  // namespace
