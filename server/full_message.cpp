#include "server/full_message.h"

std::string message_of(const std::exception& e)
{
    if (const auto* full = dynamic_cast<const full_message*>(&e))
        return full->text();
    return e.what();
}
