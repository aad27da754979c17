// The writer of replies, progress reports and errors.
//
// Everything goes straight onto the output stream, member after member, with
// no whitespace between tokens. The first-member flag tells each member writer
// whether a comma is due: begin_object sets it, every member clears it. Doubles
// use the stream's own format (the server sets scientific notation with 18
// digits once at start-up), except that infinities are the bare word Infinity.
//
// Strings are written as JSON strings in UTF-8, whatever bytes they hold: the
// quote, the backslash and the control characters (NUL among them) are
// escaped, and bytes that are not UTF-8 are written as U+FFFD, one for each
// maximal part of a sequence that does not complete (a stray 0xFF is one).
//
// A reply is one object {"res":...,"info":...} followed by a line feed and a
// flush; the error text {"#error":"..."} is the one object with no line feed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class EdgeVector;
class Path;

// A model or query error as the client receives it.
struct error_record {
    std::string path;
    uint32_t begln = 0;
    uint32_t begcol = 0;
    uint32_t endln = 0;
    uint32_t endcol = 0;
    std::string msg;
    std::string ctx;
};

// One series of a plot. The series does not own its points.
struct plot_series {
    std::string title;
    std::string type;
    std::string color;
    const std::vector<std::pair<double, double>>& points;
};

namespace protocol {

// The plot style of a histogram with bars of the given width: "b(0.500000)".
std::string bar_style(double width);

} // namespace protocol

// Puts out into the protocol's number format: scientific, 18 digits after the point.
void set_protocol_number_format(std::ostream& out);

class message_writer {
public:
    // out must outlive the writer.
    explicit message_writer(std::ostream& out, bool first_member = true) : out(&out), first_member(first_member) {}

    std::ostream& stream() { return *out; }
    bool first_member_flag() const { return first_member; }

    // An opening brace; the next member is the first.
    void begin_object();
    // A closing brace.
    void end_object();
    // A comma unless the next member is the first one.
    void write_separator();
    // The quoted key and a colon, without a separator.
    void write_key(const char* key);

    void write_cstring(const char* key, const char* value);
    void write_string(const char* key, std::string_view value);
    void write_double(const char* key, double value);
    void write_int(const char* key, int32_t value);
    void write_uint(const char* key, uint32_t value);
    void write_uint64(const char* key, uint64_t value);
    void write_bool(const char* key, bool value);

    // Values without key or separator, for array elements and hand-made members.
    // write_quoted writes text as a JSON string (see above).
    void write_quoted(std::string_view text);
    void write_double_value(double value);

    // Array elements: {"x":..,"y":..} and {"title":..,"type":..,"color":..,"points":[..]}.
    void write_point(double x, double y);
    void write_plot(const plot_series& plot);

    // The member trace: one {trans, state} object per step of a rebuilt
    // trace, from its first step to last; null when last is null. (In
    // server/trace_writer.cpp.)
    void write_trace(const std::shared_ptr<Path>& last);

    // The member key: the transition as an array of {"parts":[...]} objects,
    // one per edge in the transition's order, each part
    // {"procnum":..,"eid":..,"sel_vals":[..]}; [] for an empty (or null)
    // transition. The form json_reader::read_transition reads. (In
    // server/state_codecs.cpp.)
    void write_transition(const char* key, EdgeVector transition);

    // A line feed and a flush: the end of a reply.
    void end_reply();

    // {"res":"<res>","info":{...}} with the info members that members
    // writes, composed in memory first, so that an exception raised while
    // composing leaves nothing on the stream; then the end of the reply.
    void write_composed_reply(const char* res, const std::function<void(message_writer&)>& members);
    // {"res":"ok","info":"<info>"} and the end of the reply.
    void write_ok_string(std::string_view info);
    // {"res":"error","info":{path, begln, begcol, endln, endcol, msg, ctx}} and the end of the reply.
    void write_error_reply(const error_record& error);
    // {"#error":"<text>"}, flushed, with no line feed.
    void write_error_text(std::string_view text);

private:
    std::ostream* out;
    bool first_member;
};
