// Model and query errors as the client receives them.
#pragma once

#include "model/document/position.h"
#include "server/message_writer.h"

#include <string>

// The record of error. Without a usable position (unknown, or before the line
// entries found for it) the numbers are 0, 1, 4294967295, 0. When the error
// has no path, its context is cut from source, the text the positions refer
// to, or is "(bug: lost path to error context)" when there is no source.
error_record make_error_record(const VRIX::error_t& error, const std::string* source = nullptr);
