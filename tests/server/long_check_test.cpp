// A check long enough to report progress, run by the program's checker with
// the server's job and answered by a client over a real pipe through the
// protocol handler: the reports, the interrupt, an answer that is not one,
// and the checks that follow on the same checker.
#include "server/engine_checker.h"
#include "server/job.h"
#include "server/protocol_handler.h"
#include "server/session.h"

#include "base/exceptions.h"
#include "engine/model_checker.h"
#include "model/document/document.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ext/stdio_filebuf.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_between(clock_type::time_point a, clock_type::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

std::string model(const std::string& file)
{
    std::ifstream in(std::filesystem::path(KAVREL_TEST_MODELS) / "server" / file);
    EXPECT_TRUE(in.good()) << file;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One direction of a pipe as a stream.
class pipe_end {
public:
    pipe_end(int fd, std::ios::openmode mode) : buffer(fd, mode), stream(&buffer) {}
    std::iostream& operator*() { return stream; }

private:
    __gnu_cxx::stdio_filebuf<char> buffer;
    std::iostream stream;
};

// The client's side: answers go into one pipe, the server's replies come
// out of the other.
struct client_pipes {
    client_pipes()
    {
        int answers[2], replies[2];
        if (pipe(answers) != 0 || pipe(replies) != 0)
            throw std::runtime_error("pipe");
        server_in = std::make_unique<pipe_end>(answers[0], std::ios::in);
        client_out = std::make_unique<pipe_end>(answers[1], std::ios::out);
        server_out = std::make_unique<pipe_end>(replies[1], std::ios::out);
        client_in = std::make_unique<pipe_end>(replies[0], std::ios::in);
    }

    void answer(const std::string& cmd)
    {
        **client_out << R"({"cmd":")" << cmd << R"(","args":""})" << '\n';
        (**client_out).flush();
    }

    std::unique_ptr<pipe_end> server_in, server_out, client_in, client_out;
};

// A check running on its own thread, as a request runs while the client
// keeps answering.
struct running_check {
    running_check(engine_session& s, ModelChecker& checker, const std::string& query)
    {
        auto builder = checker.makePropertyBuilder();
        builder->parse(query.c_str());
        EXPECT_EQ(1u, builder->get_properties().size()) << query;
        VRIX::property_t p = builder->get_properties().back();
        job = std::make_shared<engine_session::Job>(s, std::move(p));
        started = clock_type::now();
        thread = std::thread([this, &checker] {
            try {
                job->run_on(checker, std::cerr);
            } catch (const InterruptedException&) {
                interrupted = true;
            } catch (const std::exception& e) {
                error = e.what();
            }
            ended = clock_type::now();
        });
    }
    void wait() { thread.join(); }

    std::shared_ptr<engine_session::Job> job;
    std::thread thread;
    clock_type::time_point started, ended;
    bool interrupted = false;
    std::string error;
};

// Reads one reply line and checks that it is a progress report with the
// figures in the order the client reads them.
void expect_progress_report(std::istream& replies)
{
    std::string line;
    ASSERT_TRUE(std::getline(replies, line));
    const auto reply = nlohmann::ordered_json::parse(line);
    ASSERT_EQ("prog", reply.at("res")) << line;
    std::vector<std::string> keys;
    for (const auto& [key, value] : reply.at("info").items()) {
        keys.push_back(key);
        EXPECT_TRUE(value.is_number_integer()) << line;
    }
    const std::vector<std::string> order = {"load", "vm",       "rss",  "cache", "avail",
                                            "swap", "swapfree", "user", "sys",   "timestamp"};
    EXPECT_EQ(order, keys) << line;
    EXPECT_GT(reply["info"]["load"].get<int64_t>(), 0) << line;
    EXPECT_GT(reply["info"]["rss"].get<int64_t>(), 0) << line;
    EXPECT_GT(reply["info"]["timestamp"].get<int64_t>(), 0) << line;
}

const char* const mutex = "A[] not (P1.cs && P2.cs) && not (P3.cs && P10.cs)";

// Waits for a check that ends by itself. On a loaded machine it may still
// take long enough to report, and a report waits for the client's answer:
// every report is answered "continue" until the check is done, then a line
// written on the server's side ends the client's reading.
void wait_answering(running_check& check, client_pipes& pipes, std::istream& replies)
{
    std::thread client([&] {
        std::string line;
        while (std::getline(replies, line)) {
            const auto reply = nlohmann::json::parse(line, nullptr, false);
            if (!reply.is_object() || reply.value("res", "") != "prog")
                break;
            pipes.answer("continue");
        }
    });
    check.wait();
    **pipes.server_out << R"({"res":"end"})" << '\n';
    (**pipes.server_out).flush();
    client.join();
}

} // namespace

