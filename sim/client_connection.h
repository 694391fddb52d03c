// Whether the client of the request being handled has closed its connection. cpp-httplib hands
// handlers no socket, so the socket is found by its two addresses among the process's sockets.
// Called on the connection's own worker thread, while its handler runs.
#pragma once

#include <httplib.h>

namespace qqsim {

// True once the client has closed or reset the connection (it can no longer read a reply).
// False while it is open, and when the socket cannot be found.
bool client_has_gone(const httplib::Request& req);

}  // namespace qqsim
