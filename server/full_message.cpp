/*
 * Picks the stored full text of an exception over its what().
 */
#include "server/full_message.h"

std::string_view message_of(const std::exception& e)
{
    if (const auto* full = dynamic_cast<const full_message*>(&e); full != nullptr && full->text() != nullptr)
        return *full->text();
    return e.what();
}
