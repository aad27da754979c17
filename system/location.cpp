/*
 * Keeps data derived from a location's settings in step with them: two program-wide counts of live
 * locations, the packed urgency words and the flag for a trivially true invariant. Changes to the
 * committed or urgent flag go through count and then noteUrgencyShare, so the totals and the
 * cached words follow the flags.
 */
#include "system/location.h"

#include <ostream>
#include <utility>

#include "system/channel_library.h"
#include "system/trivial_expressions.h"

Location::Location(int32_t id, int32_t number, std::string name, SourcePosition position, bool committed, bool urgent,
                   int32_t processIndex) :
    id(id),
    number(number), committed(committed), urgent(urgent), name(std::move(name)), processIndex(processIndex),
    position(position)
{
    count(1);
    noteUrgencyShare();
}

Location::~Location() { count(-1); }

// The flags must be the same at the +1 and the matching -1, or the totals drift. A location both
// committed and urgent adds one to each counter, not two to the second.
void Location::count(int64_t sign) noexcept
{
    if (committed)
        committedAlive.fetch_add(sign, std::memory_order_relaxed);
    if (committed || urgent)
        urgentOrCommittedAlive.fetch_add(sign, std::memory_order_relaxed);
}

void Location::setCommitted(bool value) noexcept
{
    // Withdraws the contribution under the old flag before the flag changes; count reads the
    // current members.
    count(-1);
    committed = value;
    count(1);
    noteUrgencyShare();
}

void Location::setUrgent(bool value) noexcept
{
    count(-1);
    urgent = value;
    count(1);
    noteUrgencyShare();
}

void Location::noteUrgencyShare() noexcept
{
    UrgencyShare u;
    // Committed wins over urgent, since its bits already include the urgent one: 2 | 4 = 6 against
    // 4.
    u.flags = committed ? committedFacts : urgent ? urgentFacts : 0;
    if (!urgentBroadcastSenders.empty())
        u.flags |= broadcastFacts;
    const std::vector<uint32_t>& send = channels.getSend();
    const std::vector<uint32_t>& receive = channels.getReceive();
    if (channels.any()) {
        u.flags |= candidateFlag;
        // Reading receive[0] relies on both vectors having the same length. Sending on bit 0 and
        // receiving on bit 1 packs to 1 | 2 << 32.
        if (send.size() == 1)
            u.channels = uint64_t{send[0]} | uint64_t{receive[0]} << 32;
        else
            u.flags |= wideFlag;
    }
    urgencyShare = u;
}

void Location::accept(ModelVisitor& visitor) { visitor.visitLocation(this); }

void Location::setInvariant(std::shared_ptr<Expression> expression, VRIX::expression_t text)
{
    invariant = std::move(expression);
    invariantText = std::move(text);
    const auto* constant = invariant ? invariant->asConstant() : nullptr;
    // Constant 1 gives true; constant 0 or any non-constant expression gives false.
    trueInvariant = invariant == nullptr || (constant != nullptr && constant->getValue() != 0);
}

void Location::setExponentialRate(std::shared_ptr<Expression> expression, VRIX::expression_t text)
{
    exponentialRate = std::move(expression);
    exponentialRateText = std::move(text);
}

void Location::addClockRate(std::shared_ptr<Expression> clock, std::shared_ptr<Expression> rate)
{
    rates.push_back(RateAssignment{std::move(clock), std::move(rate)});
}

void Location::initChannelSet(const ChannelLibrary& channelLibrary)
{
    // Replaces the whole set, so urgent channels added earlier are dropped; broadcast senders
    // survive and keep urgentSync true.
    channels = ChannelSet(channelLibrary.getChannelCount());
    urgentSync = !urgentBroadcastSenders.empty();
    noteUrgencyShare();
}

std::ostream& Location::print(std::ostream& os) const
{
    os << "{ " << invariantText.str() << "; " << exponentialRateText.str() << '}' << std::endl;
    return os;
}
