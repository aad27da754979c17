/*
 * Encodes the outcome of a query as the info object of its reply and derives short texts from
 * checker messages. write_query_reply picks the writer for the kind of result, and the symbolic
 * and statistical writers begin with the same common members. The writers add members to an object
 * that is already open, so the order of their calls is the order the client receives.
 */
#include "server/query_results.h"

#include "server/concrete_codecs.h"

#include <type_traits>

char status_letter(int32_t status) noexcept
{
    static constexpr char letters[] = "TFMNEI";
    // The range test comes before the indexing: 4 gives 'E', while 6 would otherwise pick the
    // terminating NUL of the array.
    return status >= 0 && status <= 5 ? letters[status] : '?';
}

bool is_decimal_number(std::string_view text) noexcept
{
    // Refusing empty text makes numeric_tokens drop the gaps between adjacent separators. Signs
    // and decimal points are refused too.
    if (text.empty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::vector<std::string> numeric_tokens(std::string_view text, std::string_view separators)
{
    std::vector<std::string> tokens;
    size_t start = 0;
    // With start equal to the size, substr still yields an empty token; beyond it, substr would
    // throw. For "a 12" split at blanks, "a" is dropped, "12" is kept, and start becomes 5, past
    // the size of 4, which ends the loop.
    while (start <= text.size()) {
        size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view token = text.substr(start, end - start);
        if (is_decimal_number(token))
            tokens.emplace_back(token);
        start = end + 1;
    }
    return tokens;
}

std::string exploration_result_text(std::string_view message)
{
    // The message "3/7, 12" gives 3, 7 and 12 and thus "LB/UB: 3/7 (depth: 12)". The point is a
    // separator too, so 1.5 counts as the two numbers 1 and 5.
    const std::vector<std::string> numbers = numeric_tokens(message, " .,'/;:");
    if (numbers.size() < 3)
        return "Timed out";
    return "LB/UB: " + numbers[0] + "/" + numbers[1] + " (depth: " + numbers[2] + ")";
}

namespace protocol {

namespace {

void write_status(int32_t status, message_writer& writer)
{
    // write_cstring takes a C string, so the single letter needs a terminator.
    const char letter[2] = {status_letter(status), '\0'};
    writer.write_cstring("status", letter);
}

// A template because the two result types have no common base, only the same four leading fields.
template <typename Result>
void write_common(const Result& result, message_writer& writer)
{
    write_status(result.status, writer);
    writer.write_string("message", result.message);
    writer.write_string("result", result.result);
    if (result.declared_name)
        writer.write_string("strategy_decl", *result.declared_name);
}

void write_null(const char* key, message_writer& writer)
{
    // The literal goes to the raw stream, so the separator and the key have to be written by hand
    // first.
    writer.write_separator();
    writer.write_key(key);
    writer.stream() << "null";
}

// The member trace: the concrete trace object, or null.
void write_concrete_trace_member(const OwnedConcreteTrace& trace, message_writer& writer)
{
    if (!trace) {
        write_null("trace", writer);
        return;
    }
    writer.write_separator();
    writer.write_key("trace");
    writer.begin_object();
    write_concrete_trace(*trace, writer);
    writer.end_object();
}

} // namespace

void write_result(const symbolic_result& result, message_writer& writer) { write_common(result, writer); }

void write_result(const statistical_result& result, message_writer& writer) { write_common(result, writer); }

void write_symbolic_result(const symbolic_result& result, message_writer& writer)
{
    write_result(result, writer);
    writer.write_bool("stat", false);
    writer.write_int("cyclelen", result.cycle_length);
    writer.write_trace(result.trace);
}

void write_statistical_result(const statistical_result& result, message_writer& writer)
{
    write_result(result, writer);
    writer.write_bool("stat", true);
    // The plots are written as the value of this key. The interval, estimate, alpha and run count
    // of the result are not sent as members here.
    writer.write_separator();
    writer.write_key("plots");
    smc::writePlots(writer, result.plots);
    write_concrete_trace_member(result.concrete_trace, writer);
}

void write_error_result(const error_result& result, message_writer& writer)
{
    write_status(4, writer);
    writer.write_separator();
    writer.write_key("error");
    writer.begin_object();
    writer.write_string("path", result.error.path);
    writer.write_uint("begln", result.error.begln);
    writer.write_uint("begcol", result.error.begcol);
    writer.write_uint("endln", result.error.endln);
    writer.write_uint("endcol", result.error.endcol);
    writer.write_string("msg", result.error.msg);
    writer.write_string("ctx", result.error.ctx);
    writer.end_object();
    // Tells the client which form the trace member takes. A recorded run wins over the symbolic
    // trace, which is then left out.
    writer.write_bool("stat", result.concrete_trace != nullptr);
    if (result.concrete_trace)
        write_concrete_trace_member(result.concrete_trace, writer);
    else
        writer.write_trace(result.trace);
}

void write_query_reply(const query_result& result, message_writer& writer)
{
    writer.write_composed_reply("ok", [&result](message_writer& info) {
        std::visit(
            [&info](const auto& r) {
                using kind = std::decay_t<decltype(r)>;
                // r is a const reference, so its type must be decayed before the comparison can
                // match. The last branch takes the one remaining kind; a new kind of result needs
                // a branch of its own.
                if constexpr (std::is_same_v<kind, symbolic_result>)
                    write_symbolic_result(r, info);
                else if constexpr (std::is_same_v<kind, statistical_result>)
                    write_statistical_result(r, info);
                else
                    write_error_result(r, info);
            },
            result);
    });
}

} // namespace protocol
