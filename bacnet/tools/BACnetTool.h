#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// vntbacnet: the command-line face of the BACnet stack, for people and tests alike. It opens
// a BACnet/IP link, runs one command through the device layer's synchronous calls and prints
// the results, or the stack's error text, one line each.
namespace vnt::bacnet {

// Exit codes: 0 done, 1 the device or the network failed the command, 2 bad arguments.
int RunBACnetTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace vnt::bacnet
