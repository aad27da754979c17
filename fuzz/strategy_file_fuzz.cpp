// libFuzzer target: the two shield strategy readers on arbitrary bytes, for
// tests/models/shield/drift.xml (two actions, a variable and a clock).
//
// The first byte picks the reader (even: "grid", odd: "state->actionset"),
// the rest is the file. A file either loads or raises an exception of the
// std::exception family (the load errors, the JSON library's errors, the
// box and grid errors); nothing else may happen. A loaded shield answers
// the questions of a simulation for states all over its axes, and a loaded
// grid prints a text that loads again and prints the same.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "compiler/compiler.h"
#include "model/typecheck/model_loading.h"
#include "strategy/shield/grid_file.h"
#include "strategy/shield/minimized_strategy.h"
#include "system/concrete_state.h"
#include "system/edge.h"
#include "system/process.h"
#include "system/system.h"
#include "system/variable.h"

namespace {

struct Drift {
    Drift()
    {
        const std::string file = std::string(KAVREL_TEST_MODELS) + "/shield/drift.xml";
        if (VRIX::parse_XML_model_file(file.c_str(), document, true) != 0 || !document.errors.empty())
            std::abort();
        compiler = std::make_unique<Compiler>(document);
        system = compiler->compileSystem(0);
        system->construct();
        initial = makeInitialConcreteState(*system);
        const std::filesystem::path shm("/dev/shm");
        const std::filesystem::path dir = std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
        path = dir / ("kavrel_strategy_file_fuzz_" + std::to_string(::getpid()) + ".json");
    }
    ~Drift() { std::filesystem::remove(path); }

    void write(const char* data, size_t size) const
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(data, static_cast<std::streamsize>(size));
    }

    VRIX::Document document;
    std::unique_ptr<Compiler> compiler;
    std::shared_ptr<System> system;
    std::unique_ptr<ConcreteState> initial;
    std::filesystem::path path;
};

Drift& drift()
{
    static Drift d;
    return d;
}

// Asks the shield what a simulation asks, at Decide and Move with v and x
// spread over and beyond any grid a file can describe.
void consult(StrategyInterface& shield)
{
    Drift& d = drift();
    const Process& p = *d.system->getProcesses()[0];
    const auto v = d.system->findVariable("v")->getIndex();
    const auto x = static_cast<uint32_t>(dynamic_cast<const ClockVariable&>(*d.system->findVariable("x")).getClockIndex());
    ConcreteState s(*d.initial);
    double low, high;
    for (const int32_t value : {-1000000, -3, 0, 1, 4, 9, 17, 1000000})
        for (const double clock : {-1e9, 0.0, 0.5, 2.0, 5.0, 1e9})
            for (size_t l = 0; l < p.getLocations().size(); ++l) {
                s.setLocation(0, p.getLocations()[l]);
                s.integers[v] = value;
                s.setClockValue(x, clock, nullptr);
                (void)shield.choose_action(s, 10);
                (void)shield.get_delay_window(s, nullptr, low, high);
                for (const auto& out : p.getOutgoing())
                    for (const auto& e : out)
                        (void)shield.get_delay_window(s, e.get(), low, high);
            }
}

void grid(const std::string& file)
{
    Drift& d = drift();
    d.write(file.data(), file.size());
    std::shared_ptr<quenz::Strategy> loaded;
    try {
        loaded = quenz::loadGridStrategy(d.path, d.system);
    } catch (const std::exception&) {
        return;
    }
    std::string text;
    try {
        consult(*loaded);
        std::ostringstream os;
        loaded->print(os);
        text = os.str();
    } catch (const std::exception&) {
        return; // an invalid axis, or more actions than a file holds
    }
    d.write(text.data(), text.size());
    std::ostringstream again;
    quenz::loadGridStrategy(d.path, d.system)->print(again);
    if (again.str() != text)
        std::abort();
}

void tree(const std::string& file)
{
    Drift& d = drift();
    d.write(file.data(), file.size());
    std::shared_ptr<quenz::MinimizedStrategy> loaded;
    try {
        loaded = quenz::loadMinimizedStrategy(d.path, d.system);
    } catch (const std::exception&) {
        return;
    }
    try {
        consult(*loaded);
    } catch (const std::logic_error&) {
        // an invalid axis is refused when it is read
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        grid(file);
    else
        tree(file);
    return 0;
}
