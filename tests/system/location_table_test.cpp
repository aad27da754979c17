/*
 * Checks where a LocationTable puts its Locations and which ids they get, what a Location prints,
 * and how a ChannelSet stores channels as bits. A table is reserved first and filled after. The
 * last argument of addLocation sends a Location either to the block, which is bounded by the
 * reservation, or to the overflow, and get finds both by id. The returned pointers must stay valid
 * while the table grows. Two ChannelSets match when one sends on a bit on which the other
 * receives.
 */
#include "system/location_table.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "system/channel_library.h"
#include "system/channel_set.h"
#include "test_states.h"

TEST(LocationTable, NumbersBlockAndSeparateLocations)
{
    LocationTable table;
    table.reserve(3);
    EXPECT_EQ(table.getOverflowCapacity(), 30u);
    Location* first = table.addLocation(0, 0, "idle", {5, 9}, true, false, false);
    EXPECT_EQ(first->getId(), 0);
    EXPECT_EQ(first->getName(), "idle");
    EXPECT_EQ(first->getPosition(), SourcePosition(5, 9));
    EXPECT_TRUE(first->isCommitted());
    EXPECT_FALSE(first->isUrgent());
    EXPECT_TRUE(first->isLocal());
    EXPECT_FALSE(first->isLoopEntry());
    EXPECT_EQ(first->getEnteredCount(), 0);
    EXPECT_EQ(first->getClockBounds().getUpperBounds(), (ExtrapolationInfo::Bounds{{0, 0}}));
    table.addLocation(0, 1, "b", {}, false, true, false);
    table.addLocation(1, 0, "c", {}, false, false, false);
    Location* s1 = table.addLocation(2, 0, "s1", {}, false, false, true);
    Location* s2 = table.addLocation(2, 1, "s2", {}, false, false, true);
    Location* s3 = table.addLocation(3, 0, "s3", {}, false, false, true);
    // Overflow ids follow the block's: with 3 Locations in the block, the overflow entries get 3,
    // 4 and 5, whatever their process index and number are.
    EXPECT_EQ(s1->getId(), 3);
    EXPECT_EQ(s3->getId(), 5);
    EXPECT_EQ(s3->getProcessIndex(), 3);
    EXPECT_EQ(table.get(5), s3);
    EXPECT_EQ(table.get(4), s2);
    EXPECT_EQ(table.get(0), first);
    EXPECT_EQ(table.blockSize(), 3u);
    EXPECT_EQ(table.overflowSize(), 3u);

    // Beyond the reservation the block would have to move its Locations.
    EXPECT_EQ(system_test::bugText([&] { table.addLocation(0, 2, "d", {}, false, false, false); }),
              "Location table reservation exceeded");
    EXPECT_EQ(system_test::bugText([&] { table.reserve(4); }), "Location table reservation exceeded");
    // The refused calls must leave the block as it was.
    EXPECT_EQ(table.blockSize(), 3u);
}

TEST(LocationTable, LocationsStayWhereTheyWereMade)
{
    LocationTable table;
    table.reserve(2500);  // three chunks, the last one partly used
    std::vector<Location*> made;
    for (int k = 0; k < 2500; ++k) made.push_back(table.addLocation(0, k, "L", {}, false, false, false));
    for (int k = 0; k < 2500; ++k) {
        // Pointer equality shows that no later addLocation moved an earlier Location.
        ASSERT_EQ(table.get(size_t(k)), made[size_t(k)]);
        ASSERT_EQ(made[size_t(k)]->getId(), k);
    }
}

TEST(LocationTable, ReservationLimit)
{
    LocationTable table;
    try {
        table.reserve(LocationTable::maxLocations + 1);
        ADD_FAILURE() << "no error";
    } catch (const LogicError& e) {
        EXPECT_STREQ(e.what(), "Cannot handle systems with more than 16777216 locations");
    }
    // A refused reserve must not record the request, so the full limit can still be reserved
    // afterwards.
    EXPECT_EQ(table.reserved(), 0u);
    table.reserve(LocationTable::maxLocations);
    EXPECT_EQ(table.reserved(), LocationTable::maxLocations);
}

TEST(Location, PrintsItsTexts)
{
    Location l(0, 0, "L", {}, false, false, 0);
    std::ostringstream os;
    l.print(os);
    EXPECT_EQ(os.str(), "{ ; }\n");
    l.setInvariant(nullptr, VRIX::expression_t::create_constant(1));
    l.setExponentialRate(nullptr, VRIX::expression_t::create_constant(3));
    // Empties the stream so that the next comparison sees the second print alone.
    os.str("");
    l.print(os);
    EXPECT_EQ(os.str(), "{ 1; 3}\n");
}

TEST(ChannelSet, Bits)
{
    ChannelSet none(0);
    EXPECT_TRUE(none.getReceive().empty());
    EXPECT_FALSE(none.any());

    ChannelSet a(32), b(32);
    // 32 channels fill one word; the 33 further down need a second, where bit 32 becomes bit 0 of
    // word 1.
    EXPECT_EQ(a.getSend().size(), 1u);
    a.addSend(31);  // channel 32
    EXPECT_EQ(a.getSend()[0], 0x80000000u);
    EXPECT_TRUE(a.any());
    // The mask shares bit 31 with the set; mask 1 holds bit 0 alone.
    EXPECT_TRUE(a.sendsAny(0x80000001u));
    EXPECT_FALSE(a.sendsAny(1));
    EXPECT_FALSE(a.matches(b));
    b.addSend(31);
    EXPECT_FALSE(a.matches(b));  // both send
    b.addReceive(31);
    EXPECT_TRUE(a.matches(b));
    EXPECT_TRUE(b.matches(a));
    b.removeReceive(31);
    b.removeSend(31);
    EXPECT_FALSE(b.any());

    ChannelSet wide(33);
    EXPECT_EQ(wide.getReceive().size(), 2u);
    wide.addReceive(32);
    EXPECT_EQ(wide.getReceive()[1], 1u);
}
