// Frames against a plain list model: random additions, removals and moves
// must leave the same symbols in the same order, and every name must find
// the last symbol of that name, as a linear scan of the list does.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "model/document/symbols.h"

using namespace VRIX;

namespace {

std::optional<uint32_t> last_of(const std::vector<symbol_t>& list, const std::string& name)
{
    for (size_t i = list.size(); i-- > 0;)
        if (list[i].get_name() == name)
            return static_cast<uint32_t>(i);
    return std::nullopt;
}

} // namespace

TEST(Frame, AgreesWithAListModel)
{
    std::mt19937 rng(7);
    const type_t t = type_t::create_primitive(INT);
    const std::vector<std::string> few = {"", "a", "b", "c", "d"};
    std::vector<std::string> many = few;
    for (int n = 0; n < 200; ++n)
        many.push_back("n" + std::to_string(n));
    for (int round = 0; round < 200; ++round) {
        // Every other round has names enough for the index to grow.
        const std::vector<std::string>& names = round % 2 == 0 ? few : many;
        const int steps = round % 2 == 0 ? 30 : 150;
        frame_t f = frame_t::create();
        std::vector<symbol_t> model;
        for (int step = 0; step < steps; ++step) {
            const int op = static_cast<int>(rng() % 10);
            if (op < 6 || model.empty()) {
                const std::string& name = names[rng() % names.size()];
                model.push_back(f.add_symbol(name, t, {}));
            } else if (op < 8) {
                const symbol_t victim = model[rng() % model.size()];
                f.remove(victim);
                std::erase(model, victim);
            } else if (op < 9) {
                // Share an existing symbol a second time.
                const symbol_t again = model[rng() % model.size()];
                EXPECT_EQ(f.add(again), model.size());
                model.push_back(again);
            } else {
                frame_t other = frame_t::create();
                f.move_to(other);
                EXPECT_TRUE(f.empty());
                other.move_to(f);
            }
            ASSERT_EQ(f.get_size(), model.size());
            for (uint32_t i = 0; i < model.size(); ++i)
                ASSERT_EQ(f[i], model[i]);
            for (const auto& name : names) {
                const auto expected = name.empty() ? std::nullopt : last_of(model, name);
                ASSERT_EQ(f.get_index_of(name), expected) << name;
            }
        }
    }
}
