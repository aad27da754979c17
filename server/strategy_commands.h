// The command-table entries that list, print and choose the named
// strategies (engine_session's named strategies, server/session.h). Each
// reads args as a string and then the request's closing brace:
//
//   getStrategies            args: ignored text
//     {"res":"ok","info":["A","B",..]}    every name, in byte-wise order
//   getZoneStableStrategies  args: ignored text
//     {"res":"ok","info":["","A",..]}     the empty name (no zone strategy),
//                                         then the zone-stable strategies
//   getStrategyJson          args: a name
//     {"res":"ok","info":"<the strategy's own text>"}
//     {"res":"err","info":"No such strategy"} for a name the checker lacks
//   setStrategy              args: a name ("" chooses none)
//   setZoneStrategy          args: a name ("" chooses none)
//     {"res":"ok","info":""}
//
// A strategy that refuses is_zone_stable (the shields, which only serve
// concrete simulation) is not zone-stable. An unknown name chooses no
// strategy for its own slot and leaves the other slot alone. Without a
// model every entry but the two choices of the empty name answers "Model
// Checker requested when not initialized"; the server goes on.
#pragma once

#include "server/protocol_handler.h"

void add_strategy_commands(command_table& table);