TEST(LongCheck, ReportsEverySecondAndStopsOnInterruptOrAStrayCommand)
{
    client_pipes pipes;
    protocol_handler handler(**pipes.server_in, **pipes.server_out);
    engine_session s;
    s.listener = &handler;
    const VRIX::Document& d = s.load_xml_system(model("fischer12.xml"));
    ASSERT_TRUE(d.errors.empty()) << d.errors.front().message;
    ModelChecker& checker = std::dynamic_pointer_cast<engine_checker>(s.model_checker)->engine();
    std::istream& replies = **pipes.client_in;

    // Reports about once a second while the search runs; the interrupt
    // after the second ends it at once, with no verdict.
    {
        running_check check(s, checker, mutex);
        std::vector<clock_type::time_point> reports;
        for (int k = 0; k < 2; ++k) {
            expect_progress_report(replies);
            reports.push_back(clock_type::now());
            if (k == 0)
                pipes.answer("continue");
        }
        const auto sent = clock_type::now();
        pipes.answer("interrupt");
        check.wait();
        EXPECT_TRUE(check.interrupted) << check.error;
        EXPECT_EQ(1, check.job->status);
        EXPECT_TRUE(check.job->interrupted);
        // Due within 100 ms; the bound leaves room for a loaded or instrumented
        // build and still catches a search that runs on.
        EXPECT_LT(seconds_between(sent, check.ended), 2.0);
        const double first = seconds_between(check.started, reports[0]);
        const double gap = seconds_between(reports[0], reports[1]);
        EXPECT_GT(first, 0.9);
        EXPECT_LT(first, 3.0);
        EXPECT_GT(gap, 0.9);
        EXPECT_LT(gap, 3.0);
    }

    // The next checks on the same checker give their verdicts.
    for (const auto& [query, status] :
         std::vector<std::pair<const char*, int>>{{"E<> P1.cs", 2}, {"A[] not P4.cs", 3}}) {
        running_check check(s, checker, query);
        wait_answering(check, pipes, replies);
        EXPECT_EQ("", check.error) << query;
        EXPECT_FALSE(check.interrupted) << query;
        EXPECT_EQ(status, check.job->status) << query;
    }

    // A command where an answer is due is raised once the search has
    // stopped, in place of the verdict; the checker stays usable.
    {
        running_check check(s, checker, mutex);
        expect_progress_report(replies);
        const auto sent = clock_type::now();
        pipes.answer("getVersion");
        check.wait();
        EXPECT_EQ("getVersion", check.error);
        EXPECT_FALSE(check.interrupted);
        EXPECT_FALSE(check.job->interrupted);
        // Due within 100 ms; the bound leaves room for a loaded or instrumented
        // build and still catches a search that runs on.
        EXPECT_LT(seconds_between(sent, check.ended), 2.0);
        EXPECT_TRUE(d.errors.empty());
    }
    {
        running_check check(s, checker, "E<> P1.cs && id == 1");
        wait_answering(check, pipes, replies);
        EXPECT_EQ("", check.error);
        EXPECT_EQ(2, check.job->status);
    }
    EXPECT_TRUE(d.errors.empty());
    EXPECT_NE(nullptr, s.model_checker);
}
